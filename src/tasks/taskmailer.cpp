#include "tasks/taskmailer.h"

#include "account/cafile.h"

#include "mail/mailaddress.h"

#include <QSet>
#include <QSslCertificate>

#include <algorithm>

namespace tasks {

namespace {

TaskMailResult failedLocally(mail::SmtpStep step, const QString &text,
                             mail::LocalProblem problem = mail::LocalProblem::Other,
                             const QString &about = {})
{
    TaskMailResult result;
    result.errorText = text;
    result.failure.kind = mail::FailureKind::Local;
    result.failure.step = step;
    result.failure.technicalText = text;
    result.failure.local = problem;
    result.failure.about = about;
    return result;
}

// The first address of the mail that cannot go on the wire, or too many of them, as a text
// for the user.
QString addressProblem(const QString &sender, const TaskMail &mail)
{
    const mail::AddressCheck from = mail::checkMailAddress(sender);
    if (!from.ok())
        return mail::addressProblemTextZh(from.problem, QStringLiteral("发件人")) +
               QStringLiteral("（") + mail::visibleAddress(sender) + QStringLiteral("）");
    const mail::AddressListCheck to = mail::checkMailAddressList(mail.recipient);
    if (!to.ok())
        return mail::addressListProblemTextZh(to, QStringLiteral("收件人"));
    mail::AddressListCheck cc;
    if (!mail::splitAddressList(mail.cc).isEmpty()) {
        cc = mail::checkMailAddressList(mail.cc);
        if (!cc.ok())
            return mail::addressListProblemTextZh(cc, QStringLiteral("抄送"));
    }
    if (to.count + cc.count > mail::kMostAddresses)
        return mail::tooManyAddressesTextZh(to.count + cc.count);
    return {};
}

// Recipients first, then copies, each address once: a server that took an address twice
// might deliver the mail twice.
QStringList envelopeRecipients(const TaskMail &mail)
{
    QStringList recipients;
    QSet<QString> seen;
    for (const QString &field : {mail.recipient, mail.cc}) {
        for (const QString &address : mail::splitAddressList(field)) {
            const mail::AddressCheck check = mail::checkMailAddress(address);
            const QString key = (check.ok() ? check.address : address).toLower();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            recipients.append(address);
        }
    }
    return recipients;
}

} // namespace

TaskMailer::TaskMailer(const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    connect(&m_session, &mail::SmtpSession::finished, this, &TaskMailer::onSessionFinished);
    connect(&m_session, &mail::SmtpSession::trace, this, &TaskMailer::trace);
    connect(&m_tokenCommand, &account::TokenCommand::finished, this,
            &TaskMailer::onTokenCommandFinished);
    connect(&m_oauth, &account::OAuthClient::finished, this, &TaskMailer::onRefreshed);
}

TaskMailer::~TaskMailer() = default;

void TaskMailer::setTraceEnabled(bool on)
{
    m_session.setTraceEnabled(on);
}

bool TaskMailer::send(const account::MailSettings &settings, const TaskMail &mail)
{
    if (m_busy)
        return false;
    m_busy = true;

    mail::Message message;
    message.from =
        settings.senderName + QLatin1Char('<') + settings.senderAddress + QLatin1Char('>');
    const QStringList to = mail::splitAddressList(mail.recipient);
    // One address goes into the header as it always did, blanks and all.
    message.to = to.size() > 1 ? to : QStringList{mail.recipient};
    message.subject = mail.subject;
    message.bodyLines = mail.bodyLines;
    message.attachments = QStringList{mail.attachmentPath} + m_extraAttachments;
    m_message.setMessage(std::move(message));
    m_message.setTime(m_clock->now());

    // A copy field of blanks alone adds no recipient that could be refused.
    mail::Envelope envelope{settings.senderAddress, envelopeRecipients(mail)};
    envelope.deferOnTemporaryRefusal = !mail.lastTry;

    if (to.isEmpty()) {
        report(failedLocally(mail::SmtpStep::RcptTo, QStringLiteral("No recipient"),
                             mail::LocalProblem::NoRecipient));
        return true;
    }
    if (const QString bad = addressProblem(settings.senderAddress, mail); !bad.isEmpty()) {
        report(failedLocally(mail::SmtpStep::None, bad, mail::LocalProblem::BadAddress, bad));
        return true;
    }
    // A file that is gone, or is no file to send, fails the send before the server is
    // troubled.
    QString path;
    platform::FileCheck check;
    if (const QString problem = m_message.checkAttachments(&path, &check); !problem.isEmpty()) {
        if (check.problem == platform::FileCheck::Problem::Missing) {
            report(failedLocally(mail::SmtpStep::Message, problem,
                                 mail::LocalProblem::AttachmentMissing, path));
        } else {
            report(failedLocally(
                mail::SmtpStep::Message, problem, mail::LocalProblem::AttachmentUnusable,
                QStringLiteral("无法读取附件文件 %1：%2。").arg(path, check.reason())));
        }
        return true;
    }
    QList<QSslCertificate> authorities = m_extraCaCertificates;
    if (!settings.caFile.isEmpty()) {
        const account::CaFile caFile = account::CaFile::read(settings.caFile);
        if (!caFile.ok()) {
            report(failedLocally(mail::SmtpStep::Tls, caFile.errorText(settings.caFile)));
            return true;
        }
        authorities += caFile.certificates();
    }
    m_session.setExtraCaCertificates(authorities);
    m_host = settings.server;
    m_port = settings.port;
    m_caFile = settings.caFile;
    m_settings = settings;
    m_envelope = envelope;
    m_triedFreshToken = false;

    if (settings.needsLogin && settings.signIn != account::SignInKind::Password)
        obtainToken(false);
    else
        startSession(settings.password);
    return true;
}

// The token comes before the connection: a helper that takes its time must not eat into
// the server's time limit.
void TaskMailer::obtainToken(bool fresh)
{
    switch (m_settings.signIn) {
    case account::SignInKind::TokenCommand:
        // A helper keeps its own cache; asked again it may hand out the same token, which
        // the server then refuses again, and that is what the user is told.
        Q_UNUSED(fresh);
        m_tokenCommand.setTimeLimit(m_timeoutSeconds > 0 ? std::max(m_timeoutSeconds, 30) : 0);
        m_tokenCommand.start(m_settings.tokenCommand);
        return;
    case account::SignInKind::OAuth: {
        // Refreshed before it runs out rather than after a refusal: a token that ends
        // within the margin might end in the middle of the login.
        constexpr int ExpiryMarginSeconds = 120;
        const bool cachedUsable =
            !fresh && !m_accessToken.isEmpty() &&
            m_accessTokenSource == m_settings.oauth.refreshToken &&
            (!m_accessTokenExpiry.isValid() ||
             m_clock->now().secsTo(m_accessTokenExpiry) > ExpiryMarginSeconds);
        if (cachedUsable) {
            startSession(m_accessToken);
            return;
        }
        m_accessToken.clear();
        m_oauth.refresh(m_settings.oauth);
        return;
    }
    case account::SignInKind::Password:
        break;
    }
    startSession(m_settings.password);
}

void TaskMailer::onRefreshed(const account::OAuthResult &result)
{
    if (!m_busy)
        return;
    if (!result.ok()) {
        if (result.problem == account::OAuthResult::Problem::SignInNeeded &&
            !m_settings.oauth.refreshToken.isEmpty())
            Q_EMIT refreshTokenRenewed(m_settings.oauth.refreshToken, QString());
        if (!m_busy)
            return;
        TaskMailResult failed =
            failedLocally(mail::SmtpStep::Login, result.errorText,
                          result.problem == account::OAuthResult::Problem::Unreachable
                              ? mail::LocalProblem::TokenServiceUnreachable
                              : mail::LocalProblem::LoginUnusable,
                          result.errorText);
        finish(failed);
        return;
    }
    const QString previous = m_settings.oauth.refreshToken;
    m_accessToken = result.accessToken;
    m_accessTokenExpiry = result.lifetimeSeconds > 0
                              ? m_clock->now().addSecs(result.lifetimeSeconds)
                              : QDateTime(); // not said: good until the server refuses it
    m_accessTokenSource = result.refreshToken;
    m_settings.oauth.refreshToken = result.refreshToken;
    if (result.refreshToken != previous)
        Q_EMIT refreshTokenRenewed(previous, result.refreshToken);
    if (m_busy)
        startSession(result.accessToken);
}

void TaskMailer::onTokenCommandFinished(const account::TokenCommandResult &result)
{
    if (!m_busy)
        return;
    if (!result.ok()) {
        finish(failedLocally(mail::SmtpStep::Login, result.errorText,
                             mail::LocalProblem::LoginUnusable, result.errorText));
        return;
    }
    startSession(result.token);
}

mail::SmtpSession::AuthMechanism TaskMailer::tokenMechanism() const
{
    using Auth = mail::SmtpSession::AuthMechanism;
    if (m_mechanism == Auth::XOAuth2 || m_mechanism == Auth::OAuthBearer)
        return m_mechanism;
    return Auth::OAuth;
}

// `secret` is the password, or the access token for the other sign-in kinds.
void TaskMailer::startSession(const QString &secret)
{
    m_session.setHost(m_settings.server);
    m_session.setPort(quint16(m_settings.port));
    m_session.setSecurity(m_settings.security);
    m_session.setTimeout(m_timeoutSeconds);
    if (!m_settings.needsLogin)
        m_session.setLogin(mail::SmtpSession::AuthMechanism::None, QString(), QString());
    else if (m_settings.signIn == account::SignInKind::Password)
        m_session.setLogin(m_mechanism, m_settings.userName, secret);
    else
        m_session.setLogin(tokenMechanism(), m_settings.userName, secret);
    if (!m_session.send(m_envelope, &m_message))
        report(failedLocally(mail::SmtpStep::None,
                             QStringLiteral("The mail session could not start")));
}

void TaskMailer::onSessionFinished(const mail::SmtpResult &result)
{
    if (!m_busy)
        return;
    // A refused token was refused at the login, before anything of the mail: trying once
    // more with a fresh one cannot send it twice.
    if (result.failure.tokenRefused && !m_triedFreshToken &&
        m_settings.signIn == account::SignInKind::OAuth) {
        m_triedFreshToken = true;
        obtainToken(true);
        return;
    }
    if (result.loginSkipped)
        Q_EMIT loginSkipped();
    TaskMailResult outcome;
    outcome.sent = result.ok();
    outcome.failure = result.failure;
    outcome.failure.host = m_host;
    outcome.failure.port = m_port;
    outcome.failure.caFile = m_caFile;
    outcome.failure.timeoutSeconds = m_timeoutSeconds;
    outcome.refusedRecipients = result.refusedRecipients;
    if (outcome.sent)
        outcome.lastReply = result.lastReply;
    else
        outcome.errorText = result.failure.technicalText;
    finish(outcome);
}

void TaskMailer::finish(const TaskMailResult &result)
{
    m_busy = false;
    Q_EMIT finished(result);
}

// For outcomes known inside send(): finished() must not come before send() has returned.
void TaskMailer::report(const TaskMailResult &result)
{
    QMetaObject::invokeMethod(
        this, [this, result] { finish(result); }, Qt::QueuedConnection);
}

} // namespace tasks
