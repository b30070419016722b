#include "taskmailer.h"

#include "mail/smtpcomposer.h"

#include <QTimer>

namespace tasks {

TaskMailer::TaskMailer(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<tasks::TaskMailResult>();
}

TaskMailer::~TaskMailer() = default;

bool TaskMailer::isBusy() const
{
    return m_busy;
}

bool TaskMailer::send(const MailSettings &settings, const TaskMail &mail)
{
    if (m_busy)
        return false;
    m_busy = true;
    if (m_client)
        m_client.release()->deleteLater();
    m_client = std::make_unique<TSmtpCli>();
    TSmtpCli &cli = *m_client;
    cli.setLocalAddr(QStringLiteral("0.0.0.0"));
    cli.setPort(QString::number(m_port));
    cli.setCharSet(QStringLiteral("GB2312"));
    cli.setFromName(settings.frommail);
    cli.setHdrFrom(settings.fromname + u'<' + settings.frommail + u'>');
    cli.setHdrTo(mail.recipient);
    cli.setHdrSubject(mail.subject);
    cli.setMailMessage(mail.bodyLines);
    cli.setContentType(smtpPlainText);
    cli.setHost(settings.smtphost);
    QStringList rcpt{mail.recipient};
    if (!mail.cc.isEmpty())
        rcpt << mail.cc;
    cli.setRcptName(rcpt);
    if (settings.ifauth) {
        cli.setAuthType(smtpAuthLogin);
        cli.setUsername(settings.username);
        cli.setPassword(settings.password);
    }
    connect(&cli, &TCustomSmtpClient::OnRequestDone, this, [this](TSmtpRequest rq, quint16 err) {
        if (rq == smtpRqOpen && err == 0) {
            try {
                m_client->Mail();
            } catch (const SmtpException &) {
                finish(false);
            }
            return;
        }
        if (rq == smtpRqOpen || rq == smtpRqMail)
            finish(err == 0);
    });
    try {
        if (!mail.attachmentPath.isEmpty())
            cli.setEmailFiles({mail.attachmentPath});
        cli.Open();
    } catch (const SmtpException &) {
        QTimer::singleShot(0, this, [this] { finish(false); });
    }
    return true;
}

void TaskMailer::finish(bool sent)
{
    if (!m_busy)
        return;
    m_busy = false;
    TaskMailResult result;
    result.sent = sent;
    if (!sent && m_client)
        result.errorText = m_client->ErrorMessage();
    if (m_client && m_client->Connected()) {
        try {
            m_client->Abort();
        } catch (const SmtpException &) {
        }
    }
    QMetaObject::invokeMethod(
        this, [this, result] { Q_EMIT finished(result); }, Qt::QueuedConnection);
}

} // namespace tasks
