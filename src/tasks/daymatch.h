#pragma once

#include <QDate>
#include <QString>

namespace tasks {

// Whether a pending task falls on `day`, judged the way the day view searches: a plain
// text search in the row's next-time text (date + " " + weekday + " " + time) for what
// the row's frequency makes of the day. A once-only task looks for its full date, a
// weekly one for the day's weekday name, a monthly one for "****-**-dd", a yearly one
// for "****-mm-dd"; a daily one for "****-**-**". Any other frequency never matches.
bool fallsOnDay(const QString &frequency, const QString &nextTimeText, const QDate &day);

} // namespace tasks
