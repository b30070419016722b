#include "scheduler.h"

#include "clock.h"
#include "schedule.h"
#include "schedulerhost.h"
#include "taskbook.h"

#include <QTimeZone>

namespace tasks {

namespace {

QDateTime startOfMinute(const QDateTime &time)
{
    const QTime t = time.time();
    return QDateTime(time.date(), QTime(t.hour(), t.minute()), time.timeZone());
}

} // namespace

Scheduler::Scheduler(TaskBook *book, SchedulerHost *host, platform::PowerOff *powerOff,
                     const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_book(book)
    , m_host(host)
    , m_clock(clock)
    , m_runner(book, host, powerOff)
{
    Q_ASSERT(m_book && m_host && m_clock);
    m_startupTimer.setObjectName(QStringLiteral("Timer1"));
    m_startupTimer.setSingleShot(true);
    m_startupTimer.setInterval(kStartupDelayMs);
    connect(&m_startupTimer, &QTimer::timeout, this, &Scheduler::runStartupPass);

    m_tickTimer.setObjectName(QStringLiteral("Timer3"));
    m_tickTimer.setSingleShot(true);
    m_tickTimer.setInterval(kTickIntervalMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &Scheduler::tick);

    connect(&m_runner, &TaskRunner::finished, this, &Scheduler::runNextDue);
}

Scheduler::~Scheduler() = default;

void Scheduler::start()
{
    // The minute before the start counts as tested, so the first tick begins with the
    // minute of the start itself.
    m_lastTested = startOfMinute(m_clock->now()).addSecs(-60);
    m_startupTimer.start();
}

void Scheduler::runStartupPass()
{
    m_startupTimer.stop();
    m_book->judgeDay(m_clock->now().date());
    Q_EMIT startupPassRan();
    if (!m_ticking)
        m_tickTimer.start();
}

QDate Scheduler::judgedDay() const
{
    return m_book->judgedDay();
}

void Scheduler::tick()
{
    if (m_ticking)
        return;
    m_ticking = true;
    m_tickTimer.stop();

    const QDateTime now = startOfMinute(m_clock->now());
    if (now.date() != m_book->judgedDay())
        m_book->judgeDay(now.date());

    QDateTime first = m_lastTested.isValid() ? m_lastTested.addSecs(60) : now;
    // A clock set back tests the minute it now shows; a tick on a new day starts at its
    // midnight, since yesterday's minutes were judged by yesterday's rules.
    if (first > now)
        first = now;
    if (first.date() != now.date())
        first = QDateTime(now.date(), QTime(0, 0), now.timeZone());
    m_firstMinute = first.time();
    m_lastMinute = now.time();
    m_lastTested = now;
    m_ranThisTick.clear();
    runNextDue();
}

// The earliest due row among those the tick has not run yet, list order breaking ties;
// -1 when none is left.
int Scheduler::nextDueRow() const
{
    const TaskList *pending = m_book->pending();
    int best = -1;
    QTime bestTime;
    for (int row = 0; row < pending->count(); ++row) {
        if (pending->status(row) != TaskStatus::Waiting)
            continue;
        const auto &entry = pending->entry(row);
        if (!entry || m_ranThisTick.contains(entry->number))
            continue;
        const Schedule schedule = Schedule::of(*entry);
        if (!schedule.isDueWithin(m_firstMinute, m_lastMinute))
            continue;
        if (best < 0 || *schedule.timeOfDay() < bestTime) {
            best = row;
            bestTime = *schedule.timeOfDay();
        }
    }
    return best;
}

// Runs the tick's next due task, or ends the tick. The runner's finished() brings the
// tick back here, so a send never holds the event loop.
void Scheduler::runNextDue()
{
    if (!m_ticking)
        return;
    for (;;) {
        const int row = nextDueRow();
        if (row < 0) {
            endTick();
            return;
        }
        const TaskRow &due = m_book->pending()->row(row);
        m_ranThisTick.insert(due.entry->number);
        if (m_runner.run(due.key))
            return;
    }
}

void Scheduler::endTick()
{
    m_ticking = false;
    m_tickTimer.start();
    Q_EMIT tickFinished();
}

} // namespace tasks
