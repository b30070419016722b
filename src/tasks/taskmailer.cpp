#include "tasks/taskmailer.h"

namespace tasks {

namespace {

// The text a user reads for a send that failed: the session's own error text, or what
// can be said without one (a connection the server closed leaves only its last reply).
QString failureText(const mail::SmtpResult &r)
{
    if (!r.errorText.isEmpty())
        return r.errorText;
    if (r.code == 10004) {
        const QString after =
            r.lastReply.isEmpty() ? QString() : QStringLiteral(" after \"%1\"").arg(r.lastReply);
        return QStringLiteral("the server closed the connection%1 (result 10004)").arg(after);
    }
    if (!r.lastReply.isEmpty())
        return QStringLiteral("%1 (result %2)").arg(r.lastReply).arg(r.code);
    return QStringLiteral("failed with result %1").arg(r.code);
}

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

TaskMailResult failed(const QString &text)
{
    TaskMailResult result;
    result.errorText = text;
    return result;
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

    m_envelope.sender = settings.senderAddress;
    m_envelope.recipients = QStringList{mail.recipient};
    // A copy address of blanks alone would be refused as the last recipient and so fail
    // the whole mail.
    if (!mail.cc.trimmed().isEmpty())
        m_envelope.recipients.append(mail.cc);

    if (mail.recipient.trimmed().isEmpty()) {
        report(failed(QStringLiteral("No recipient")));
        return true;
    }
    // A file that is gone fails the send before the server is troubled.
    if (const QString missing = m_message.checkAttachments(); !missing.isEmpty()) {
        report(failed(missing));
        return true;
    }

    m_loginWanted = settings.needsLogin;
    m_session.setHost(settings.server);
    m_session.setPort(quint16(settings.port));
    m_session.setSecurity(sessionSecurity(settings.security));
    m_session.setTimeout(m_timeoutSeconds);
    if (settings.needsLogin)
        m_session.setLogin(m_mechanism, settings.userName, settings.password);
    else
        m_session.setLogin(mail::SmtpSession::AuthMechanism::None, QString(), QString());
    m_stage = Stage::Opening;
    if (!m_session.open()) {
        m_stage = Stage::Idle;
        report(failed(QStringLiteral("The mail session could not start")));
    }
    return true;
}

void TaskMailer::onSessionFinished(const mail::SmtpResult &result)
{
    switch (m_stage) {
    case Stage::Idle:
        return;
    case Stage::Opening:
        if (!result.ok()) {
            endSession(failed(failureText(result)));
            return;
        }
        if (m_loginWanted && !m_session.isAuthenticated())
            Q_EMIT loginSkipped();
        m_stage = Stage::Sending;
        if (!m_session.sendMail(m_envelope, &m_message))
            endSession(failed(QStringLiteral("The mail session could not start")));
        return;
    case Stage::Sending: {
        if (!result.ok()) {
            endSession(failed(failureText(result)));
            return;
        }
        TaskMailResult sent;
        sent.sent = true;
        sent.lastReply = result.lastReply;
        sent.refusedRecipients = result.refusedRecipients;
        endSession(sent);
        return;
    }
    case Stage::Quitting:
        // The mail's outcome was settled before QUIT; how QUIT went does not change it.
        finish(m_outcome);
        return;
    }
}

// Every attempt ends its session, a failed one included, so that no idle connection waits
// for the next task: with QUIT while the connection is up, so the server sees an orderly
// end instead of a lost connection.
void TaskMailer::endSession(const TaskMailResult &result)
{
    m_outcome = result;
    m_stage = Stage::Quitting;
    if (!m_session.quit())
        finish(result);
}

void TaskMailer::finish(const TaskMailResult &result)
{
    m_stage = Stage::Idle;
    // A session that QUIT ended closes by itself; anything else still up is dropped.
    if (m_session.isConnected())
        m_session.abort();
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
