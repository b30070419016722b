#include "daymatch.h"

#include "taskentry.h"

namespace tasks {

bool fallsOnDay(const QString &frequency, const QString &nextTimeText, const QDate &day)
{
    if (!day.isValid())
        return false;
    const QString month = day.toString(QStringLiteral("MM"));
    const QString dayOfMonth = day.toString(QStringLiteral("dd"));
    QString wanted;
    if (frequency == QStringLiteral("一次"))
        wanted = day.toString(QStringLiteral("yyyy-MM-dd"));
    else if (frequency == QStringLiteral("每天"))
        wanted = QStringLiteral("****-**-**");
    else if (frequency == QStringLiteral("每周"))
        wanted = WeekdayName(day);
    else if (frequency == QStringLiteral("每月"))
        wanted = QStringLiteral("****-**-") + dayOfMonth;
    else if (frequency == QStringLiteral("每年"))
        wanted = QStringLiteral("****-") + month + u'-' + dayOfMonth;
    else
        return false;
    return nextTimeText.contains(wanted);
}

} // namespace tasks
