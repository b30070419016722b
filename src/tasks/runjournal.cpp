#include "runjournal.h"

#include "clock.h"
#include "platform/checkedfile.h"
#include "platform/durablefile.h"
#include "platform/filelimits.h"
#include "platform/textcodec.h"
#include "platform/visibletext.h"

#include <algorithm>
#include <functional>

namespace tasks {

namespace {

const QString kTested = QStringLiteral("tested");
const QString kBegin = QStringLiteral("begin");
const QString kSending = QStringLiteral("sending");
const QString kSent = QStringLiteral("sent");
const QString kFailed = QStringLiteral("failed");
const QString kShown = QStringLiteral("shown");
const QString kSkipped = QStringLiteral("skipped");
const QString kMarkedSent = QStringLiteral("marked-sent");
const QString kRecorded = QStringLiteral("recorded");
const QString kUnknown = QStringLiteral("unknown");
const QString kRecoveryCopy = QStringLiteral("recovery-copy");
const QString kClockBehind = QStringLiteral("clock-behind");
const QString kMessageEnd = QStringLiteral("message-end");
const QString kMissed = QStringLiteral("missed");
// In a sending line: a message-end line follows if the message's end goes out.
const QString kEndNoted = QStringLiteral("end-noted");
const QString kTransient = QStringLiteral("transient");
const QString kPermanent = QStringLiteral("permanent");

// How long runs are kept when the file is written anew: longer than any look back.
constexpr int kKeepDays = 40;
constexpr int kTestedNoteMinutes = 10;
// No event the program writes comes near this; a longer line is damage, not a run.
constexpr qsizetype kLongestLine = 1024 * 1024;

QString timeText(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

// Kept in the offset it was written with: converting every time to local time would ask
// the system for the zone's rules once per line.
QDateTime parseTime(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate);
}

// Whether `text` starts like the time a line was written ("2026-12-17T10:01:05"). That
// time is for the reader of the file only; reading it whole for every line would cost a
// start with a full journal more than everything else the journal does.
bool startsWithTime(QStringView text)
{
    static constexpr char kPattern[] = "dddd-dd-ddTdd:dd:dd";
    constexpr qsizetype length = sizeof(kPattern) - 1;
    if (text.size() < length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = text.at(i);
        if (kPattern[i] == 'd' ? !(c >= u'0' && c <= u'9') : c != QLatin1Char(kPattern[i]))
            return false;
    }
    return true;
}

// A line as written: a line break inside a field would start another event, and what a
// server or a task file put in a reason or a task line must not act on the terminal or the
// editor a person reads the journal in. Every control character goes as a visible mark,
// which load() turns back, so a run reads back as it was noted.
QString flat(const QString &line)
{
    return platform::withVisibleControls(line);
}

} // namespace

RunJournal::RunJournal(QString path, const Clock *clock)
    : m_path(std::move(path))
    , m_clock(clock)
{}

RunJournal::~RunJournal()
{
    flush();
}

bool RunJournal::load(QString *error)
{
    m_lastTested = {};
    m_lastTestedWritten = {};
    m_unreadableLines = 0;
    m_lineOpen = false;
    m_runs.clear();
    m_index.clear();
    m_latestTry.clear();
    m_hadEffect.clear();
    m_retryWaiting.clear();
    m_waiting.clear();
    m_latestEffect.clear();
    m_missed.clear();
    m_openings.clear();
    m_loadError.clear();
    // Read by the rules for every file opened by name: a FIFO or a device in its place
    // must not hang the start.
    QByteArray bytes;
    const platform::FileCheck check =
        platform::CheckedFile::read(m_path, platform::FileLimits::kTaskFile, &bytes);
    if (check.problem == platform::FileCheck::Problem::Missing)
        return true;
    if (!check.ok()) {
        m_loadError = check.text(m_path);
        if (error)
            *error = m_loadError;
        return false;
    }
    m_lineOpen = !bytes.isEmpty() && !bytes.endsWith('\n');
    // One decode for the whole file: a line feed is never part of a GB18030 character.
    const QString text = platform::TextCodec::decode(bytes);
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // The first field is when the event was written; the task line, last, may hold "|".
        QStringList fields;
        if (line.size() <= kLongestLine)
            fields = platform::fromVisibleControls(line.toString()).split(u'|');
        if (fields.size() < 2 || !startsWithTime(fields.at(0))) {
            ++m_unreadableLines;
            continue;
        }
        const QString written = fields.takeFirst();
        if (!apply(fields, written))
            ++m_unreadableLines;
    }
    // Times are kept with the offset they were written with (the moment is what counts);
    // the last tested minute is read on the local clock.
    if (m_lastTested.isValid())
        m_lastTested = m_lastTested.toLocalTime();
    m_lastTestedWritten = m_lastTested;
    if (bytes.size() > kRotateBytes)
        return rotate(error);
    return true;
}

bool RunJournal::apply(const QStringList &fields, const QString &written)
{
    const QString &event = fields.at(0);
    if (event == kTested) {
        const QDateTime minute = parseTime(fields.value(1));
        if (!minute.isValid())
            return false;
        if (!m_lastTested.isValid() || minute > m_lastTested)
            m_lastTested = minute;
        return true;
    }
    if (event == kRecoveryCopy || event == kClockBehind)
        return fields.size() >= 2;
    if (event == kMissed) {
        if (fields.size() < 4)
            return false;
        bool ok = false;
        MissedRun missed{fields.at(1).toInt(&ok), parseTime(fields.at(2)),
                         fields.mid(3).join(u'|')};
        if (!ok || !missed.due.isValid())
            return false;
        m_missed.insert(keyOf(missed.number, missed.due), missed);
        return true;
    }
    if (event == kBegin) {
        if (fields.size() < 8)
            return false;
        RunRecord run;
        run.id = fields.at(1);
        bool ok = false;
        run.number = fields.at(2).toInt(&ok);
        run.due = parseTime(fields.at(3));
        run.attempt = std::max(1, fields.at(4).toInt());
        run.completedBefore = fields.at(5).toInt();
        run.action = fields.at(6);
        run.line = fields.mid(7).join(u'|');
        run.writtenAt = written;
        if (!ok || !run.due.isValid() || run.id.isEmpty() || m_index.contains(run.id))
            return false;
        m_runs.push_back(run);
        index(qsizetype(m_runs.size()) - 1);
        return true;
    }
    RunRecord *run = find(fields.value(1));
    if (!run)
        return false;
    if (event == kMessageEnd) {
        run->messageEnd = RunRecord::MessageEnd::Sent;
        return true;
    }
    if (event == kSending) {
        if (run->outcome == RunRecord::Outcome::None)
            run->outcome = RunRecord::Outcome::Sending;
        if (fields.value(2) == kEndNoted && run->messageEnd == RunRecord::MessageEnd::Unknown)
            run->messageEnd = RunRecord::MessageEnd::NotSent;
    } else if (event == kUnknown) {
        // Written only when the whole message had gone out.
        run->outcome = RunRecord::Outcome::Sending;
        run->messageEnd = RunRecord::MessageEnd::Sent;
        run->detail = fields.mid(2).join(u'|');
    } else if (event == kSent) {
        run->outcome = RunRecord::Outcome::Sent;
        run->detail = fields.mid(2).join(u'|');
    } else if (event == kFailed) {
        run->outcome = RunRecord::Outcome::Failed;
        run->transient = fields.value(2) == kTransient;
        run->retryAt = parseTime(fields.value(3));
        run->detail = fields.mid(4).join(u'|');
    } else if (event == kShown) {
        run->outcome = RunRecord::Outcome::Shown;
    } else if (event == kSkipped) {
        run->outcome = RunRecord::Outcome::Skipped;
    } else if (event == kMarkedSent) {
        run->outcome = RunRecord::Outcome::MarkedSent;
    } else if (event == kRecorded) {
        run->recorded = true;
        return true;
    } else {
        return false;
    }
    run->writtenAt = written;
    const MinuteKey key = keyOf(run->number, run->due);
    noteEffect(key);
    noteLatestTry(key);
    return true;
}

void RunJournal::noteEffect(const MinuteKey &key)
{
    m_hadEffect.insert(key);
    const auto it = m_latestEffect.find(key.first);
    if (it == m_latestEffect.end())
        m_latestEffect.insert(key.first, key.second);
    else if (*it < key.second)
        *it = key.second;
}

QList<MissedRun> RunJournal::undecidedMissedRuns() const
{
    QList<MissedRun> out;
    for (auto it = m_missed.cbegin(); it != m_missed.cend(); ++it) {
        const auto latest = m_latestEffect.constFind(it.key().first);
        if (latest == m_latestEffect.cend() || *latest < it.key().second)
            out << *it;
    }
    std::sort(out.begin(), out.end(), [](const MissedRun &a, const MissedRun &b) {
        return a.due != b.due ? a.due < b.due : a.number < b.number;
    });
    return out;
}

bool RunJournal::noteMissed(const QList<MissedRun> &runs, QString *error)
{
    QList<QStringList> events;
    for (const MissedRun &run : runs) {
        const auto known = m_missed.constFind(keyOf(run.number, run.due));
        if (known == m_missed.cend() || known->line != run.line)
            events.append({kMissed, QString::number(run.number), timeText(run.due), run.line});
    }
    return events.isEmpty() || append(events, error);
}

RunRecord *RunJournal::find(const QString &id)
{
    const auto it = m_index.constFind(id);
    return it == m_index.constEnd() ? nullptr : &m_runs[size_t(*it)];
}

const RunRecord *RunJournal::run(const QString &id) const
{
    const auto it = m_index.constFind(id);
    return it == m_index.constEnd() ? nullptr : &m_runs.at(size_t(*it));
}

QList<const RunRecord *> RunJournal::runs() const
{
    QList<const RunRecord *> out;
    out.reserve(qsizetype(m_runs.size()));
    for (const RunRecord &run : m_runs)
        out << &run;
    return out;
}

QList<const RunRecord *> RunJournal::retriesWaiting() const
{
    QList<qsizetype> positions;
    for (const MinuteKey &key : m_retryWaiting)
        positions << m_latestTry.value(key);
    std::sort(positions.begin(), positions.end(), std::greater<>());
    QList<const RunRecord *> out;
    for (const qsizetype position : std::as_const(positions))
        out << &m_runs.at(size_t(position));
    return out;
}

// Keeps the set of retries waiting in step with the latest try of `key`.
void RunJournal::noteLatestTry(const MinuteKey &key)
{
    const auto it = m_latestTry.constFind(key);
    if (it == m_latestTry.constEnd())
        return;
    const RunRecord &latest = m_runs.at(size_t(*it));
    if (latest.outcome == RunRecord::Outcome::Failed && latest.retryAt.isValid())
        m_retryWaiting.insert(key);
    else
        m_retryWaiting.remove(key);
}

QList<const RunRecord *> RunJournal::unrecordedRuns() const
{
    QList<const RunRecord *> out;
    for (const RunRecord &run : m_runs) {
        if (!run.recorded)
            out << &run;
    }
    return out;
}

// Minutes are keyed as the clock showed them, date and time: the hour the clock shows
// twice when daylight-saving time ends is one minute of the task's day, whichever
// occurrence the time zone rules pick for it.
RunJournal::MinuteKey RunJournal::keyOf(int number, const QDateTime &due)
{
    return {number, due.date().toJulianDay() * 1440 + due.time().msecsSinceStartOfDay() / 60000};
}

// Makes the run at `position` findable by its id and by its task and minute.
void RunJournal::index(qsizetype position)
{
    const RunRecord &run = m_runs[size_t(position)];
    m_index.insert(run.id, position);
    const MinuteKey key = keyOf(run.number, run.due);
    m_latestTry.insert(key, position);
    if (run.outcome != RunRecord::Outcome::None)
        noteEffect(key);
    noteLatestTry(key);
}

const RunRecord *RunJournal::latestTry(int number, const QDateTime &due) const
{
    const auto it = m_latestTry.constFind(keyOf(number, due));
    return it == m_latestTry.constEnd() ? nullptr : &m_runs.at(size_t(*it));
}

bool RunJournal::hasRun(int number, const QDateTime &due) const
{
    return m_hadEffect.contains(keyOf(number, due));
}

QDateTime RunJournal::latestDue() const
{
    QDateTime latest;
    for (const RunRecord &run : m_runs) {
        if (!latest.isValid() || run.due > latest)
            latest = run.due;
    }
    return latest;
}

QByteArray RunJournal::encoded(const QString &written, const QStringList &fields) const
{
    const QString line = written + u'|' + fields.join(u'|');
    return platform::TextCodec::encode(flat(line)) + "\r\n";
}

// The events that open the run an event is about, if that run waits for its first effect.
QByteArray RunJournal::openingBytes(const QStringList &event, const QString &written) const
{
    QByteArray bytes;
    const auto it = m_openings.constFind(event.value(1));
    if (it != m_openings.cend()) {
        for (const QStringList &fields : *it)
            bytes += encoded(written, fields);
    }
    return bytes;
}

// The run has had its first effect: from now on it exists.
void RunJournal::applyOpening(const QStringList &event, const QString &written)
{
    const auto it = m_openings.find(event.value(1));
    if (it == m_openings.end())
        return;
    const QList<QStringList> opening = *it;
    m_openings.erase(it);
    for (const QStringList &fields : opening)
        apply(fields, written);
}

void RunJournal::hold(const QStringList &fields)
{
    const QString written = timeText(m_clock->now());
    m_waiting += openingBytes(fields, written) + encoded(written, fields);
    applyOpening(fields, written);
    apply(fields, written);
}

bool RunJournal::append(const QList<QStringList> &events, QString *error)
{
    if (!m_loadError.isEmpty()) {
        if (error)
            *error = m_loadError;
        return false;
    }
    const QString written = timeText(m_clock->now());
    const QStringList first = events.value(0);
    QByteArray bytes = m_waiting + openingBytes(first, written);
    for (const QStringList &fields : events)
        bytes += encoded(written, fields);
    if (m_lineOpen)
        bytes.prepend("\r\n");
    if (!platform::DurableFile::append(m_path, bytes, error))
        return false;
    m_lineOpen = false;
    m_waiting.clear();
    applyOpening(first, written);
    for (const QStringList &fields : events)
        apply(fields, written);
    return true;
}

bool RunJournal::flush(QString *error)
{
    return m_waiting.isEmpty() || append(QList<QStringList>{}, error);
}

bool RunJournal::probe(QString *error)
{
    if (!m_loadError.isEmpty()) {
        if (error)
            *error = m_loadError;
        return false;
    }
    if (!m_waiting.isEmpty())
        return flush(error);
    return platform::DurableFile::append(m_path, m_lineOpen ? QByteArray("\r\n") : QByteArray(),
                                         error) &&
           !(m_lineOpen = false);
}

bool RunJournal::noteTested(const QDateTime &minute, bool force, QString *error)
{
    // Never back: a clock set back must not make tested minutes untested again.
    if (!m_lastTested.isValid() || minute > m_lastTested)
        m_lastTested = minute;
    // A forced note is written also when it says nothing new: it marks the end of a run
    // of the program.
    if (!force && m_lastTestedWritten.isValid() && m_lastTestedWritten >= m_lastTested)
        return true;
    if (!force && m_lastTestedWritten.isValid() &&
        m_lastTestedWritten.secsTo(m_lastTested) < kTestedNoteMinutes * 60)
        return true;
    if (!append({kTested, timeText(m_lastTested)}, error))
        return false;
    m_lastTestedWritten = m_lastTested;
    return true;
}

QString RunJournal::beginRun(int number, const QDateTime &due, const QString &action,
                             const QString &line, int attempt, int completedRows, RunReason reason,
                             QString *error, bool *refused)
{
    if (refused)
        *refused = false;
    if (!m_loadError.isEmpty()) {
        if (error)
            *error = m_loadError;
        return {};
    }
    const auto refuse = [&](const QString &why) {
        if (refused)
            *refused = true;
        if (error)
            *error = why;
        return QString();
    };
    const RunRecord *latest = latestTry(number, due);
    QList<QStringList> opening;
    const QString minute = due.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    switch (reason) {
    case RunReason::Due:
    case RunReason::Skip:
        if (hasRun(number, due))
            return refuse(
                QStringLiteral("任务 %1 在 %2 的运行已经有记录。").arg(number).arg(minute));
        break;
    case RunReason::Retry:
        if (!latest || latest->outcome != RunRecord::Outcome::Failed || !latest->transient ||
            !latest->retryAt.isValid() || latest->attempt + 1 != attempt)
            return refuse(
                QStringLiteral("任务 %1 在 %2 的邮件没有等待重试。").arg(number).arg(minute));
        break;
    case RunReason::Resend:
        if (latest && latest->outcome != RunRecord::Outcome::Failed && !latest->isUncertain() &&
            latest->outcome != RunRecord::Outcome::None)
            return refuse(QStringLiteral("任务 %1 在 %2 的运行已经完成，不会重新发送。")
                              .arg(number)
                              .arg(minute));
        // The try of unknown fate is closed first: the user's answer replaces it.
        if (latest && latest->isUncertain()) {
            opening.append({kSkipped, latest->id});
            opening.append({kRecorded, latest->id});
        }
        break;
    }
    QString id = QStringLiteral("N%1-%2-%3")
                     .arg(number)
                     .arg(due.toString(QStringLiteral("yyyyMMddHHmm")))
                     .arg(attempt);
    for (int n = 2; m_index.contains(id) || m_openings.contains(id); ++n)
        id = QStringLiteral("N%1-%2-%3.%4")
                 .arg(number)
                 .arg(due.toString(QStringLiteral("yyyyMMddHHmm")))
                 .arg(attempt)
                 .arg(n);
    // Nothing of the run has happened yet: the begin goes to the disk with its first effect.
    opening.append({kBegin, id, QString::number(number), timeText(due), QString::number(attempt),
                    QString::number(completedRows), action, line});
    m_openings.insert(id, opening);
    return id;
}

void RunJournal::withdrawRun(const QString &id)
{
    m_openings.remove(id);
}

bool RunJournal::noteSending(const QString &id, QString *error)
{
    return append({kSending, id, kEndNoted}, error);
}

bool RunJournal::noteMessageEnd(const QString &id, QString *error)
{
    return append({kMessageEnd, id}, error);
}

bool RunJournal::noteFailedAtOnce(const QString &id, bool transient, const QDateTime &retryAt,
                                  const QString &reason, QString *error)
{
    return append({kFailed, id, transient ? kTransient : kPermanent, timeText(retryAt), reason},
                  error);
}

void RunJournal::noteUnknown(const QString &id, const QString &reason)
{
    hold({kUnknown, id, reason});
}

void RunJournal::noteSent(const QString &id, const QString &reply)
{
    hold({kSent, id, reply});
}

void RunJournal::noteFailed(const QString &id, bool transient, const QDateTime &retryAt,
                            const QString &reason)
{
    hold({kFailed, id, transient ? kTransient : kPermanent, timeText(retryAt), reason});
}

bool RunJournal::noteShown(const QString &id, QString *error)
{
    return append({kShown, id}, error);
}

bool RunJournal::noteSkipped(const QString &id, QString *error)
{
    return append({kSkipped, id}, error);
}

bool RunJournal::noteMarkedSent(const QString &id, QString *error)
{
    return append({kMarkedSent, id}, error);
}

bool RunJournal::noteRecorded(const QStringList &ids, QString *error)
{
    QList<QStringList> events;
    events.reserve(ids.size());
    for (const QString &id : ids)
        events.append({kRecorded, id});
    return append(events, error);
}

bool RunJournal::noteRecoveryCopy(const QString &folder, QString *error)
{
    return append({kRecoveryCopy, folder}, error);
}

bool RunJournal::noteClockBehind(const QDateTime &now, const QDateTime &latest, QString *error)
{
    return append({kClockBehind, timeText(now), timeText(latest)}, error);
}

// Writes the journal anew with the last tested minute and the runs that still matter:
// every run of the last kKeepDays days and every run the lists do not show yet. The
// replacement is atomic, so a crash leaves the old journal.
bool RunJournal::rotate(QString *error)
{
    const QDateTime cutoff = m_clock->now().addDays(-kKeepDays);
    QList<RunRecord> kept;
    for (const RunRecord &run : std::as_const(m_runs)) {
        if (!run.recorded || run.due >= cutoff)
            kept << run;
    }
    const QString now = timeText(m_clock->now());
    QByteArray bytes;
    const auto add = [&](const QStringList &fields) {
        bytes += platform::TextCodec::encode(flat(now + u'|' + fields.join(u'|'))) + "\r\n";
    };
    if (m_lastTested.isValid())
        add({kTested, timeText(m_lastTested)});
    // Missed runs still waiting for the user's word stay asked about.
    QHash<MinuteKey, MissedRun> undecided;
    for (const MissedRun &missed : undecidedMissedRuns()) {
        if (missed.due >= cutoff) {
            undecided.insert(keyOf(missed.number, missed.due), missed);
            add({kMissed, QString::number(missed.number), timeText(missed.due), missed.line});
        }
    }
    // Past the byte budget the oldest recorded runs go first.
    qsizetype budget = kRotateBytes / 2;
    qsizetype first = 0;
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        budget -= kept.at(i).line.size() * 2 + 200;
        if (budget < 0 && kept.at(i).recorded) {
            first = i + 1;
            break;
        }
    }
    QList<RunRecord> runs;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i >= first || !kept.at(i).recorded)
            runs << kept.at(i);
    }
    for (const RunRecord &run : std::as_const(runs)) {
        add({kBegin, run.id, QString::number(run.number), timeText(run.due),
             QString::number(run.attempt), QString::number(run.completedBefore), run.action,
             run.line});
        switch (run.outcome) {
        case RunRecord::Outcome::None:
            break;
        case RunRecord::Outcome::Sending:
            if (run.messageEnd == RunRecord::MessageEnd::Unknown)
                add({kSending, run.id});
            else
                add({kSending, run.id, kEndNoted});
            if (!run.detail.isEmpty())
                add({kUnknown, run.id, run.detail});
            else if (run.messageEnd == RunRecord::MessageEnd::Sent)
                add({kMessageEnd, run.id});
            break;
        case RunRecord::Outcome::Sent:
            add({kSent, run.id, run.detail});
            break;
        case RunRecord::Outcome::Failed:
            add({kFailed, run.id, run.transient ? kTransient : kPermanent, timeText(run.retryAt),
                 run.detail});
            break;
        case RunRecord::Outcome::Shown:
            add({kShown, run.id});
            break;
        case RunRecord::Outcome::Skipped:
            add({kSkipped, run.id});
            break;
        case RunRecord::Outcome::MarkedSent:
            add({kMarkedSent, run.id});
            break;
        }
        if (run.recorded)
            add({kRecorded, run.id});
    }
    if (!platform::DurableFile::replace(m_path, bytes, error))
        return false;
    m_lineOpen = false;
    m_runs.assign(runs.cbegin(), runs.cend());
    m_index.clear();
    m_latestTry.clear();
    m_hadEffect.clear();
    m_retryWaiting.clear();
    m_latestEffect.clear();
    m_missed = undecided;
    for (size_t i = 0; i < m_runs.size(); ++i)
        index(qsizetype(i));
    return true;
}

} // namespace tasks
