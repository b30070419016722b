#pragma once

#include "tasks/schedule.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace forms {

// The inputs of the task editor that a check can find fault with.
enum class TaskField { Frequency, Year, Month, Day, Week, Hour, Minute, Recipient, Cc };

// What is wrong with one input: which one, and a sentence that names it and says what
// it must hold.
struct InputProblem
{
    TaskField field;
    QString text;
};

// Whether the stored form of the date and time inputs (after normalisedTimeInputs()) can
// ever run with `frequency`: a frequency from the editor's list, the inputs that frequency
// uses filled with numbers in range (a day the month has, a weekday in one of the forms
// the schedule reads), and an hour and minute. Wildcards are fine only in inputs the
// frequency does not use. The first problem in the order of the inputs, or nullopt.
std::optional<InputProblem> checkTimeInputs(const tasks::TaskTimeInputs &stored,
                                            const QString &frequency);

// A mail task's addresses: a recipient is required, copy addresses are optional; either
// field may hold several, each a plain mailbox, at most mail::kMostAddresses together.
std::optional<InputProblem> checkMailAddresses(const QString &recipient, const QString &cc);

// For a once-only task: whether its minute lies before the minute of `now`, so that it
// would never run. The current minute itself still counts as to come.
bool isInThePast(const tasks::TaskTimeInputs &stored, const QDateTime &now);

} // namespace forms
