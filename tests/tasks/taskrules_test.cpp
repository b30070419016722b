/*
 * Runs the scheduling rules over tables of cases: whether a task falls on a given day, which
 * status a row takes for that day, whether its time lies in a span of minutes, and what its entry
 * becomes after a run. One helper builds the entries, varying date, weekday, frequency and time
 * and giving the other fields it sets the same values. The tests pass in fixed days and minutes
 * and never read the clock themselves.
 */
#include "tasks/taskrules.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

using namespace tasks;

namespace {

// Checks nothing, so malformed text such as "****-**-4" or "aa:bb" reaches the rules exactly as a
// case spells it.
TaskEntry task(const char16_t *date, const char16_t *weekday, const char16_t *frequency,
               const char16_t *time = u"10:00")
{
    TaskEntry e;
    e.date = QString::fromUtf16(date);
    e.weekday = QString::fromUtf16(weekday);
    e.time = QString::fromUtf16(time);
    e.frequency = QString::fromUtf16(frequency);
    e.action = kActionMail;
    e.power = QStringLiteral("ON");
    e.number = 7;
    e.subject = QStringLiteral("s");
    return e;
}

// 2010-07-04 was a Sunday.
const QDate Sunday4July(2010, 7, 4);
// The day after the Sunday above, so a weekly Monday task falls on one of the two and not on the
// other.
const QDate Monday5July(2010, 7, 5);

// Each frequency looks at its own part of the entry: weekly at the weekday, monthly at the day
// part, yearly at month and day, once at the full date. The day part must match as two digits in
// third place, so "****-**-4" and a bare "04" both miss 4 July. An unknown frequency falls on the
// day even when date and weekday disagree with it.
TEST(DayRule, NamesTheDaysOfEachFrequency)
{
    const struct
    {
        // Printed when a case fails, since the compared booleans would not tell which row it was.
        const char *what;
        TaskEntry entry;
        QDate day;
        bool falls;
    } cases[] = {
        {"once on its date", task(u"2010-07-05", u"星期**", u"一次"), Monday5July, true},
        {"once the day before", task(u"2010-07-05", u"星期**", u"一次"), Sunday4July, false},
        {"once a year later", task(u"2010-07-05", u"星期**", u"一次"), QDate(2011, 7, 5), false},
        {"once without a date", task(u"****-**-**", u"星期**", u"一次"), Monday5July, false},
        {"daily", task(u"****-**-**", u"星期**", u"每天"), Sunday4July, true},
        {"weekly on its weekday", task(u"****-**-**", u"星期一", u"每周"), Monday5July, true},
        {"weekly a week on", task(u"****-**-**", u"星期一", u"每周"), QDate(2010, 7, 12), true},
        {"weekly on another day", task(u"****-**-**", u"星期一", u"每周"), Sunday4July, false},
        {"weekly on Sunday", task(u"****-**-**", u"星期日", u"每周"), Sunday4July, true},
        {"weekly without a weekday", task(u"****-**-**", u"星期**", u"每周"), Monday5July, false},
        {"monthly on the 4th", task(u"****-**-04", u"星期**", u"每月"), Sunday4July, true},
        {"monthly in another month", task(u"****-**-04", u"星期**", u"每月"), QDate(2010, 9, 4),
         true},
        {"monthly on the 5th", task(u"****-**-04", u"星期**", u"每月"), Monday5July, false},
        {"monthly, one-digit day", task(u"****-**-4", u"星期**", u"每月"), Sunday4July, false},
        {"monthly, no day part", task(u"04", u"星期**", u"每月"), Sunday4July, false},
        {"yearly on 4 July", task(u"****-07-04", u"星期**", u"每年"), Sunday4July, true},
        {"yearly a year on", task(u"****-07-04", u"星期**", u"每年"), QDate(2013, 7, 4), true},
        {"yearly on 4 August", task(u"****-07-04", u"星期**", u"每年"), QDate(2010, 8, 4), false},
        {"yearly on 5 July", task(u"****-07-04", u"星期**", u"每年"), Monday5July, false},
        {"unknown frequency", task(u"2001-01-01", u"星期三", u"每小时"), Sunday4July, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fallsOnDay(c.entry, c.day), c.falls) << c.what;
}

// Waiting, NotToday and HasRun are worked out again from the day alone: HasRun becomes Waiting on
// Monday and NotToday on Sunday. Completed and Unreadable stay, whatever the day says.
TEST(DayRule, JudgesPendingRowsAfreshAndLeavesOthers)
{
    const TaskEntry monday = task(u"****-**-**", u"星期一", u"每周");
    const struct
    {
        TaskStatus before;
        QDate day;
        TaskStatus after;
    } cases[] = {
        {TaskStatus::Waiting, Monday5July, TaskStatus::Waiting},
        {TaskStatus::Waiting, Sunday4July, TaskStatus::NotToday},
        {TaskStatus::NotToday, Monday5July, TaskStatus::Waiting},
        {TaskStatus::HasRun, Monday5July, TaskStatus::Waiting},
        {TaskStatus::HasRun, Sunday4July, TaskStatus::NotToday},
        {TaskStatus::Completed, Sunday4July, TaskStatus::Completed},
        {TaskStatus::Unreadable, Monday5July, TaskStatus::Unreadable},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(statusForDay(c.before, monday, c.day), c.after)
            << taskStatusText(c.before).toStdString() << " on " << c.day.day();
    }
}

// Both ends of the span count: 09:58 to 10:02 takes 09:58 and 10:02 but not 10:03. The time must
// also have the exact two-digit form. "10:00 " with its trailing space sorts between "00:00" and
// "23:59" as text, so comparing strings alone would let it through.
TEST(MinuteRule, MatchesTheTimesOfASpanOfMinutes)
{
    const struct
    {
        const char16_t *time;
        const char16_t *first;
        const char16_t *last;
        bool due;
    } cases[] = {
        {u"10:00", u"10:00", u"10:00", true},   {u"10:01", u"10:00", u"10:00", false},
        {u"09:59", u"10:00", u"10:00", false},  {u"10:00", u"09:58", u"10:02", true},
        {u"09:58", u"09:58", u"10:02", true},   {u"10:02", u"09:58", u"10:02", true},
        {u"10:03", u"09:58", u"10:02", false},  {u"00:00", u"00:00", u"23:59", true},
        {u"9:58", u"09:00", u"10:00", false},   {u"aa:bb", u"00:00", u"23:59", false},
        {u"10:00 ", u"00:00", u"23:59", false}, {u"", u"00:00", u"23:59", false},
    };
    for (const auto &c : cases) {
        // A daily task without a date, so only the time can decide the result.
        const TaskEntry e = task(u"****-**-**", u"星期**", u"每天", c.time);
        EXPECT_EQ(isDueWithin(e, QString::fromUtf16(c.first), QString::fromUtf16(c.last)), c.due)
            << e.time.toStdString() << " in " << QString::fromUtf16(c.first).toStdString();
    }
    // Seconds are cut off, not rounded, and the hour is padded to the two digits the rule above
    // expects.
    EXPECT_EQ(minuteText(QTime(8, 5, 59)), QStringLiteral("08:05"));
}

// A full date loses the part that changes between runs: 2010-07-04 becomes 2010-07-** for daily,
// 2010-**-04 for monthly and ****-07-04 for yearly, while weekly masks it all. Dates already in
// the editor's form, and those of an unknown frequency, come back unchanged.
TEST(RewriteByFrequency, GivesEachRepeatingTaskTheDateOfItsForm)
{
    const struct
    {
        const char *what;
        TaskEntry entry;
        QString dateAfter;
    } cases[] = {
        {"daily, editor's form", task(u"****-**-**", u"星期**", u"每天"),
         QStringLiteral("****-**-**")},
        {"daily, full date", task(u"2010-07-04", u"星期**", u"每天"), QStringLiteral("2010-07-**")},
        {"weekly, editor's form", task(u"****-**-**", u"星期一", u"每周"),
         QStringLiteral("****-**-**")},
        {"weekly, full date", task(u"2010-07-04", u"星期一", u"每周"),
         QStringLiteral("****-**-**")},
        {"monthly, editor's form", task(u"****-**-04", u"星期**", u"每月"),
         QStringLiteral("****-**-04")},
        {"monthly, full date", task(u"2010-07-04", u"星期**", u"每月"),
         QStringLiteral("2010-**-04")},
        {"yearly, editor's form", task(u"****-07-04", u"星期**", u"每年"),
         QStringLiteral("****-07-04")},
        {"yearly, full date", task(u"2010-07-04", u"星期**", u"每年"),
         QStringLiteral("****-07-04")},
        {"unknown frequency", task(u"2010-07-04", u"星期**", u"每小时"),
         QStringLiteral("2010-07-04")},
    };
    for (const auto &c : cases) {
        const auto after = entryAfterRun(c.entry);
        // Must stop the test here, because the result is dereferenced below and may be empty.
        ASSERT_TRUE(after) << c.what;
        // Copying the entry and replacing only its date states that a run leaves the other fields
        // alone.
        TaskEntry expected = c.entry;
        expected.date = c.dateAfter;
        EXPECT_EQ(*after, expected) << c.what;
    }
}

// The one frequency here for which the result is empty instead of a rewritten entry.
TEST(RewriteByFrequency, ATaskThatRunsOnceLeavesNoLine)
{
    EXPECT_FALSE(entryAfterRun(task(u"2010-07-04", u"星期**", u"一次")));
}

} // namespace
