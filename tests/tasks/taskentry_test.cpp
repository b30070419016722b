/*
 * Checks the one-line text form of a task: eight fields with seven bars between them, read by
 * ParseTaskLine and written by FormatTaskLine. The two are tested as inverses, but against literal
 * lines as well, so that matching mistakes in both would still be seen. Parsing is strict about
 * the bars and the number and takes the time as it stands. WeekdayName, which turns a date into a
 * Chinese weekday name, is tested on its own at the end.
 */
#include "tasks/taskentry.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

using namespace tasks;

namespace {

// These fields repeat the literal prefix "****-**-**|星期一|08:30|每周|邮件|ON|12|" of the tests below,
// so a change here needs the same change there.
TaskEntry weekly(QString subject)
{
    return TaskEntry{QStringLiteral("****-**-**"),
                     QStringLiteral("星期一"),
                     QStringLiteral("08:30"),
                     QStringLiteral("每周"),
                     QStringLiteral("邮件"),
                     QStringLiteral("ON"),
                     12,
                     std::move(subject)};
}

TEST(TaskLine, ParsesTheEightFieldsInOrder)
{
    const auto entry =
        ParseTaskLine(QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|weekly report"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, weekly(QStringLiteral("weekly report")));
}

TEST(TaskLine, FormatThenParseGivesTheSameEntry)
{
    const QString longSubject(10000, QChar(u'长'));
    // Only the first seven bars separate fields. With the subject "a|b||c|" the line holds eleven
    // bars, and the last four are plain text. 2147483647 is the largest number that fits an int.
    const struct
    {
        const char *what;
        TaskEntry entry;
        QString line;
    } cases[] = {
        {"plain", weekly(QStringLiteral("weekly report")),
         QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|weekly report")},
        {"bars in the subject", weekly(QStringLiteral("a|b||c|")),
         QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|a|b||c|")},
        {"empty subject", weekly(QString()),
         QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|")},
        {"blanks kept", weekly(QStringLiteral("  two  blanks ")),
         QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|  two  blanks ")},
        {"10,000 characters", weekly(longSubject),
         QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|") + longSubject},
        {"one-time",
         {QStringLiteral("2010-07-04"), QStringLiteral("星期**"), QStringLiteral("10:35"),
          QStringLiteral("一次"), QStringLiteral("提醒"), QStringLiteral("OFF"), 0,
          QStringLiteral("提醒我")},
         QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|OFF|0|提醒我")},
        {"monthly wildcard",
         {QStringLiteral("****-**-04"), QStringLiteral("星期**"), QStringLiteral("23:59"),
          QStringLiteral("每月"), QStringLiteral("邮件"), QStringLiteral("ON"), 2147483647,
          QStringLiteral("m")},
         QStringLiteral("****-**-04|星期**|23:59|每月|邮件|ON|2147483647|m")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FormatTaskLine(c.entry), c.line);
        const auto parsed = ParseTaskLine(c.line);
        // An assertion that ends the test, because the next line dereferences the result and an
        // empty one must not get that far.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.entry);
    }
}

// A time field reads back as written, whether or not it is a time of day the program uses.
TEST(TaskLine, TimesAreKeptAsWritten)
{
    // The empty time leaves two bars side by side; the line still has its eight fields and parses.
    for (const QString &time :
         {QStringLiteral("00:00"), QStringLiteral("23:59"), QStringLiteral("24:00"),
          QStringLiteral("08:60"), QStringLiteral("7:05"), QStringLiteral("08:3x"),
          QStringLiteral("０８:３０"), QString()}) {
        SCOPED_TRACE(time.toStdString());
        const QString line =
            QStringLiteral("****-**-**|星期**|") + time + QStringLiteral("|每天|提醒|ON|1|喝水");
        const auto parsed = ParseTaskLine(line);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->time, time);
        EXPECT_EQ(FormatTaskLine(*parsed), line);
    }
}

TEST(TaskLine, LinesThatDoNotParse)
{
    // The number must be one or more ASCII digits and fit an int. QString::toInt alone would not
    // be enough, as it accepts a sign and surrounding blanks. 2147483648 is one more than the
    // largest int.
    const char16_t *const lines[] = {
        u"",
        u"just text",
        u"****-**-**|星期一|08:30|每周|邮件|ON",      // six bars
        u"****-**-**|星期一|08:30|每周|邮件|ON|12",   // number but no seventh bar
        u"****-**-**|星期一|08:30|每周|邮件|ON||s",   // empty number
        u"****-**-**|星期一|08:30|每周|邮件|ON|-1|s", // sign
        u"****-**-**|星期一|08:30|每周|邮件|ON|+1|s",
        u"****-**-**|星期一|08:30|每周|邮件|ON| 1|s", // blank
        u"****-**-**|星期一|08:30|每周|邮件|ON|1 |s",
        u"****-**-**|星期一|08:30|每周|邮件|ON|0x1|s",
        u"****-**-**|星期一|08:30|每周|邮件|ON|1e3|s",
        u"****-**-**|星期一|08:30|每周|邮件|ON|１２|s",       // full-width digits
        u"****-**-**|星期一|08:30|每周|邮件|ON|2147483648|s", // does not fit an int
        u"****-**-**|星期一|08:30|每周|邮件|ON|99999999999999999999|s",
    };
    for (const char16_t *line : lines) {
        SCOPED_TRACE(QString::fromUtf16(line).toStdString());
        EXPECT_FALSE(ParseTaskLine(QString::fromUtf16(line)));
    }
}

TEST(TaskLine, LeadingZerosAreStillADecimalNumber)
{
    // The zeros are lost in the int, so such a line does not come back unchanged: 7 is formatted
    // as "7".
    const auto entry = ParseTaskLine(QStringLiteral("****-**-**|星期**|08:30|每天|提醒|ON|007|s"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->number, 7);
}

TEST(TaskLine, ALineBreakInAFieldCannotSplitTheTask)
{
    const QString line = FormatTaskLine(weekly(QStringLiteral("one\r\ntwo\nthree")));
    EXPECT_FALSE(line.contains(u'\r'));
    EXPECT_FALSE(line.contains(u'\n'));
    // Each line-break character becomes one space, so "\r\n" leaves two and "\n" leaves one.
    EXPECT_EQ(ParseTaskLine(line)->subject, QStringLiteral("one  two three"));
}

TEST(WeekdayName, NamesEveryDayOfAWeek)
{
    // 4 July 2010 was a Sunday.
    const char16_t *const names[] = {u"星期日", u"星期一", u"星期二", u"星期三",
                                     u"星期四", u"星期五", u"星期六"};
    for (int i = 0; i < 7; ++i) {
        // The table starts with Sunday, i = 0, and ends on 10 July, i = 6. Qt's own dayOfWeek()
        // counts differently, from Monday = 1 to Sunday = 7.
        const QDate date(2010, 7, 4 + i);
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(WeekdayName(date), QString::fromUtf16(names[i]));
    }
    // A leap day in a century year: 2000 has one because it divides by 400.
    EXPECT_EQ(WeekdayName(QDate(2000, 2, 29)), QStringLiteral("星期二"));
    // A default QDate is invalid and gives an empty name instead of some weekday.
    EXPECT_EQ(WeekdayName(QDate()), QString());
}

} // namespace
