/*
 * Turns a day into the text a task's frequency would show for it and looks for that text anywhere
 * in the next-time text.
 */
#include "daymatch.h"

#include "taskentry.h"

namespace tasks {

bool fallsOnDay(const QString &frequency, const QString &nextTimeText, const QDate &day)
{
    // An invalid day formats as empty text, which every string contains, so a once-only task would
    // match.
    if (!day.isValid())
        return false;
    const QString month = day.toString(QStringLiteral("MM"));
    const QString dayOfMonth = day.toString(QStringLiteral("dd"));
    QString wanted;
    if (frequency == kFrequencyOnce)
        wanted = day.toString(QStringLiteral("yyyy-MM-dd"));
    else if (frequency == kFrequencyDaily)
        wanted = QStringLiteral("****-**-**");
    else if (frequency == kFrequencyWeekly)
        wanted = WeekdayName(day);
    else if (frequency == kFrequencyMonthly)
        wanted = QStringLiteral("****-**-") + dayOfMonth;
    else if (frequency == kFrequencyYearly)
        wanted = QStringLiteral("****-") + month + u'-' + dayOfMonth;
    else
        return false;
    // The asterisks are plain characters, not wildcards: for 2026-03-05 a monthly task needs
    // "****-**-05" itself.
    return nextTimeText.contains(wanted);
}

} // namespace tasks
