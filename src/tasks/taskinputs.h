#pragma once

#include "taskentry.h"

#include <QString>
#include <QStringList>

namespace tasks {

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
// month, day or week "**". Hour and minute get no wildcard. Nothing else is checked.
TaskTimeInputs normalisedTimeInputs(const TaskTimeInputs &typed);

// Fills the date, weekday and time fields from normalised inputs.
void setTimeFields(const TaskTimeInputs &inputs, TaskEntry *entry);

// The inputs a stored task shows. The date splits at its dashes and the time at its
// colon rather than at fixed places, so a two-digit year or a month typed with a dash
// in it comes back as it was typed; the week is everything after the "星期" prefix.
TaskTimeInputs timeInputsOf(const TaskEntry &entry);

// The lines of a multi-line text, whatever ends them; an empty text has no lines. A
// break at the very end gives an empty last line, so lines joined with "\n" come back
// the same.
QStringList textLines(const QString &text);

} // namespace tasks
