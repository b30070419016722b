#pragma once

#include "taskrunner.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QTimer>

namespace platform {
class PowerOff;
}

namespace tasks {

class Clock;
class SchedulerHost;
class TaskBook;

// Decides which pending task runs when.
//
// Ten seconds after start() the start-up pass judges every pending row for today (the
// day rules) and starts the ticks. A tick tests every minute since the one the previous
// tick tested (the first tick from the minute of start()), within the day: each row
// "等待执行" whose time lies among them runs, earliest minute first and in list order
// within a minute, one after the other through the runner. The next tick comes 30 seconds
// after a tick has ended, so ticks never overlap and a slow send loses no minute.
//
// A row that is added or edited is judged for the day at once, and when the date changes
// every pending row is judged afresh for the new day, so a program left running for weeks
// runs each task on its days.
class Scheduler : public QObject
{
    Q_OBJECT
public:
    static constexpr int kStartupDelayMs = 10000;
    static constexpr int kTickIntervalMs = 30000;

    // None of the pointers may be null; all must outlive the scheduler.
    Scheduler(TaskBook *book, SchedulerHost *host, platform::PowerOff *powerOff, const Clock *clock,
              QObject *parent = nullptr);
    ~Scheduler() override;

    // Notes the minute the program started and starts the start-up timer.
    void start();
    // Timer1: the day rules for today, then the ticks.
    void runStartupPass();
    // Timer3: one tick. Nothing when a tick is under way.
    void tick();

    bool isTicking() const { return m_ticking; }
    QDate judgedDay() const;
    QTimer *startupTimer() { return &m_startupTimer; }
    QTimer *tickTimer() { return &m_tickTimer; }
    TaskRunner *runner() { return &m_runner; }

Q_SIGNALS:
    void startupPassRan();
    void tickFinished();

private:
    void runNextDue();
    int nextDueRow() const;
    void endTick();

    TaskBook *m_book;
    SchedulerHost *m_host;
    const Clock *m_clock;
    TaskRunner m_runner;
    QTimer m_startupTimer;
    QTimer m_tickTimer;

    QDateTime m_lastTested; // the last minute a tick tested
    bool m_ticking = false;
    QTime m_firstMinute; // the span of minutes the running tick tests
    QTime m_lastMinute;
    QSet<int> m_ranThisTick; // task numbers, which stay put while rows move
};

} // namespace tasks
