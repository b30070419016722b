/*
 * Checks, row by row, whether a task's frequency and next-time text fall on a given day. The rows
 * pair days that match with near misses, and reach years ahead to show that a repeating task does
 * not run out.
 */
#include "tasks/daymatch.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

using tasks::fallsOnDay;

namespace {

// 2024-01-01 was a Monday.
const QDate kMonday(2024, 1, 1);

TEST(DayMatch, SearchesTheNextTimeTextByFrequency)
{
    const struct
    {
        const char *frequency;
        const char *nextTime;
        // The clock time in the text plays no part, as only a date is passed. Near misses differ
        // in one field: day 15 against "-05", or 11-25 against "12-25". Adding 7 * 52 = 364 days
        // to the Monday gives 2024-12-30, again a Monday.
        QDate day;
        bool matches;
    } cases[] = {
        {"每天", "****-**-** 星期** 07:00", kMonday, true},
        {"每天", "****-**-** 星期** 07:00", QDate(2050, 12, 31), true},
        {"每周", "****-**-** 星期一 08:30", kMonday, true},
        {"每周", "****-**-** 星期一 08:30", kMonday.addDays(7 * 52), true},
        {"每周", "****-**-** 星期一 08:30", kMonday.addDays(1), false},
        {"每周", "****-**-** 星期日 08:30", QDate(2024, 1, 7), true},
        {"每月", "****-**-05 星期** 09:00", QDate(2024, 2, 5), true},
        {"每月", "****-**-05 星期** 09:00", QDate(2031, 11, 5), true},
        {"每月", "****-**-05 星期** 09:00", QDate(2024, 2, 15), false},
        {"每年", "****-12-25 星期** 10:00", QDate(2024, 12, 25), true},
        {"每年", "****-12-25 星期** 10:00", QDate(2049, 12, 25), true},
        {"每年", "****-12-25 星期** 10:00", QDate(2024, 11, 25), false},
        {"一次", "2010-07-04 星期** 10:35", QDate(2010, 7, 4), true},
        {"一次", "2010-07-04 星期** 10:35", QDate(2011, 7, 4), false},
        // Wildcards the frequency does not use never match.
        {"一次", "****-**-** 星期** 10:35", kMonday, false},
        {"每年", "****-**-** 星期** 10:00", QDate(2024, 12, 25), false},
        {"每月", "****-**-** 星期** 10:00", QDate(2024, 12, 5), false},
        // A frequency typed by hand matches nothing, whatever the text holds.
        {"每两周", "****-**-** 星期** 10:00", kMonday, false},
        {"", "****-**-** 星期** 10:00", kMonday, false},
    };
    for (const auto &c : cases) {
        // All rows share one expectation, so the trace tells which row failed.
        SCOPED_TRACE(std::string(c.frequency) + " " + c.nextTime + " " +
                     c.day.toString(Qt::ISODate).toStdString());
        // EXPECT rather than ASSERT, so one wrong row does not hide the rest.
        EXPECT_EQ(fallsOnDay(QString::fromUtf8(c.frequency), QString::fromUtf8(c.nextTime), c.day),
                  c.matches);
    }
}

} // namespace
