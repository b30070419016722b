#pragma once

#include "taskentry.h"
#include "taskstatus.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>

namespace tasks {

enum class Frequency { Once, Daily, Workdays, Weekly, Monthly, Yearly, Other };

// When a task runs: the date, weekday, time and frequency fields of its line, read once.
// The scheduler, the day view, the editor and the rewrite after a run all ask this one
// value, so they cannot disagree about a task's days.
//
// Date parts count only in the width the editor writes them (a four-digit year, a
// two-digit month and day); anything else, wildcards included, never names a real day.
// The weekday is read in every form users and older versions wrote it ("五", "星期五",
// "周五", "5"). Workdays are Monday to Friday: public holidays and the weekend days a
// holiday swaps into workdays are not known. A frequency the program does not know falls
// on every day and is never rewritten, which is what the tick has always done with one.
class Schedule
{
public:
    static Schedule of(const TaskEntry &entry);

    Frequency frequency() const { return m_frequency; }
    // The time of day, when the time field is a well-formed "hh:mm".
    std::optional<QTime> timeOfDay() const { return m_time; }

    // Whether `day` is one of the task's days.
    bool fallsOn(const QDate &day) const;
    // Whether the task is due on `day` at a minute in [first, last], both included: the
    // scheduler's one test of whether a task runs.
    bool isDueOn(const QDate &day, const QTime &first, const QTime &last) const;
    // The first moment after `moment` at which the task is due, when there is one: a
    // once-only task whose minute has passed, or a task that falls on no day, has none.
    std::optional<QDateTime> nextRunAfter(const QDateTime &moment) const;

private:
    Frequency m_frequency = Frequency::Other;
    std::optional<int> m_year;
    std::optional<int> m_month;
    std::optional<int> m_day;
    std::optional<int> m_weekday; // QDate::dayOfWeek(): 1 Monday … 7 Sunday
    std::optional<QTime> m_time;
};

Frequency frequencyOf(const QString &text);

// The moment a day's time of day names on the local clock. A time the clock skips when
// daylight-saving time begins names the moment as far after midnight, so that it is
// still a moment, the same one every time; a time the clock shows twice names the later.
QDateTime localMoment(const QDate &day, const QTime &time);

// The weekday as QDate::dayOfWeek() numbers it, from any of "日" "天" "一" … "六", "1"–"7"
// (Monday first), with or without a "星期" or "周" prefix; nullopt for anything else.
std::optional<int> parseWeekday(QStringView text);

// The status a pending row gets when its day is judged: a row that may run (Waiting), did
// not fall on the day before (NotToday) or ran on an earlier day (HasRun) becomes Waiting
// or NotToday for `day`. Every other status (an unreadable line, a run's outcome, a mail
// that failed or may have gone) is kept.
TaskStatus statusForDay(TaskStatus current, const Schedule &schedule, const QDate &day);

// The line of a task after it has run: nullopt for a once-only task, whose line goes;
// for a repeating task its date in the form of its frequency; any other frequency keeps
// the entry as it is.
std::optional<TaskEntry> entryAfterRun(const TaskEntry &entry);

// The task editor's date and time inputs as texts: year, month, day, week (what follows
// "星期" in the weekday), hour and minute.
struct TaskTimeInputs
{
    QString year;
    QString month;
    QString day;
    QString week;
    QString hour;
    QString minute;

    friend bool operator==(const TaskTimeInputs &, const TaskTimeInputs &) = default;
};

// Blanks and control characters at either end of an input go; the rest stays as typed.
QString trimmedInput(const QString &text);

// What the editor stores for what was typed: every input trimmed; a month, day, hour or
// minute that is one byte in the files' form (one digit, say) gets a leading "0", while
// a Chinese character (two bytes) does not; an empty year becomes "****", an empty
// month, day or week "**". A week in any form parseWeekday() reads becomes the one
// character the files use ("星期五", "周五" and "5" all become "五").
TaskTimeInputs normalisedTimeInputs(const TaskTimeInputs &typed);

// Fills the date, weekday and time fields from normalised inputs.
void setTimeFields(const TaskTimeInputs &inputs, TaskEntry *entry);

// The inputs a stored task shows. The date splits at its dashes and the time at its
// colon rather than at fixed places, so a two-digit year or a month typed with a dash
// in it comes back as it was typed; the week is everything after the "星期" prefix.
TaskTimeInputs timeInputsOf(const TaskEntry &entry);

} // namespace tasks
