#pragma once

#include "runjournal.h"
#include "runreport.h"
#include "taskdetail.h"
#include "taskentry.h"
#include "taskmailer.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace platform {
class PowerOff;
}

namespace tasks {

class Clock;
class RunRecorder;
class SchedulerHost;
class TaskBook;

// One run to make: the task, the line that runs, the minute it was due and which try it is.
struct RunRequest
{
    int number = -1;
    QString line;
    QDateTime due;
    int attempt = 1; // 1 at its minute; each retry of a failed mail one more
    RunReason reason = RunReason::Due;
};

// How long a mail that failed in a way that may pass waits before the next try: after
// the first failure 1 minute, then 5, 15 and 60; after the fifth try it is left to the user.
inline constexpr int kRetryDelayMinutes[] = {1, 5, 15, 60};

// Runs one due task: puts the run on record in the journal first, sends its mail or shows
// its reminder, records the outcome, brings the window up, shows the task's content, and
// powers the machine off when the task asks for it. Whatever the user should know of the
// run (a failure's reason, its next try, refused recipients) travels in its one report, so
// the window can say it in one place.
//
// The mail goes out without blocking anyone. While it is on its way the user may add,
// edit or delete tasks; the task book records the run against the line that ran, so a
// row that is gone or was edited meanwhile is left as the user left it (the change counts
// as made after the run), and the run is still recorded.
class TaskRunner : public QObject
{
    Q_OBJECT
public:
    // None of the pointers may be null; all must outlive the runner.
    TaskRunner(TaskBook *book, SchedulerHost *host, platform::PowerOff *powerOff,
               const Clock *clock, QObject *parent = nullptr);
    ~TaskRunner() override;

    // Starts the run. finished() follows, queued, exactly once. False (no signal) when a
    // run is under way, the line does not parse, the journal refuses the run (it ran
    // already), or the run could not be put on record: then `notRecorded` says why, nothing
    // of the run happened and the caller tells the user.
    bool run(const RunRequest &request, QString *notRecorded = nullptr);
    bool isRunning() const { return m_busy; }

    TaskMailer *mailer() { return &m_mailer; }

Q_SIGNALS:
    void finished(int number);

private:
    struct RunningTask
    {
        QString runId;
        RunRequest request;
        TaskEntry entry;
        TaskDetail detail;
        QDateTime started;
        RunReport::Outcome outcome = RunReport::Outcome::Shown;
        QString failure{};
        QDateTime retryAt{};
        QString refused{};
    };

    void mailFinished(const TaskMailResult &result);
    bool failBeforeSending(const QString &reason, bool transient, QString *error);
    void fail(const QString &reason, bool transient);
    QDateTime retryTime(bool transient) const;
    void noteFailure(const QString &reason, bool transient);
    void keepFailure(const QString &reason, const QDateTime &retryAt);
    void noteMayHaveArrived(const QString &reason);
    void completeRun();

    TaskBook *m_book;      // the task's content and the mail settings
    RunRecorder *m_record; // the run's steps, in the book's journal
    SchedulerHost *m_host;
    platform::PowerOff *m_powerOff;
    const Clock *m_clock;
    TaskMailer m_mailer;
    std::optional<RunningTask> m_running; // from the start of a run to the end of its send
    bool m_busy = false;                  // from run() until finished() is emitted
    // The journal could not note the message's end, which therefore did not go out.
    bool m_endNotRecorded = false;
};

} // namespace tasks
