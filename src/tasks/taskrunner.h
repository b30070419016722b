#pragma once

#include "taskdetail.h"
#include "taskentry.h"
#include "taskmailer.h"

#include <QObject>
#include <QString>

#include <optional>

namespace platform {
class PowerOff;
}

namespace tasks {

class SchedulerHost;
class TaskBook;

inline const QString kMailNoticeCaption = QStringLiteral("邮件发送提示");
inline const QString kMailFailedText = QStringLiteral("邮件发送失败！请检查发信电邮及SMTP");

// Runs one due task: sends its mail, brings the window up, shows the task's content,
// marks its row, copies its line to the completed list, rewrites or removes its line,
// saves, and powers the machine off when the task asks for it.
//
// The mail goes out without blocking anyone. While it is on its way the user may add,
// edit or delete tasks; the task book records the run against the line that ran, so a
// row that is gone or was edited meanwhile is left as the user left it (the change counts
// as made after the run), and the run is still recorded as completed.
class TaskRunner : public QObject
{
    Q_OBJECT
public:
    // None of the pointers may be null; all must outlive the runner.
    TaskRunner(TaskBook *book, SchedulerHost *host, platform::PowerOff *powerOff,
               QObject *parent = nullptr);
    ~TaskRunner() override;

    // Starts running the task of the pending row with `key`. finished() follows, queued,
    // exactly once. False (no signal) when a run is under way or the row cannot run.
    bool run(quint64 key);
    bool isRunning() const { return m_busy; }

    TaskMailer *mailer() { return &m_mailer; }

    // The caption and text of the box that shows a task's content.
    static QString contentCaption(const TaskEntry &entry);
    static QString contentText(const TaskDetail &detail);

Q_SIGNALS:
    void finished(int number);

private:
    struct RunningTask
    {
        QString line; // as it stood when the run began
        TaskEntry entry;
        TaskDetail detail;
    };

    void mailFinished(const TaskMailResult &result);
    void completeRun();

    TaskBook *m_book;
    SchedulerHost *m_host;
    platform::PowerOff *m_powerOff;
    TaskMailer m_mailer;
    std::optional<RunningTask> m_running; // from the start of a run to the end of its send
    bool m_busy = false;                  // from run() until finished() is emitted
};

} // namespace tasks
