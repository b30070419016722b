// The words for the day of a run in a task's subject and text.
#include "tasks/placeholders.h"

#include <gtest/gtest.h>

using tasks::expandPlaceholders;

namespace {

// Each row passes its due time in, so the expected text is fixed whatever day the test runs.
TEST(Placeholders, NameTheMinuteTheRunWasDue)
{
    // 2010-07-09 was a Friday, 2010-07-11 a Sunday.
    const QDateTime friday(QDate(2010, 7, 9), QTime(8, 5));
    // Qt numbers Sunday as day 7, not 0, so this date checks the end of the weekday names.
    const QDateTime sunday(QDate(2010, 7, 11), QTime(23, 59));
    const struct
    {
        const char *what;
        QString text;
        QDateTime due;
        // Compared exactly: "{{日期}}" loses only its inner braces, while "{日期 }" keeps its space
        // and stays unexpanded.
        QString expanded;
    } cases[] = {
        {"date", QStringLiteral("周报 {日期}"), friday, QStringLiteral("周报 2010-07-09")},
        {"time", QStringLiteral("{时间}开会"), friday, QStringLiteral("08:05开会")},
        {"weekday", QStringLiteral("{星期}"), friday, QStringLiteral("星期五")},
        {"Sunday", QStringLiteral("{星期} {时间}"), sunday, QStringLiteral("星期日 23:59")},
        {"each of several", QStringLiteral("{日期}/{日期}"), friday,
         QStringLiteral("2010-07-09/2010-07-09")},
        {"other words stay", QStringLiteral("{项目} {date} {日期 }"), friday,
         QStringLiteral("{项目} {date} {日期 }")},
        {"unclosed", QStringLiteral("{日期"), friday, QStringLiteral("{日期")},
        {"in braces of its own", QStringLiteral("{{日期}}"), friday,
         QStringLiteral("{2010-07-09}")},
        {"no braces", QStringLiteral("周报"), friday, QStringLiteral("周报")},
        {"empty", QString(), friday, QString()},
    };
    // EXPECT_EQ lets later rows run after a mismatch, and `what` names the row that failed.
    for (const auto &c : cases)
        EXPECT_EQ(expandPlaceholders(c.text, c.due), c.expanded) << c.what;
    // The list overload must keep an empty line as an entry, so two lines in give two out.
    EXPECT_EQ(expandPlaceholders(QStringList{QStringLiteral("{日期}"), QString()}, friday),
              (QStringList{QStringLiteral("2010-07-09"), QString()}));
}

} // namespace
