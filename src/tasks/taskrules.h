#pragma once

#include "taskentry.h"
#include "taskstatus.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <optional>

namespace tasks {

// The day rule: whether `day` is one of the task's days. Exact text comparisons, so a
// wildcard ("****", "**") never names a real day; a frequency the program does not know
// falls on every day.
bool fallsOnDay(const TaskEntry &entry, const QDate &day);

// The status a pending row gets when its day is judged: a row that may run (Waiting), did
// not fall on the day before (NotToday) or ran on an earlier day (HasRun) becomes Waiting
// or NotToday for `day`. Unreadable and completed rows keep theirs.
TaskStatus statusForDay(TaskStatus current, const TaskEntry &entry, const QDate &day);

// The minute rule's text for a minute: "hh:mm", 24-hour, two digits each.
QString minuteText(const QTime &time);

// The minute rule over a span of one day's minutes, both ends included, in minuteText()
// form: whether the task's time of day lies in it.
bool isDueWithin(const TaskEntry &entry, const QString &firstMinute, const QString &lastMinute);

// The line of a task after it has run: nullopt for a once-only task, whose line goes;
// for a repeating task its date in the form of its frequency; any other frequency keeps
// the entry as it is.
std::optional<TaskEntry> entryAfterRun(const TaskEntry &entry);

} // namespace tasks
