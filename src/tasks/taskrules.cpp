/*
 * Answers four questions about a task: does it fall on a day, what status does its row get for
 * that day, does its time lie in a span of minutes, and what does its entry look like after a run.
 * The functions keep no state and touch no files, so a result depends on the arguments alone.
 * Dates stay text from start to end, because a date field may hold wildcards that QDate could not
 * represent.
 */
#include "taskrules.h"

namespace tasks {

namespace {

// The three parts of a date field split at "-": year before the first, month between the
// first and the second, day after the second. Missing parts are empty.
struct DateParts
{
    QString year;
    QString month;
    QString day;
};

DateParts splitDate(const QString &date)
{
    const qsizetype first = date.indexOf(u'-');
    if (first < 0)
        return {date, {}, {}};
    const qsizetype second = date.indexOf(u'-', first + 1);
    if (second < 0)
        return {date.left(first), date.mid(first + 1), {}};
    // A further dash stays in the day: "2024-05-17-x" gives "2024", "05" and "17-x".
    return {date.left(first), date.mid(first + 1, second - first - 1), date.mid(second + 1)};
}

// Two characters wide, so it fills the month's place as well as the day's.
const QString kAnyDay = QStringLiteral("**");

} // namespace

bool fallsOnDay(const TaskEntry &entry, const QDate &day)
{
    if (entry.frequency == kFrequencyOnce)
        return entry.date == day.toString(QStringLiteral("yyyy-MM-dd"));
    if (entry.frequency == kFrequencyWeekly)
        return entry.weekday == WeekdayName(day);
    if (entry.frequency == kFrequencyMonthly) {
        // Both dashes are required because a missing day part is empty, and that would equal the
        // empty text an invalid `day` formats to.
        const qsizetype first = entry.date.indexOf(u'-');
        return first >= 0 && entry.date.indexOf(u'-', first + 1) >= 0 &&
               splitDate(entry.date).day == day.toString(QStringLiteral("dd"));
    }
    if (entry.frequency == kFrequencyYearly) {
        const qsizetype first = entry.date.indexOf(u'-');
        // The year is ignored: "2024-03-15" and "****-03-15" both compare as "03-15".
        return first >= 0 && entry.date.mid(first + 1) == day.toString(QStringLiteral("MM-dd"));
    }
    // Daily tasks end here too, whatever their date says.
    return true;
}

TaskStatus statusForDay(TaskStatus current, const TaskEntry &entry, const QDate &day)
{
    switch (current) {
    case TaskStatus::Waiting:
    case TaskStatus::NotToday:
    case TaskStatus::HasRun:
        return fallsOnDay(entry, day) ? TaskStatus::Waiting : TaskStatus::NotToday;
    // Statuses without a case, such as Sent or Failed, also come out unchanged.
    case TaskStatus::Completed:
    case TaskStatus::Unreadable:
        break;
    }
    return current;
}

QString minuteText(const QTime &time)
{
    return time.toString(QStringLiteral("HH:mm"));
}

bool isDueWithin(const TaskEntry &entry, const QString &firstMinute, const QString &lastMinute)
{
    // Only a well-formed "hh:mm" can be ordered as text; anything else never matches.
    const QString &t = entry.time;
    const auto digit = [&t](int i) {
        return t[i] >= u'0' && t[i] <= u'9';
    };
    // The size is tested first so that the indexing stays in range; "9:05" fails here. Hours and
    // minutes are not range-checked.
    if (t.size() != 5 || t[2] != u':' || !digit(0) || !digit(1) || !digit(3) || !digit(4))
        return false;
    return firstMinute <= t && t <= lastMinute;
}

std::optional<TaskEntry> entryAfterRun(const TaskEntry &entry)
{
    if (entry.frequency == kFrequencyOnce)
        return std::nullopt;
    TaskEntry after = entry;
    const DateParts parts = splitDate(entry.date);
    const QChar dash = u'-';
    // Wildcards go only where fallsOnDay() does not look for that frequency. With "2024-05-17",
    // daily gives "2024-05-**", monthly "2024-**-17" and yearly "****-05-17".
    if (entry.frequency == kFrequencyDaily)
        after.date = parts.year + dash + parts.month + dash + kAnyDay;
    else if (entry.frequency == kFrequencyWeekly)
        after.date = QStringLiteral("****-**-**");
    else if (entry.frequency == kFrequencyMonthly)
        after.date = parts.year + dash + kAnyDay + dash + parts.day;
    else if (entry.frequency == kFrequencyYearly)
        after.date = QStringLiteral("****-") + parts.month + dash + parts.day;
    return after;
}

} // namespace tasks
