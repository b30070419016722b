/*
 * Reads the text fields of a task line into a Schedule, answers from it which days and minutes the
 * task runs, and converts between those fields and the editor's inputs. Schedule::of() parses
 * once; fallsOn() decides the day, isDueOn() adds the minute, and nextRunAfter() looks forward
 * from a moment. A date part, weekday or time that cannot be read becomes an empty optional, which
 * equals no number, so it matches nothing instead of raising an error. On the way into a task,
 * normalisedTimeInputs() comes before setTimeFields(), which only joins texts.
 */
#include "schedule.h"

#include "platform/textcodec.h"

#include <QTimeZone>

namespace tasks {

namespace {

const QString kWeekPrefix = QStringLiteral("星期");
const QString kShortWeekPrefix = QStringLiteral("周");
const QString kAnyDay = QStringLiteral("**");
// The weekday characters in QDate::dayOfWeek() order, Monday first.
const char16_t kWeekdayChars[] = u"一二三四五六日";

// The three parts of a date field split at "-": year before the first, month between the
// first and the second, day after the second. Missing parts are empty.
struct DateParts
{
    QString year;
    QString month;
    QString day;
    bool complete = false; // the field has both dashes
};

// Only the first two dashes split, so the day keeps later ones: "2024-05-1-2" gives the day "1-2".
// With fewer dashes `complete` stays false and Schedule::of() reads no part, but entryAfterRun()
// still uses the pieces.
DateParts splitDate(const QString &date)
{
    const qsizetype first = date.indexOf(u'-');
    if (first < 0)
        return {date, {}, {}};
    const qsizetype second = date.indexOf(u'-', first + 1);
    if (second < 0)
        return {date.left(first), date.mid(first + 1), {}};
    return {date.left(first), date.mid(first + 1, second - first - 1), date.mid(second + 1), true};
}

// A date part counts as a number only in the exact width the editor writes it.
std::optional<int> fixedWidthNumber(const QString &text, qsizetype width)
{
    if (text.size() != width)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        // Only the ASCII digits pass: a sign, a blank, a full-width digit or the "*" of a wildcard
        // makes the whole part no number.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

std::optional<QTime> parseTime(const QString &t)
{
    // Only a well-formed "hh:mm" can run; anything else never matches.
    if (t.size() != 5 || t[2] != u':')
        return std::nullopt;
    const auto hour = fixedWidthNumber(t.left(2), 2);
    const auto minute = fixedWidthNumber(t.mid(3), 2);
    if (!hour || !minute || *hour > 23 || *minute > 59)
        return std::nullopt;
    return QTime(*hour, *minute);
}

bool isTrimmed(QChar c)
{
    // isSpace() also takes the ideographic space U+3000, which lies far above the 0x20 limit.
    return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
}

QString padded(const QString &text)
{
    // Empty text has no byte to count and stays empty, so orWildcard() can still replace it
    // afterwards.
    return platform::TextCodec::encode(text).size() == 1 ? u'0' + text : text;
}

QString orWildcard(const QString &text, const QString &wildcard)
{
    return text.isEmpty() ? wildcard : text;
}

// How far ahead nextRunAfter() looks: far enough for 29 February.
constexpr int kYearsAhead = 8;

} // namespace

QDateTime localMoment(const QDate &day, const QTime &time)
{
    QDateTime moment(day, time);
    // Counts elapsed seconds from midnight: if the clock jumps from 02:00 to 03:00 and 02:30 comes
    // out invalid, 9000 seconds after midnight is 03:30.
    if (!moment.isValid())
        moment = QDateTime(day, QTime(0, 0)).addSecs(QTime(0, 0).secsTo(time));
    return moment;
}

Frequency frequencyOf(const QString &text)
{
    if (text == kFrequencyOnce)
        return Frequency::Once;
    if (text == kFrequencyDaily)
        return Frequency::Daily;
    if (text == kFrequencyWorkdays)
        return Frequency::Workdays;
    if (text == kFrequencyWeekly)
        return Frequency::Weekly;
    if (text == kFrequencyMonthly)
        return Frequency::Monthly;
    if (text == kFrequencyYearly)
        return Frequency::Yearly;
    return Frequency::Other;
}

std::optional<int> parseWeekday(QStringView text)
{
    // Older versions prefixed whatever was typed, so "星期星期五" exists in files too.
    while (text.startsWith(kWeekPrefix))
        text = text.mid(kWeekPrefix.size());
    // Removed once, after every "星期", so "星期周五" is still read as 5.
    if (text.startsWith(kShortWeekPrefix))
        text = text.mid(kShortWeekPrefix.size());
    if (text.size() != 1)
        return std::nullopt;
    const QChar c = text.front();
    if (c >= u'1' && c <= u'7')
        return c.unicode() - u'0';
    if (c == u'天')
        return 7;
    // The position gives the number: "五" is at index 4 and yields 5. "天" is not in the table,
    // hence its own test above.
    for (int i = 0; i < 7; ++i) {
        if (c == QChar(kWeekdayChars[i]))
            return i + 1;
    }
    return std::nullopt;
}

Schedule Schedule::of(const TaskEntry &entry)
{
    Schedule s;
    s.m_frequency = frequencyOf(entry.frequency);
    const DateParts parts = splitDate(entry.date);
    if (parts.complete) {
        s.m_year = fixedWidthNumber(parts.year, 4);
        s.m_month = fixedWidthNumber(parts.month, 2);
        s.m_day = fixedWidthNumber(parts.day, 2);
    }
    s.m_weekday = parseWeekday(entry.weekday);
    s.m_time = parseTime(entry.time);
    return s;
}

bool Schedule::fallsOn(const QDate &day) const
{
    if (!day.isValid())
        return false;
    switch (m_frequency) {
    case Frequency::Once:
        // Compares optionals with plain numbers: an empty part is unequal to any value, so no
        // separate check for missing parts is needed.
        return m_year == day.year() && m_month == day.month() && m_day == day.day();
    case Frequency::Workdays:
        return day.dayOfWeek() <= 5;
    case Frequency::Weekly:
        return m_weekday == day.dayOfWeek();
    case Frequency::Monthly:
        return m_day == day.day();
    case Frequency::Yearly:
        return m_month == day.month() && m_day == day.day();
    case Frequency::Daily:
    case Frequency::Other:
        return true;
    }
    return false;
}

bool Schedule::isDueOn(const QDate &day, const QTime &first, const QTime &last) const
{
    // m_time is tested first because the comparisons dereference it. The span lies within one day:
    // with `first` later than `last` nothing is due, so a span over midnight has to be asked day
    // by day, as Scheduler::dueBetween() does.
    return m_time && first <= *m_time && *m_time <= last && fallsOn(day);
}

std::optional<QDateTime> Schedule::nextRunAfter(const QDateTime &moment) const
{
    if (!m_time)
        return std::nullopt;
    const auto at = [&](const QDate &day) {
        return localMoment(day, *m_time);
    };
    const auto firstFrom = [&](QDate day, const QDate &limit) -> std::optional<QDateTime> {
        for (; day <= limit; day = day.addDays(1)) {
            // Strictly later: a daily 09:00 task asked about at exactly 09:00 answers with
            // tomorrow.
            if (fallsOn(day) && at(day) > moment)
                return at(day);
        }
        return std::nullopt;
    };
    const QDate today = moment.date();
    switch (m_frequency) {
    case Frequency::Once:
        if (m_year && m_month && m_day) {
            const QDate day(*m_year, *m_month, *m_day);
            if (day.isValid() && at(day) > moment)
                return at(day);
        }
        return std::nullopt;
    case Frequency::Daily:
    case Frequency::Workdays:
    case Frequency::Other:
    case Frequency::Weekly:
        // Eight days, today included. A weekly Monday 09:00 task asked about on Monday at 10:00
        // has its next run exactly seven days on, which a shorter search would miss.
        return firstFrom(today, today.addDays(7));
    case Frequency::Monthly:
        if (!m_day)
            return std::nullopt;
        for (int months = 0; months <= 12 * kYearsAhead; ++months) {
            const QDate first = QDate(today.year(), today.month(), 1).addMonths(months);
            // A month without this day gives an invalid date and is passed over, not moved to its
            // last day: day 31 asked about on 1 April finds 31 May.
            const QDate day(first.year(), first.month(), *m_day);
            if (day.isValid() && at(day) > moment)
                return at(day);
        }
        return std::nullopt;
    case Frequency::Yearly:
        if (!m_month || !m_day)
            return std::nullopt;
        // Both ends count: after 29 February 2096 the next one is in 2104, because 2100 is not a
        // leap year.
        for (int years = 0; years <= kYearsAhead; ++years) {
            const QDate day(today.year() + years, *m_month, *m_day);
            if (day.isValid() && at(day) > moment)
                return at(day);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

TaskStatus statusForDay(TaskStatus current, const Schedule &schedule, const QDate &day)
{
    switch (current) {
    case TaskStatus::Waiting:
    case TaskStatus::NotToday:
    case TaskStatus::HasRun:
        // The result depends on the day alone, so a row that has already run on `day` becomes
        // Waiting again if that day is judged twice. The scheduler's hasRun() check is what keeps
        // the same run from being made again.
        return schedule.fallsOn(day) ? TaskStatus::Waiting : TaskStatus::NotToday;
    case TaskStatus::Completed:
    case TaskStatus::Unreadable:
    case TaskStatus::Sent:
    case TaskStatus::Reminded:
    case TaskStatus::Skipped:
    // A failed or uncertain mail keeps its mark until it is sent or the user decides.
    case TaskStatus::Failed:
    case TaskStatus::Uncertain:
        break;
    }
    return current;
}

// The parts replaced by wildcards are ones fallsOn() does not read for that frequency, so the
// rewrite leaves the task's days unchanged. Scheduler::stillAsItRan() calls this again to
// recognise a rewritten line, so equal entries must give equal results.
std::optional<TaskEntry> entryAfterRun(const TaskEntry &entry)
{
    const Frequency frequency = frequencyOf(entry.frequency);
    if (frequency == Frequency::Once)
        return std::nullopt;
    TaskEntry after = entry;
    const DateParts parts = splitDate(entry.date);
    const QChar dash = u'-';
    switch (frequency) {
    case Frequency::Daily:
    case Frequency::Workdays:
        // "2024-05-01" becomes "2024-05-**"; a monthly task would turn it into "2024-**-01" and a
        // yearly one into "****-05-01".
        after.date = parts.year + dash + parts.month + dash + kAnyDay;
        break;
    case Frequency::Weekly:
        after.date = QStringLiteral("****-**-**");
        break;
    case Frequency::Monthly:
        after.date = parts.year + dash + kAnyDay + dash + parts.day;
        break;
    case Frequency::Yearly:
        after.date = QStringLiteral("****-") + parts.month + dash + parts.day;
        break;
    case Frequency::Once:
    case Frequency::Other:
        break;
    }
    return after;
}

QString trimmedInput(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Text made up only of blanks ends with begin equal to end and returns empty, which the
    // wildcards rely on.
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

TaskTimeInputs normalisedTimeInputs(const TaskTimeInputs &typed)
{
    TaskTimeInputs out;
    out.year = orWildcard(trimmedInput(typed.year), QStringLiteral("****"));
    out.month = orWildcard(padded(trimmedInput(typed.month)), kAnyDay);
    out.day = orWildcard(padded(trimmedInput(typed.day)), kAnyDay);
    out.week = trimmedInput(typed.week);
    // parseWeekday() returns 1 to 7, so the index stays within the table. A week it cannot read is
    // kept as typed and later matches no weekday.
    if (const auto weekday = parseWeekday(out.week))
        out.week = QChar(kWeekdayChars[*weekday - 1]);
    out.week = orWildcard(out.week, kAnyDay);
    // Hour and minute get no wildcard: left empty, they make a time that parseTime() refuses, and
    // the task never falls due.
    out.hour = padded(trimmedInput(typed.hour));
    out.minute = padded(trimmedInput(typed.minute));
    return out;
}

// `entry` must not be null; its other fields are left alone. The week must come without its
// prefix, since one is always added here.
void setTimeFields(const TaskTimeInputs &inputs, TaskEntry *entry)
{
    entry->date = inputs.year + u'-' + inputs.month + u'-' + inputs.day;
    entry->weekday = kWeekPrefix + inputs.week;
    entry->time = inputs.hour + u':' + inputs.minute;
}

TaskTimeInputs timeInputsOf(const TaskEntry &entry)
{
    TaskTimeInputs inputs;
    const qsizetype firstDash = entry.date.indexOf(u'-');
    if (firstDash < 0) {
        inputs.year = entry.date;
    } else {
        inputs.year = entry.date.left(firstDash);
        const QString rest = entry.date.mid(firstDash + 1);
        // The last dash separates the day, unlike in splitDate(): "2024-1-2-05" shows the month
        // "1-2" and the day "05".
        const qsizetype lastDash = rest.lastIndexOf(u'-');
        inputs.month = lastDash < 0 ? rest : rest.left(lastDash);
        if (lastDash >= 0)
            inputs.day = rest.mid(lastDash + 1);
    }
    // Takes off one prefix only: a stored "星期星期五" shows as "星期五", which normalisedTimeInputs()
    // reduces to "五" on the way back.
    inputs.week = entry.weekday.startsWith(kWeekPrefix) ? entry.weekday.mid(kWeekPrefix.size())
                                                        : entry.weekday;
    const qsizetype colon = entry.time.indexOf(u':');
    inputs.hour = colon < 0 ? entry.time : entry.time.left(colon);
    if (colon >= 0)
        inputs.minute = entry.time.mid(colon + 1);
    return inputs;
}

} // namespace tasks
