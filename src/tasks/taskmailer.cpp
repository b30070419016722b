#include "tasks/taskmailer.h"

#include "tasks/cafile.h"

#include "mail/mailaddress.h"

#include <QSslCertificate>

namespace tasks {

namespace {

mail::SmtpSession::Security sessionSecurity(SmtpSecurity security)
{
    switch (security) {
    case SmtpSecurity::StartTls:
        return mail::SmtpSession::Security::StartTls;
    case SmtpSecurity::Tls:
        return mail::SmtpSession::Security::Tls;
    case SmtpSecurity::None:
        break;
    }
    return mail::SmtpSession::Security::None;
}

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

// The first address of the mail that cannot go on the wire, as a text for the user.
QString addressProblem(const QString &sender, const TaskMail &mail)
{
    const struct
    {
        const QString &address;
        const char16_t *field;
    } fields[] = {{sender, u"发件人"}, {mail.recipient, u"收件人"}, {mail.cc, u"抄送"}};
    for (const auto &f : fields) {
        if (&f.address == &mail.cc && mail.cc.trimmed().isEmpty())
            continue;
        const mail::AddressCheck check = mail::checkMailAddress(f.address);
        if (!check.ok())
            return mail::addressProblemTextZh(check.problem, QString::fromUtf16(f.field)) +
                   QStringLiteral("（") + mail::visibleAddress(f.address) + QStringLiteral("）");
    }
    return {};
}

} // namespace

TaskMailer::TaskMailer(QObject *parent)
    : QObject(parent)
{
    connect(&m_session, &mail::SmtpSession::finished, this, &TaskMailer::onSessionFinished);
    connect(&m_session, &mail::SmtpSession::trace, this, &TaskMailer::trace);
}

TaskMailer::~TaskMailer() = default;

void TaskMailer::setTraceEnabled(bool on)
{
    m_session.setTraceEnabled(on);
}

bool TaskMailer::send(const MailSettings &settings, const TaskMail &mail)
{
    if (m_busy)
        return false;
    m_busy = true;

    mail::Message message;
    message.from =
        settings.senderName + QLatin1Char('<') + settings.senderAddress + QLatin1Char('>');
    message.to = mail.recipient;
    message.subject = mail.subject;
    message.bodyLines = mail.bodyLines;
    message.attachments = QStringList{mail.attachmentPath} + m_extraAttachments;
    m_message.setMessage(std::move(message));
    m_message.setTime(m_clock->now());

    mail::Envelope envelope{settings.senderAddress, {mail.recipient}};
    // A copy address of blanks alone would be refused as the last recipient and so fail
    // the whole mail.
    if (!mail.cc.trimmed().isEmpty())
        envelope.recipients.append(mail.cc);

    if (mail.recipient.trimmed().isEmpty()) {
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
        const CaFile caFile = CaFile::read(settings.caFile);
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

    m_session.setHost(settings.server);
    m_session.setPort(quint16(settings.port));
    m_session.setSecurity(sessionSecurity(settings.security));
    m_session.setTimeout(m_timeoutSeconds);
    if (settings.needsLogin)
        m_session.setLogin(m_mechanism, settings.userName, settings.password);
    else
        m_session.setLogin(mail::SmtpSession::AuthMechanism::None, QString(), QString());
    // A connection left up by an earlier attempt would refuse the new request.
    if (m_session.isConnected())
        m_session.abort();
    if (!m_session.send(envelope, &m_message))
        report(failedLocally(mail::SmtpStep::None,
                             QStringLiteral("The mail session could not start")));
    return true;
}

void TaskMailer::onSessionFinished(const mail::SmtpResult &result)
{
    if (!m_busy)
        return;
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
