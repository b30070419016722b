#include "scheduler.h"

#include "clock.h"
#include "schedule.h"
#include "taskbook.h"

#include <QTimeZone>

#include <algorithm>

namespace tasks {

namespace {

// More than this between how far the clock moved and how long the machine ran is a jump
// (a suspend, the clock set forward), not a slow tick.
constexpr qint64 kJumpMs = 2 * 60 * 1000;

QString triedKey(const RunRequest &run)
{
    return QStringLiteral("%1@%2#%3")
        .arg(run.number)
        .arg(run.due.toMSecsSinceEpoch())
        .arg(run.attempt);
}

} // namespace

Scheduler::Minute Scheduler::Minute::next() const
{
    return time == QTime(23, 59) ? Minute{date.addDays(1), QTime(0, 0)}
                                 : Minute{date, time.addSecs(60)};
}

Scheduler::Minute Scheduler::Minute::previous() const
{
    return time == QTime(0, 0) ? Minute{date.addDays(-1), QTime(23, 59)}
                               : Minute{date, time.addSecs(-60)};
}

QDateTime Scheduler::Minute::at() const
{
    return localMoment(date, time);
}

Scheduler::Minute Scheduler::minuteOf(const QDateTime &time)
{
    const QTime t = time.time();
    return Minute{time.date(), QTime(t.hour(), t.minute())};
}

Scheduler::Scheduler(TaskBook *book, SchedulerHost *host, platform::PowerOff *powerOff,
                     const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_book(book)
    , m_record(book)
    , m_host(host)
    , m_clock(clock)
    , m_runner(book, host, powerOff, clock)
{
    Q_ASSERT(m_book && m_host && m_clock);
    m_startupTimer.setObjectName(QStringLiteral("Timer1"));
    m_startupTimer.setSingleShot(true);
    m_startupTimer.setInterval(kStartupDelayMs);
    connect(&m_startupTimer, &QTimer::timeout, this, &Scheduler::runStartupPass);

    m_tickTimer.setObjectName(QStringLiteral("Timer3"));
    m_tickTimer.setSingleShot(true);
    m_tickTimer.setInterval(kTickIntervalMs);
    // A coarse timer of this length may fire a second and a half early: a tick meant for
    // just after a minute began would come just before it, and the minute's runs would
    // wait half a minute for the next one.
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    m_startupTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_tickTimer, &QTimer::timeout, this, &Scheduler::tick);

    connect(&m_runner, &TaskRunner::finished, this, &Scheduler::runNextDue);
}

Scheduler::~Scheduler() = default;

QDate Scheduler::judgedDay() const
{
    return m_book->judgedDay();
}

void Scheduler::start()
{
    // The minute before the start counts as tested, so the first tick begins with the
    // minute of the start itself.
    m_startMinute = minuteOf(m_clock->now());
    m_lastTested = m_startMinute.previous();
    // The latest minute ever tested, or run for: what lies up to it is never tested again.
    for (const QDateTime &known : {m_book->lastTested(), m_book->latestDue()})
        noteHighestTested(known);
    m_safeTested = m_book->lastTested().isValid() ? minuteOf(m_book->lastTested()) : m_lastTested;
    // A journal that could not be read was reported at start; runs wait until it can be.
    m_journalDown = !m_book->isJournalLoaded();
    m_journalTold = m_book->journalLoadError();
    m_lastTickAt = m_clock->now();
    m_lastTickRunning = m_clock->runningMs();
    m_startupTimer.start();
    QTimer::singleShot(0, this, &Scheduler::askAboutTheLastRun);
}

void Scheduler::runStartupPass()
{
    m_startupTimer.stop();
    m_book->judgeDay(m_clock->now().date());
    Q_EMIT startupPassRan();
    askAboutTheLastRun();
    if (!m_ticking)
        m_tickTimer.start();
}

void Scheduler::askAboutTheLastRun()
{
    if (m_lastRunAsked || m_stopped)
        return;
    m_lastRunAsked = true;
    askAboutUncertainRuns();
    // The minutes between the last one the program tested before it stopped and its start.
    // Missed runs asked about before and not answered are asked again with them.
    const QDateTime lastRun = m_book->lastTested();
    Minute first = m_startMinute;
    if (lastRun.isValid()) {
        first = minuteOf(lastRun).next();
        const Minute earliest{m_startMinute.date.addDays(-kMissedRunDays), m_startMinute.time};
        if (first < earliest)
            first = earliest;
    }
    handleMissed(first, m_lastTested, true);
    // Every run due before the start is now asked about, skipped or (when made up at once)
    // waiting in the runs asked for: unless the last, the journal notes that the program
    // runs from this minute, so a crash in its first tick is known at the next start.
    if (m_requested.isEmpty()) {
        if (m_safeTested < m_lastTested)
            m_safeTested = m_lastTested;
        noteTested(m_safeTested, true);
    }
}

void Scheduler::askAboutUncertainRuns()
{
    QList<RunDecision> uncertain;
    for (const RunRecord *run : m_book->uncertainRuns()) {
        m_record->markUncertain(run->id);
        RunDecision decision = decisionFor(RunRequest{run->number, run->line, run->due, 1});
        decision.runId = run->id;
        decision.reason = run->detail;
        decision.messageEnd = run->messageEnd;
        uncertain << decision;
    }
    if (!uncertain.isEmpty())
        m_host->askAboutUncertainRuns(uncertain);
}

RunDecision Scheduler::decisionFor(const RunRequest &run) const
{
    RunDecision decision;
    decision.number = run.number;
    decision.due = run.due;
    if (const auto entry = ParseTaskLine(run.line)) {
        decision.subject = entry->subject;
        decision.isMail = entry->action == kActionMail;
        if (decision.isMail)
            decision.recipient = m_book->loadDetail(run.number).recipient;
    }
    return decision;
}

// The missed runs asked about before and not answered whose task is still as it was.
QList<RunRequest> Scheduler::undecidedMissedRuns() const
{
    QList<RunRequest> runs;
    const TaskList *pending = m_book->pending();
    for (const MissedRun &missed : m_book->undecidedMissedRuns()) {
        const int row = pending->rowOfNumber(missed.number);
        if (row < 0)
            continue;
        // A task the user changed since is the user's new word on it.
        for (int r = row; r < pending->count(); ++r) {
            const TaskRow &task = pending->row(r);
            if (task.line != missed.line || !task.entry)
                continue;
            if (task.status == TaskStatus::Waiting || task.status == TaskStatus::NotToday ||
                task.status == TaskStatus::HasRun)
                runs << RunRequest{missed.number, missed.line, missed.due, 1};
            break;
        }
    }
    return runs;
}

// Runs that fell due in minutes nobody tested (with `withUndecided`, also those asked about
// before and not answered). A repeating task missed on several days is made up once, for
// its latest day: a week of a daily reminder is one reminder late. Asked about, they stay
// on record until the user makes or skips each: Escape, a quit or a crash leave them to
// the next start.
void Scheduler::handleMissed(const Minute &first, const Minute &last, bool withUndecided)
{
    QList<RunRequest> missed = first <= last ? dueBetween(first, last, true) : QList<RunRequest>();
    if (withUndecided) {
        for (const RunRequest &run : undecidedMissedRuns()) {
            const auto same = std::find_if(missed.begin(), missed.end(), [&](const RunRequest &m) {
                return m.number == run.number;
            });
            if (same == missed.end())
                missed << run;
            else if (same->due < run.due)
                *same = run;
        }
        std::stable_sort(missed.begin(), missed.end(),
                         [](const RunRequest &a, const RunRequest &b) { return a.due < b.due; });
    }
    if (missed.isEmpty())
        return;
    QList<RunDecision> decisions;
    for (const RunRequest &run : missed)
        decisions << decisionFor(run);
    switch (m_book->mailSettings().missedRuns) {
    case account::MissedRunPolicy::Ask: {
        QList<MissedRun> asked;
        for (const RunRequest &run : missed)
            asked << MissedRun{run.number, run.due, run.line};
        QString error;
        if (!m_book->noteMissed(asked, &error))
            journalFailed(error);
        m_host->askAboutMissedRuns(decisions);
        break;
    }
    case account::MissedRunPolicy::RunAll:
        runMissed(decisions);
        break;
    case account::MissedRunPolicy::Skip:
        skipMissed(decisions);
        break;
    }
}

QList<RunRequest> Scheduler::runsDueOn(const QDate &day) const
{
    return dueBetween({day, QTime(0, 0)}, {day, QTime(23, 59)}, false);
}

QList<RunRequest> Scheduler::dueBetween(const Minute &first, const Minute &last,
                                        bool latestPerTask) const
{
    QList<RunRequest> due;
    // The rows due in a span share a few minutes: the time zone is asked once for each.
    QDate momentDay;
    QTime momentTime;
    QDateTime moment;
    const TaskList *pending = m_book->pending();
    for (int row = 0; row < pending->count(); ++row) {
        const TaskRow &r = pending->row(row);
        const Schedule &schedule = r.schedule;
        // The time of day first: it rules out nearly every row at the cost of a compare.
        if (!schedule.timeOfDay() ||
            (first.date == last.date &&
             (*schedule.timeOfDay() < first.time || *schedule.timeOfDay() > last.time)))
            continue;
        if (!r.entry || (r.status != TaskStatus::Waiting && r.status != TaskStatus::NotToday &&
                         r.status != TaskStatus::HasRun))
            continue;
        const QTime time = *schedule.timeOfDay();
        std::optional<RunRequest> latest;
        for (QDate day = first.date; day <= last.date; day = day.addDays(1)) {
            const QTime from = day == first.date ? first.time : QTime(0, 0);
            const QTime to = day == last.date ? last.time : QTime(23, 59);
            if (!schedule.isDueOn(day, from, to))
                continue;
            if (day != momentDay || time != momentTime) {
                momentDay = day;
                momentTime = time;
                moment = localMoment(day, time);
            }
            const RunRequest run{r.entry->number, r.line, moment, 1};
            if (m_book->hasRun(run.number, run.due))
                continue;
            if (latestPerTask)
                latest = run;
            else
                due << run;
        }
        if (latest)
            due << *latest;
    }
    // Earliest first; the list order stands among runs of the same minute.
    std::stable_sort(due.begin(), due.end(),
                     [](const RunRequest &a, const RunRequest &b) { return a.due < b.due; });
    return due;
}

void Scheduler::stop()
{
    m_stopped = true;
    m_startupTimer.stop();
    m_tickTimer.stop();
    m_requested.clear();
    // The last tested minute goes on record, so the next start knows what it missed.
    // The runs of the tick under way that have not begun are left to the next start.
    if (m_safeTested.date.isValid())
        noteTested(m_safeTested, true);
}

void Scheduler::resume()
{
    if (!m_stopped)
        return;
    m_stopped = false;
    if (!m_book->judgedDay().isValid())
        m_startupTimer.start();
    else if (!m_ticking)
        m_tickTimer.start();
}

void Scheduler::tick()
{
    if (m_ticking || m_stopped)
        return;
    m_ticking = true;
    m_tickTimer.stop();

    const QDateTime clockNow = m_clock->now();
    const Minute now = minuteOf(clockNow);
    if (now.date != m_book->judgedDay())
        m_book->judgeDay(now.date);

    // The last tested minute is tested again: a task added or edited in it after the last
    // tick is due too, and the journal keeps what ran then from running twice. The first
    // tick begins with the minute of the start.
    Minute first = m_firstTickDone ? m_lastTested : m_lastTested.next();
    m_firstTickDone = true;
    if (now < first)
        first = now;
    // A clock set back does not make tested minutes due again: what ran an hour ago by the
    // clock as it was must not run again because the clock now shows an earlier day. Until
    // the clock has caught up, nothing falls due. The hour daylight-saving time repeats is
    // no setting back (the moment goes on); a clock set back further than missed runs are
    // looked for is taken as the correction of a clock that was far ahead.
    if (m_highestTestedAt.isValid() && clockNow < m_highestTestedAt) {
        if (clockNow.daysTo(m_highestTestedAt) > kMissedRunDays) {
            m_highestTested = {};
            m_highestTestedAt = {};
        } else if (!m_clockBehindReported) {
            m_clockBehindReported = true;
            QString error;
            if (!m_book->noteClockBehind(clockNow, m_highestTestedAt, &error))
                m_host->reportError(error);
            const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
            m_host->showNotice(QStringLiteral("系统时间被调回"),
                               QStringLiteral("系统时间被调回到 %1。到 %2 为止的时间已经检查过，"
                                              "其中的任务不会再次执行；之后的任务照常执行。")
                                   .arg(clockNow.toString(format),
                                        m_highestTestedAt.toLocalTime().toString(format)));
        }
    }
    if (m_highestTested.date.isValid() && first < m_highestTested)
        first = m_highestTested;
    // The clock moved on by more than the machine ran: the minutes in between were not
    // waited through, their runs are missed ones.
    const qint64 moved = m_lastTickAt.msecsTo(clockNow);
    const qint64 ran = m_clock->runningMs() - m_lastTickRunning;
    if (moved - ran > kJumpMs && first < now) {
        handleMissed(first, now.previous());
        first = now;
    }
    m_spanFirst = first;
    m_spanLast = now;
    m_lastTested = now;
    if (noteHighestTested(clockNow))
        m_clockBehindReported = false;
    m_lastTickAt = clockNow;
    m_lastTickRunning = m_clock->runningMs();
    m_triedThisTick.clear();
    m_book->deferRunSaves();
    if (m_journalDown && !reviveJournal()) {
        endTick();
        return;
    }
    runNextDue();
}

// A run could not be put on record: no run starts until the journal takes writes again.
// The user hears of each cause once, not of every run it stops.
void Scheduler::journalFailed(const QString &error)
{
    m_journalDown = true;
    if (error == m_journalTold)
        return;
    m_journalTold = error;
    m_host->reportError(QStringLiteral("运行记录无法写入，任务暂停执行，直到它可以写入为止；"
                                       "其间到期的任务之后按错过的任务处理。\n") +
                        error);
}

// Whether the journal takes writes again; if so, the runs that could not begin meanwhile
// are missed runs now, and a journal read only now has its own questions asked.
bool Scheduler::reviveJournal()
{
    QString error;
    bool reloaded = false;
    if (!m_book->reviveJournal(&reloaded, &error)) {
        journalFailed(error);
        return false;
    }
    m_journalDown = false;
    m_journalTold.clear();
    if (reloaded) {
        for (const QDateTime &known : {m_book->lastTested(), m_book->latestDue()})
            noteHighestTested(known);
        if (m_book->lastTested().isValid())
            m_safeTested = minuteOf(m_book->lastTested());
        askAboutUncertainRuns();
    }
    Minute first = m_safeTested.next();
    const Minute earliest{m_spanFirst.date.addDays(-kMissedRunDays), m_spanFirst.time};
    if (first < earliest)
        first = earliest;
    handleMissed(first, m_spanFirst.previous(), true);
    return true;
}

// Whether the task of a failed run is still there as it ran (or as the run rewrote it): a
// task the user deleted or changed since is not tried again with its old content.
bool Scheduler::stillAsItRan(const RunRecord &run) const
{
    const std::optional<TaskEntry> ran = ParseTaskLine(run.line);
    if (!ran)
        return false;
    const std::optional<TaskEntry> after = entryAfterRun(*ran);
    const QString rewritten = after ? FormatTaskLine(*after) : run.line;
    for (const TaskRow &row : m_book->pending()->rows()) {
        if (row.entry && row.entry->number == run.number &&
            (row.line == run.line || row.line == rewritten))
            return true;
    }
    return false;
}

// A failed mail whose next try is due, when its task is still there.
std::optional<RunRequest> Scheduler::nextRetry()
{
    const QDateTime now = m_clock->now();
    for (const RunRecord *run : m_book->retriesWaiting()) {
        if (run->retryAt > now || !stillAsItRan(*run))
            continue;
        const RunRequest retry{run->number, run->line, run->due, run->attempt + 1,
                               RunReason::Retry};
        if (!m_triedThisTick.contains(triedKey(retry)))
            return retry;
    }
    return std::nullopt;
}

std::optional<RunRequest> Scheduler::nextRun()
{
    while (!m_requested.isEmpty()) {
        const RunRequest run = m_requested.takeFirst();
        if (!m_triedThisTick.contains(triedKey(run)))
            return run;
    }
    if (const auto retry = nextRetry())
        return retry;
    for (const RunRequest &run : dueBetween(m_spanFirst, m_spanLast, false)) {
        if (!m_triedThisTick.contains(triedKey(run)))
            return run;
    }
    return std::nullopt;
}

// Runs the tick's next due task, or ends the tick. The runner's finished() brings the
// tick back here, so a send never holds the event loop.
void Scheduler::runNextDue()
{
    if (!m_ticking)
        return;
    if (m_stopped) {
        m_ticking = false;
        saveRunsOfTick();
        Q_EMIT tickFinished();
        return;
    }
    for (;;) {
        const std::optional<RunRequest> run = nextRun();
        if (!run) {
            endTick();
            return;
        }
        m_triedThisTick.insert(triedKey(*run));
        QString notRecorded;
        if (m_runner.run(*run, &notRecorded))
            return;
        if (!notRecorded.isEmpty()) {
            journalFailed(notRecorded);
            endTick();
            return;
        }
    }
}

// Keeps the latest moment tested (or run for) and its minute; true when `moment` is later.
bool Scheduler::noteHighestTested(const QDateTime &moment)
{
    if (!moment.isValid() || (m_highestTestedAt.isValid() && moment <= m_highestTestedAt))
        return false;
    m_highestTestedAt = moment;
    const Minute minute = minuteOf(moment.toLocalTime());
    if (!m_highestTested.date.isValid() || m_highestTested < minute)
        m_highestTested = minute;
    return true;
}

// Notes the minute as tested. A journal that cannot take it takes no run either.
void Scheduler::noteTested(const Minute &minute, bool force)
{
    QString error;
    if (!m_book->noteTested(minute.at(), force, &error))
        journalFailed(error);
}

// The lists are written once for all the runs of a tick.
void Scheduler::saveRunsOfTick()
{
    QString error;
    // A journal the user was told cannot be written is not told again with every tick.
    if (!m_book->saveDeferredRuns(&error) && error != m_journalTold)
        m_host->reportError(error);
}

void Scheduler::endTick()
{
    m_ticking = false;
    // Every run due in the tick's minutes has begun: they are tested.
    if (!m_journalDown) {
        m_safeTested = m_spanLast;
        noteTested(m_safeTested, false);
    }
    saveRunsOfTick();
    if (!m_stopped)
        m_tickTimer.start();
    Q_EMIT tickFinished();
}

// Runs the user asked for are made at once: by the tick under way, or by one started now.
void Scheduler::requestRuns(const QList<RunRequest> &runs)
{
    m_requested += runs;
    if (!m_ticking && !m_startupTimer.isActive())
        QTimer::singleShot(0, this, &Scheduler::tick);
}

void Scheduler::runMissed(const QList<RunDecision> &runs)
{
    QList<RunRequest> requests;
    for (const RunDecision &decision : runs) {
        const int row = m_book->pending()->rowOfNumber(decision.number);
        if (row >= 0)
            requests << RunRequest{decision.number, m_book->pending()->line(row), decision.due, 1};
    }
    requestRuns(requests);
}

void Scheduler::skipMissed(const QList<RunDecision> &runs)
{
    for (const RunDecision &decision : runs) {
        const int row = m_book->pending()->rowOfNumber(decision.number);
        if (row < 0)
            continue;
        QString error;
        bool refused = false;
        const QString id =
            m_record->beginRun(decision.number, decision.due, m_book->pending()->line(row), 1,
                               RunReason::Skip, &error, &refused);
        if (refused)
            continue; // it ran or was skipped meanwhile
        if (id.isEmpty() || !m_record->noteSkipped(id, &error) ||
            !m_record->recordRunOutcome(id, &error))
            m_host->reportError(error);
    }
}

// The user's "重新发送" for mails that may have gone: each is sent once more, the journal
// closing the try of unknown fate as it admits the new one.
void Scheduler::resend(const QList<RunDecision> &runs)
{
    QList<RunRequest> requests;
    for (const RunDecision &decision : runs) {
        const RunRecord *run = m_book->runRecord(decision.runId);
        if (run)
            requests << RunRequest{run->number, run->line, run->due, run->attempt + 1,
                                   RunReason::Resend};
    }
    requestRuns(requests);
}

void Scheduler::markSent(const QList<RunDecision> &runs)
{
    for (const RunDecision &decision : runs) {
        const RunRecord *run = m_book->runRecord(decision.runId);
        if (!run || !run->isUncertain())
            continue; // answered already
        QString error;
        if (!m_record->noteMarkedSent(decision.runId, &error) ||
            !m_record->recordRunOutcome(decision.runId, &error))
            m_host->reportError(error);
    }
}

void Scheduler::resendRow(quint64 key)
{
    const TaskList *pending = m_book->pending();
    const int row = pending->rowOfKey(key);
    if (row < 0 || !pending->entry(row))
        return;
    const TaskRow &r = pending->row(row);
    // The latest run of this line: its due minute and try count carry over.
    if (const RunRecord *run = m_book->latestRunOf(r.entry->number, r.line)) {
        requestRuns(
            {RunRequest{run->number, run->line, run->due, run->attempt + 1, RunReason::Resend}});
        return;
    }
    requestRuns({RunRequest{r.entry->number, r.line, m_clock->now(), 1, RunReason::Resend}});
}

} // namespace tasks
