#include "scheduler.h"

#include "clock.h"
#include "schedulerhost.h"
#include "taskrules.h"
#include "taskstore.h"

#include <QTimeZone>

namespace tasks {

namespace {

QDateTime startOfMinute(const QDateTime &time)
{
    const QTime t = time.time();
    return QDateTime(time.date(), QTime(t.hour(), t.minute()), time.timeZone());
}

} // namespace

Scheduler::Scheduler(TaskStore *store, SchedulerHost *host, platform::PowerOff *powerOff,
                     const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_host(host)
    , m_clock(clock)
    , m_runner(store, host, powerOff)
{
    Q_ASSERT(m_store && m_host && m_clock);
    m_startupTimer.setObjectName(QStringLiteral("Timer1"));
    m_startupTimer.setSingleShot(true);
    m_startupTimer.setInterval(kStartupDelayMs);
    connect(&m_startupTimer, &QTimer::timeout, this, &Scheduler::runStartupPass);

    m_tickTimer.setObjectName(QStringLiteral("Timer3"));
    m_tickTimer.setSingleShot(true);
    m_tickTimer.setInterval(kTickIntervalMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &Scheduler::tick);

    connect(&m_runner, &TaskRunner::finished, this, &Scheduler::runNextDue);

    const TaskList *pending = m_store->pending();
    connect(pending, &TaskList::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { judgeNewRows(first, last); });
    connect(pending, &TaskList::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                judgeNewRows(topLeft.row(), bottomRight.row());
            });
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
    judgeDay(m_clock->now().date());
    Q_EMIT startupPassRan();
    if (!m_ticking)
        m_tickTimer.start();
}

void Scheduler::judgeDay(const QDate &day)
{
    m_day = day;
    TaskList *pending = m_store->pending();
    for (int row = 0; row < pending->count(); ++row) {
        if (const auto &entry = pending->entry(row))
            pending->setStatus(row, statusForDay(pending->status(row), *entry, day));
    }
}

// A row the user added or edited comes in "等待执行" whatever its date; until the day is
// first judged, the start-up pass will see it with all the others.
void Scheduler::judgeNewRows(int first, int last)
{
    if (!m_day.isValid())
        return;
    TaskList *pending = m_store->pending();
    for (int row = first; row <= last && row < pending->count(); ++row) {
        const auto &entry = pending->entry(row);
        if (entry && pending->status(row) == TaskStatus::Waiting && !fallsOnDay(*entry, m_day))
            pending->setStatus(row, TaskStatus::NotToday);
    }
}

void Scheduler::tick()
{
    if (m_ticking)
        return;
    m_ticking = true;
    m_tickTimer.stop();

    const QDateTime now = startOfMinute(m_clock->now());
    if (now.date() != m_day)
        judgeDay(now.date());

    QDateTime first = m_lastTested.isValid() ? m_lastTested.addSecs(60) : now;
    // A clock set back tests the minute it now shows; a tick on a new day starts at its
    // midnight, since yesterday's minutes were judged by yesterday's rules.
    if (first > now)
        first = now;
    if (first.date() != now.date())
        first = QDateTime(now.date(), QTime(0, 0), now.timeZone());
    m_firstMinute = minuteText(first.time());
    m_lastMinute = minuteText(now.time());
    m_lastTested = now;
    m_ranThisTick.clear();
    runNextDue();
}

// The earliest due row among those the tick has not run yet, list order breaking ties;
// -1 when none is left.
int Scheduler::nextDueRow() const
{
    const TaskList *pending = m_store->pending();
    int best = -1;
    const QString *bestTime = nullptr;
    for (int row = 0; row < pending->count(); ++row) {
        if (pending->status(row) != TaskStatus::Waiting)
            continue;
        const auto &entry = pending->entry(row);
        if (!entry || !isDueWithin(*entry, m_firstMinute, m_lastMinute) ||
            m_ranThisTick.contains(entry->number))
            continue;
        if (!bestTime || entry->time < *bestTime) {
            best = row;
            bestTime = &entry->time;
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
        m_ranThisTick.insert(m_store->pending()->entry(row)->number);
        if (m_runner.run(row))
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
