/*
 * Pins down the rules that turn a task's stored text fields into days, minutes and a next run, and
 * the text rules for what a user types in the date and time boxes. Most tests build an entry from
 * literal strings, turn it into a schedule and ask that schedule about fixed dates in July 2010,
 * so no result depends on the real clock. Tables of cases hold the input and the expected answer,
 * and a label or the input itself is printed when one fails. The typed parts are checked in two
 * stages: first tidied, then joined into the entry's fields and split again without loss.
 */
#include "tasks/schedule.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

using namespace tasks;

namespace {

// Builds an entry from the four fields the rules read. The strings are UTF-16 literals so the
// Chinese weekday and frequency words arrive unchanged. The time defaults to 10:00 for tests that
// look at days alone.
TaskEntry task(const char16_t *date, const char16_t *weekday, const char16_t *frequency,
               const char16_t *time = u"10:00")
{
    TaskEntry e;
    e.date = QString::fromUtf16(date);
    e.weekday = QString::fromUtf16(weekday);
    e.time = QString::fromUtf16(time);
    e.frequency = QString::fromUtf16(frequency);
    // The remaining fields get fixed, non-empty values. No rule tested here depends on them, but
    // the rewrite test compares whole entries, so a rewrite that disturbed one of them would show
    // up.
    e.action = kActionMail;
    e.power = QStringLiteral("ON");
    e.number = 7;
    e.subject = QStringLiteral("s");
    return e;
}

// 2010-07-04 was a Sunday.
const QDate Sunday4July(2010, 7, 4);
// The day after Sunday4July, so the pair straddles the boundary between a weekend and a workday,
// and between the 4th and the 5th for monthly and yearly tasks.
const QDate Monday5July(2010, 7, 5);

// Each frequency reads its own part of the entry: once needs the full date, weekly the weekday,
// monthly the day part, yearly month and day. A part that is needed but left as a wildcard matches
// no day. Day parts are compared in two-digit form, so "****-**-4" misses the 4th. An unknown
// frequency counts as daily and ignores both its 2001 date and its Wednesday. 31 February must not
// roll over: three days past the 28th would be 3 March, the day that case tries.
TEST(DayRule, NamesTheDaysOfEachFrequency)
{
    const struct
    {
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
        {"workdays on Monday", task(u"****-**-**", u"星期**", u"工作日"), Monday5July, true},
        {"workdays on Friday", task(u"****-**-**", u"星期**", u"工作日"), QDate(2010, 7, 9), true},
        {"workdays on Saturday", task(u"****-**-**", u"星期**", u"工作日"), QDate(2010, 7, 10),
         false},
        {"workdays on Sunday", task(u"****-**-**", u"星期**", u"工作日"), Sunday4July, false},
        // No holiday calendar: 1 October is a workday like any Friday.
        {"workdays on a public holiday", task(u"****-**-**", u"星期**", u"工作日"),
         QDate(2010, 10, 1), true},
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
        // Weekdays in the forms older versions and hand edits left in files.
        {"weekly, typed with its prefix", task(u"****-**-**", u"星期星期日", u"每周"), Sunday4July,
         true},
        {"weekly, as a digit", task(u"****-**-**", u"星期1", u"每周"), Monday5July, true},
        {"weekly, 7 is Sunday", task(u"****-**-**", u"星期7", u"每周"), Sunday4July, true},
        {"weekly, 周 form", task(u"****-**-**", u"星期周一", u"每周"), Monday5July, true},
        {"weekly, 天 is Sunday", task(u"****-**-**", u"星期天", u"每周"), Sunday4July, true},
        {"weekly, 0 is no day", task(u"****-**-**", u"星期0", u"每周"), Sunday4July, false},
        {"weekly, two days", task(u"****-**-**", u"星期一二", u"每周"), Monday5July, false},
        {"once on 31 February", task(u"2010-02-31", u"星期**", u"一次"), QDate(2010, 3, 3), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Schedule::of(c.entry).fallsOn(c.day), c.falls) << c.what;
}

// Waiting, NotToday and HasRun are replaced by what the day alone says, while Completed and
// Unreadable pass through unchanged. HasRun on a Monday becomes Waiting again, so judging a row a
// second time on the day it ran loses the mark that it has run.
TEST(DayRule, JudgesPendingRowsAfreshAndLeavesOthers)
{
    // One weekly Monday task serves all the cases, so the outcome varies with the earlier status
    // and the day alone.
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
        EXPECT_EQ(statusForDay(c.before, Schedule::of(monday), c.day), c.after)
            << taskStatusText(c.before).toStdString() << " on " << c.day.day();
    }
}

// Both ends of the span count: for 09:58 to 10:02, the times 09:58 and 10:02 are due and 10:03 is
// not. A time must be exactly two digits, a colon and two digits within range. "9:58" is therefore
// not due between 09:00 and 10:00, and "10:00 " with a trailing blank is not due even in a span
// that covers the whole day.
TEST(MinuteRule, MatchesTheTimesOfASpanOfMinutesOnTheTasksDays)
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
        {u"24:00", u"00:00", u"23:59", false},  {u"10:60", u"00:00", u"23:59", false},
    };
    for (const auto &c : cases) {
        // The bounds are parsed here with a strict two-digit format, so the table must write them
        // zero-padded; otherwise QTime would be invalid and the case would test nothing useful.
        // The task's own time stays text, because reading it is part of the test.
        const QTime first = QTime::fromString(QString::fromUtf16(c.first), QStringLiteral("HH:mm"));
        const QTime last = QTime::fromString(QString::fromUtf16(c.last), QStringLiteral("HH:mm"));
        // A daily task is due on any day; a weekly Monday task only on a Monday.
        const TaskEntry daily = task(u"****-**-**", u"星期**", u"每天", c.time);
        const TaskEntry monday = task(u"****-**-**", u"星期一", u"每周", c.time);
        EXPECT_EQ(Schedule::of(daily).isDueOn(Sunday4July, first, last), c.due)
            << daily.time.toStdString() << " in " << QString::fromUtf16(c.first).toStdString();
        EXPECT_EQ(Schedule::of(monday).isDueOn(Monday5July, first, last), c.due);
        // Expected false for each row, including those whose minute matches: a matching time does
        // not make up for the wrong day.
        EXPECT_FALSE(Schedule::of(monday).isDueOn(Sunday4July, first, last));
    }
}

// After a run the date keeps the parts its frequency needs and puts wildcards elsewhere. From
// 2010-07-04, daily gives 2010-07-**, weekly ****-**-**, monthly 2010-**-04 and yearly ****-07-04.
// A date already in the editor's form comes out the same, so repeated runs do not wear it down. An
// unknown frequency leaves the date alone.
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
        {"workdays, editor's form", task(u"****-**-**", u"星期**", u"工作日"),
         QStringLiteral("****-**-**")},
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
        // Has to be an ASSERT, since the optional is dereferenced below and an empty one would be
        // undefined behaviour.
        ASSERT_TRUE(after) << c.what;
        // Starts from a copy of the input and changes the date alone, so the comparison also
        // proves that the other fields survive the rewrite.
        TaskEntry expected = c.entry;
        expected.date = c.dateAfter;
        EXPECT_EQ(*after, expected) << c.what;
    }
}

TEST(RewriteByFrequency, ATaskThatRunsOnceLeavesNoLine)
{
    // An empty optional is the signal that the task has no line to keep in the list.
    EXPECT_FALSE(entryAfterRun(task(u"2010-07-04", u"星期**", u"一次")));
}

} // namespace

namespace {

// Prefixes such as 星期 and 周 are dropped, even when doubled as in 星期星期五, and exactly one day must
// remain. A bare prefix, two days (五六), digits outside 1 to 7, a full-width digit and English
// names give no day. 日, 天 and 7 all mean Sunday.
TEST(Weekday, EveryFormUsersTypeNamesOneDay)
{
    const struct
    {
        const char16_t *text;
        // Monday is 1 and Sunday 7. A {} in the table is an empty optional, not day 0.
        std::optional<int> day; // QDate::dayOfWeek()
    } cases[] = {
        {u"一", 1},       {u"六", 6},    {u"日", 7},      {u"天", 7},   {u"1", 1},
        {u"5", 5},        {u"7", 7},     {u"星期五", 5},  {u"周五", 5}, {u"星期星期五", 5},
        {u"星期周日", 7}, {u"", {}},     {u"**", {}},     {u"0", {}},   {u"8", {}},
        {u"五六", {}},    {u"星期", {}}, {u"Friday", {}}, {u"５", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseWeekday(QString::fromUtf16(c.text)), c.day)
            << QString::fromUtf16(c.text).toStdString();
}

// After Friday's run the next is Monday's, across the weekend; a workday task is due only
// on Monday to Friday.
TEST(NextRun, AWorkdayTaskSkipsTheWeekend)
{
    const Schedule workdays = Schedule::of(task(u"****-**-**", u"星期**", u"工作日", u"09:00"));
    const QDate friday(2010, 7, 9);
    // At 08:00 the same day's 09:00 is still ahead, so the search has to begin with today.
    EXPECT_EQ(workdays.nextRunAfter(QDateTime(friday, QTime(8, 0))),
              QDateTime(friday, QTime(9, 0)));
    // At exactly 09:00 that run no longer counts as next, because the result must be later than
    // the moment given. Saturday the 10th and Sunday the 11th are passed over, which leaves Monday
    // the 12th.
    EXPECT_EQ(workdays.nextRunAfter(QDateTime(friday, QTime(9, 0))),
              QDateTime(QDate(2010, 7, 12), QTime(9, 0)));
    EXPECT_TRUE(workdays.isDueOn(friday, QTime(8, 59), QTime(9, 0)));
    // The span covers the whole Saturday, so the day is what rules the task out, not the minute.
    EXPECT_FALSE(workdays.isDueOn(friday.addDays(1), QTime(0, 0), QTime(23, 59)));
    EXPECT_EQ(frequencyOf(QStringLiteral("工作日")), Frequency::Workdays);
}

// The result is strictly later than the moment given: 10:01 today is found at 10:00, but 10:00
// itself is not. The search must reach well past a year, as 29 February asked for in July 2010 is
// first met in 2012, and it must also end with no result for 30 February. Unreadable times and
// missing weekdays give no result either.
TEST(NextRun, IsTheFirstDueMinuteAfterTheMoment)
{
    // Sunday 4 July 2010, 10:00.
    const QDateTime now(Sunday4July, QTime(10, 0));
    const auto at = [](int y, int m, int d, int h, int min) {
        return QDateTime(QDate(y, m, d), QTime(h, min));
    };
    const struct
    {
        const char *what;
        TaskEntry entry;
        // Empty where the task has no run ahead, whether its moment has passed or its fields name
        // none.
        std::optional<QDateTime> next;
    } cases[] = {
        {"once, later today", task(u"2010-07-04", u"星期**", u"一次", u"10:01"),
         at(2010, 7, 4, 10, 1)},
        {"once, this very minute has begun", task(u"2010-07-04", u"星期**", u"一次", u"10:00"),
         std::nullopt},
        {"once, next year", task(u"2011-01-02", u"星期**", u"一次", u"08:00"),
         at(2011, 1, 2, 8, 0)},
        {"once, wildcard date", task(u"****-**-**", u"星期**", u"一次", u"11:00"), std::nullopt},
        {"daily, later today", task(u"****-**-**", u"星期**", u"每天", u"23:59"),
         at(2010, 7, 4, 23, 59)},
        {"daily, passed today", task(u"****-**-**", u"星期**", u"每天", u"09:00"),
         at(2010, 7, 5, 9, 0)},
        {"workdays, from a Sunday", task(u"****-**-**", u"星期**", u"工作日", u"09:00"),
         at(2010, 7, 5, 9, 0)},
        {"weekly, Monday", task(u"****-**-**", u"星期一", u"每周", u"08:30"),
         at(2010, 7, 5, 8, 30)},
        {"weekly, today passed", task(u"****-**-**", u"星期日", u"每周", u"09:00"),
         at(2010, 7, 11, 9, 0)},
        {"weekly, no weekday", task(u"****-**-**", u"星期**", u"每周", u"09:00"), std::nullopt},
        {"monthly, the 31st skips short months", task(u"****-**-31", u"星期**", u"每月", u"09:00"),
         at(2010, 7, 31, 9, 0)},
        {"monthly, the 4th passed", task(u"****-**-04", u"星期**", u"每月", u"09:00"),
         at(2010, 8, 4, 9, 0)},
        {"yearly, 29 February", task(u"****-02-29", u"星期**", u"每年", u"09:00"),
         at(2012, 2, 29, 9, 0)},
        {"yearly, 30 February never", task(u"****-02-30", u"星期**", u"每年", u"09:00"),
         std::nullopt},
        {"bad time", task(u"****-**-**", u"星期**", u"每天", u"9:00"), std::nullopt},
        {"unknown frequency runs daily", task(u"2001-01-01", u"星期三", u"每小时", u"11:00"),
         at(2010, 7, 4, 11, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Schedule::of(c.entry).nextRunAfter(now), c.next);
        // The next run always falls on one of the task's days.
        if (c.next) {
            EXPECT_TRUE(Schedule::of(c.entry).fallsOn(c.next->date()));
        }
    }
}

} // namespace

namespace tasks {
void PrintTo(const TaskTimeInputs &i, std::ostream *out)
{
    *out
        << (QStringList{i.year, i.month, i.day, i.week, i.hour, i.minute}.join(u'/')).toStdString();
}
} // namespace tasks

namespace {

TaskTimeInputs inputs(const char *year, const char *month, const char *day, const char *week,
                      const char *hour, const char *minute)
{
    // The braces fill the struct by position and all six parts are strings, so a changed order of
    // its fields would still compile and silently swap values.
    return {QString::fromUtf8(year), QString::fromUtf8(month), QString::fromUtf8(day),
            QString::fromUtf8(week), QString::fromUtf8(hour),  QString::fromUtf8(minute)};
}

// Blanks, the full-width one included, go first; then a single ASCII character in month, day, hour
// or minute gets a leading 0, which turns even "x" into "0x". The year and single Chinese
// characters are not padded. Empty date and week parts become wildcards, while an empty hour or
// minute stays empty. A recognised weekday is reduced to its one character, so 周天 becomes 日.
// Nothing is rejected here: month 13 is stored as typed.
TEST(TaskInputs, TrimPadAndWildcards)
{
    const struct
    {
        const char *what;
        TaskTimeInputs typed;
        TaskTimeInputs stored;
    } cases[] = {
        {"single digits get a 0", inputs("2010", "7", "4", "", "9", "5"),
         inputs("2010", "07", "04", "**", "09", "05")},
        {"the year is never padded", inputs("10", "12", "31", "", "23", "59"),
         inputs("10", "12", "31", "**", "23", "59")},
        {"blanks go before padding", inputs(" 2010 ", " 7", "4\t", "", " 9 ", "\r5\n"),
         inputs("2010", "07", "04", "**", "09", "05")},
        {"a full-width blank is a blank too", inputs("\u30002010", "7\u3000", "4", "", "9", "5"),
         inputs("2010", "07", "04", "**", "09", "05")},
        {"empty parts become wildcards", inputs("", "", "", "", "", ""),
         inputs("****", "**", "**", "**", "", "")},
        {"blank-only parts are empty", inputs("  ", " ", " ", " ", " ", " "),
         inputs("****", "**", "**", "**", "", "")},
        {"a Chinese character is two bytes", inputs("", "七", "四", "一", "九", "五"),
         inputs("****", "七", "四", "一", "九", "五")},
        {"other ASCII is padded too", inputs("", "x", "", "", "", ""),
         inputs("****", "0x", "**", "**", "", "")},
        {"out of range is stored as typed", inputs("2010", "13", "32", "", "25", "61"),
         inputs("2010", "13", "32", "**", "25", "61")},
        {"the week loses a typed prefix", inputs("", "", "", "星期一", "8", "30"),
         inputs("****", "**", "**", "一", "08", "30")},
        {"a weekday digit becomes its character", inputs("", "", "", " 3 ", "8", "30"),
         inputs("****", "**", "**", "三", "08", "30")},
        {"周 and 天 are read too", inputs("", "", "", "周天", "8", "30"),
         inputs("****", "**", "**", "日", "08", "30")},
        {"an unknown week is kept as typed", inputs("", "", "", "八", "8", "30"),
         inputs("****", "**", "**", "八", "08", "30")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(normalisedTimeInputs(c.typed), c.stored);
    }
}

// Joins the parts into the entry's date, weekday and time, then splits those back and expects the
// same parts. In "2010-1-2-04" the month itself holds a hyphen, so the year has to end at the
// first hyphen and the day begin after the last, leaving "1-2" between them. The 星期 prefix is
// added on the way in and removed on the way back, and an empty hour survives as ":05".
TEST(TaskInputs, FieldsAndBackAgain)
{
    const struct
    {
        TaskTimeInputs inputs;
        const char *date;
        const char *weekday;
        const char *time;
    } cases[] = {
        {inputs("2010", "07", "04", "**", "10", "35"), "2010-07-04", "星期**", "10:35"},
        {inputs("****", "**", "**", "一", "08", "30"), "****-**-**", "星期一", "08:30"},
        {inputs("****", "**", "05", "**", "09", "00"), "****-**-05", "星期**", "09:00"},
        {inputs("****", "12", "25", "**", "", "05"), "****-12-25", "星期**", ":05"},
        {inputs("10", "07", "04", "一", "08", "30"), "10-07-04", "星期一", "08:30"},
        {inputs("2010", "七", "04", "**", "10", "35"), "2010-七-04", "星期**", "10:35"},
        {inputs("2010", "1-2", "04", "**", "10", "35"), "2010-1-2-04", "星期**", "10:35"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        // A fresh entry for each case, so no field can carry over from the case before.
        TaskEntry entry;
        setTimeFields(c.inputs, &entry);
        EXPECT_EQ(entry.date, QString::fromUtf8(c.date));
        EXPECT_EQ(entry.weekday, QString::fromUtf8(c.weekday));
        EXPECT_EQ(entry.time, QString::fromUtf8(c.time));
        EXPECT_EQ(timeInputsOf(entry), c.inputs);
    }
}

} // namespace
