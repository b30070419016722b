#pragma once

// Stand-in until the task mailer of the mail library lands; same interface.

#include "mailsettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class TSmtpCli;

namespace tasks {

struct TaskMail
{
    QString recipient;
    QString cc;
    QString subject;
    QStringList bodyLines;
    QString attachmentPath;
};

struct TaskMailResult
{
    bool sent = false;
    QString errorText;
    QStringList refusedRecipients;
};

class TaskMailer : public QObject
{
    Q_OBJECT
public:
    explicit TaskMailer(QObject *parent = nullptr);
    ~TaskMailer() override;

    // Starts sending; finished() follows later, queued, exactly once. False (no signal)
    // when busy.
    bool send(const MailSettings &settings, const TaskMail &mail);
    bool isBusy() const;

    void setPort(quint16 port) { m_port = port; }

Q_SIGNALS:
    void finished(const tasks::TaskMailResult &result);

private:
    void finish(bool sent);

    std::unique_ptr<TSmtpCli> m_client;
    quint16 m_port = 25;
    bool m_busy = false;
};

} // namespace tasks

Q_DECLARE_METATYPE(tasks::TaskMailResult)
