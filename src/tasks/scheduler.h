#pragma once

#include "schedulerhost.h"
#include "taskrunner.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <optional>

namespace platform {
class PowerOff;
}

namespace tasks {

class Clock;
class RunRecorder;
class TaskBook;
struct RunRecord;

// Decides which task runs when.
//
// Ten seconds after start() the start-up pass judges every pending row for today (the
// day rules), asks the user about mails that may have gone when the program last stopped
// and about runs that fell due while it did not run, and starts the ticks. A tick tests
// every minute since the one the previous tick tested (the first tick from the minute of
// start()), across midnight too: each task that falls on a minute's day and whose time
// it is runs, earliest minute first and in list order within a minute, one after the
// other through the runner. The next tick comes 30 seconds after a tick has ended, so
// ticks never overlap and a slow send loses no minute.
//
// The run journal keeps every run to once: a task never runs twice for the same minute,
// whatever the clock does. A minute goes on record as tested only once every run due in it
// has begun (or was handed to the user as missed), so a crash or a quit in the middle of a
// tick leaves the runs it had not begun to the next start's missed runs. A journal that
// cannot be written stops every run until it can again (the user is told once per cause);
// the runs that fell due meanwhile are then missed runs. When the clock has moved on by more than
// the machine ran (a suspend, a clock set forward) the minutes in between are missed runs, handled
// as the settings say: asked about, made up at once, or skipped. A mail that failed in a way that
// may pass is tried again after 1, 5, 15 and 60 minutes.
class Scheduler : public QObject
{
    Q_OBJECT
public:
    static constexpr int kStartupDelayMs = 10000;
    static constexpr int kTickIntervalMs = 30000;
    // How far back missed runs are looked for.
    static constexpr int kMissedRunDays = 31;

    // None of the pointers may be null; all must outlive the scheduler.
    Scheduler(TaskBook *book, SchedulerHost *host, platform::PowerOff *powerOff, const Clock *clock,
              QObject *parent = nullptr);
    ~Scheduler() override;

    // Notes the minute the program started and starts the start-up timer. The questions
    // about the last run of the program (mails that may have gone, runs missed while it did
    // not run) come as soon as events are handled, so a user meets them as the window opens,
    // before a row could be deleted or marked as past.
    void start();
    // Timer1: the day rules for today, the questions about the last run unless they were
    // asked already, then the ticks.
    void runStartupPass();
    // Timer3: one tick. Nothing when a tick is under way.
    void tick();
    // The program is ending: no further run starts; a run under way ends as it will.
    void stop();
    // The end was called off: runs start again.
    void resume();

    // The user's answers about missed runs and about mails that may have gone. Runs asked
    // for are made at once, one after the other.
    void runMissed(const QList<RunDecision> &runs);
    void skipMissed(const QList<RunDecision> &runs);
    void resend(const QList<RunDecision> &runs);
    void markSent(const QList<RunDecision> &runs);
    // "重新发送" on a pending row whose mail failed or may have gone.
    void resendRow(quint64 key);

    // The runs the ticks of `day` would start, in their order, leaving out those that ran.
    QList<RunRequest> runsDueOn(const QDate &day) const;

    bool isTicking() const { return m_ticking; }
    QDate judgedDay() const;
    QTimer *startupTimer() { return &m_startupTimer; }
    QTimer *tickTimer() { return &m_tickTimer; }
    TaskRunner *runner() { return &m_runner; }

Q_SIGNALS:
    void startupPassRan();
    void tickFinished();

private:
    // A minute as the clock shows it: its date and time of day, without the time zone's
    // arithmetic, so a minute skipped by daylight-saving time is still tested.
    struct Minute
    {
        QDate date;
        QTime time;
        bool operator<(const Minute &o) const
        {
            return date != o.date ? date < o.date : time < o.time;
        }
        bool operator<=(const Minute &o) const { return !(o < *this); }
        Minute next() const;
        Minute previous() const;
        QDateTime at() const;
    };
    static Minute minuteOf(const QDateTime &time);

    std::optional<RunRequest> nextRun();
    std::optional<RunRequest> nextRetry();
    bool stillAsItRan(const RunRecord &run) const;
    // The runs due in [first, last] that have not run, earliest first; with
    // `latestPerTask` only the latest of each task.
    QList<RunRequest> dueBetween(const Minute &first, const Minute &last, bool latestPerTask) const;
    void handleMissed(const Minute &first, const Minute &last, bool withUndecided = false);
    QList<RunRequest> undecidedMissedRuns() const;
    void journalFailed(const QString &error);
    bool reviveJournal();
    void askAboutUncertainRuns();
    void askAboutTheLastRun();
    void runNextDue();
    void requestRuns(const QList<RunRequest> &runs);
    void endTick();
    void saveRunsOfTick();
    void noteTested(const Minute &minute, bool force);
    bool noteHighestTested(const QDateTime &moment);
    RunDecision decisionFor(const RunRequest &run) const;

    TaskBook *m_book;
    RunRecorder *m_record; // what it records itself: skips, mails marked sent or uncertain
    SchedulerHost *m_host;
    const Clock *m_clock;
    TaskRunner m_runner;
    QTimer m_startupTimer;
    QTimer m_tickTimer;

    Minute m_lastTested;         // the last minute a tick tested
    Minute m_startMinute;        // the minute of start()
    Minute m_highestTested;      // the latest minute tested or run for, as the clock showed it
    QDateTime m_highestTestedAt; // and the moment
    bool m_clockBehindReported = false;
    // The latest minute whose due runs have all begun (or were handed to the user): what
    // the journal may call tested.
    Minute m_safeTested;
    bool m_journalDown = false;   // no run starts until the journal takes writes again
    QString m_journalTold;        // the reason the user was last told, once per cause
    QDateTime m_lastTickAt;       // the clock at the last tick, and how long the machine had
    qint64 m_lastTickRunning = 0; // run by then
    bool m_ticking = false;
    bool m_stopped = false;
    bool m_firstTickDone = false;
    bool m_lastRunAsked = false;
    Minute m_spanFirst; // the span of minutes the running tick tests
    Minute m_spanLast;
    QList<RunRequest> m_requested; // runs the user asked for, made first
    QSet<QString> m_triedThisTick; // number@due#attempt
};

} // namespace tasks
