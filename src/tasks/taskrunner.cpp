#include "taskrunner.h"

#include "schedulerhost.h"
#include "taskbook.h"

#include "platform/poweroff.h"

namespace tasks {

TaskRunner::TaskRunner(TaskBook *book, SchedulerHost *host, platform::PowerOff *powerOff,
                       QObject *parent)
    : QObject(parent)
    , m_book(book)
    , m_host(host)
    , m_powerOff(powerOff)
{
    Q_ASSERT(m_book && m_host && m_powerOff);
    connect(&m_mailer, &TaskMailer::finished, this, &TaskRunner::mailFinished);
}

TaskRunner::~TaskRunner() = default;

QString TaskRunner::contentCaption(const TaskEntry &entry)
{
    return (entry.action == kActionReminder ? QStringLiteral("提醒:") : QStringLiteral("邮件:")) +
           entry.subject;
}

QString TaskRunner::contentText(const TaskDetail &detail)
{
    return detail.bodyText();
}

bool TaskRunner::run(quint64 key)
{
    const TaskList *pending = m_book->pending();
    const int row = pending->rowOfKey(key);
    if (m_busy || row < 0 || !pending->entry(row))
        return false;

    QString error;
    TaskDetail detail = m_book->loadDetail(pending->entry(row)->number, &error);
    // A detail file that cannot be read runs the task with empty content, as a missing
    // one does; the user hears why the mail did not go.
    if (!error.isEmpty())
        m_host->reportError(error);
    m_busy = true;
    m_running = RunningTask{pending->line(row), *pending->entry(row), std::move(detail)};

    const RunningTask &task = *m_running;
    if (task.entry.action == kActionMail && !task.detail.recipient.isEmpty()) {
        const TaskMail mail{task.detail.recipient, task.detail.cc, task.entry.subject,
                            task.detail.body, task.detail.attachment};
        if (m_mailer.send(m_book->mailSettings(), mail))
            return true;
        TaskMailResult busy;
        busy.errorText = QStringLiteral("邮件发送器正忙。");
        mailFinished(busy);
        return true;
    }
    QMetaObject::invokeMethod(this, &TaskRunner::completeRun, Qt::QueuedConnection);
    return true;
}

void TaskRunner::mailFinished(const TaskMailResult &result)
{
    if (!m_running)
        return;
    const QString address = u'<' + m_running->detail.recipient + u'>';
    if (result.sent) {
        m_host->showMailStatus(address + QStringLiteral("邮件发送成功..."));
        // The server took the mail for some of its addresses only: whoever did not get it
        // would otherwise never be known.
        if (!result.refusedRecipients.isEmpty()) {
            m_host->showNotice(kMailNoticeCaption, QStringLiteral("以下收件人被服务器拒收：\n") +
                                                       result.refusedRecipients.join(u'\n'));
        }
    } else {
        m_host->showMailStatus(address + QStringLiteral("邮件发送失败..."));
        QString text = kMailFailedText;
        if (!result.errorText.isEmpty())
            text += u'\n' + result.errorText;
        m_host->showNotice(kMailNoticeCaption, text);
    }
    completeRun();
}

void TaskRunner::completeRun()
{
    const RunningTask task = std::move(*m_running);
    m_running.reset();

    m_host->showWindow();
    m_host->showNotice(contentCaption(task.entry), contentText(task.detail));

    QString error;
    const bool saved = m_book->recordRun(task.line, &error);
    if (!saved)
        m_host->reportError(error);

    if (task.entry.power == kPowerOff && saved) {
        if (!m_powerOff->powerOff(&error))
            m_host->reportError(error);
    }
    QMetaObject::invokeMethod(
        this,
        [this, number = task.entry.number] {
            m_busy = false;
            Q_EMIT finished(number);
        },
        Qt::QueuedConnection);
}

} // namespace tasks
