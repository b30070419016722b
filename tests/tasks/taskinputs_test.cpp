/*
 * Follows the date and time boxes of a task on their way to storage and back. normalisedTimeInputs
 * trims, pads and fills in wildcards; setTimeFields joins the six parts into the date, weekday and
 * time of a TaskEntry; timeInputsOf takes them apart again. The last test covers textLines, which
 * cuts a text into lines.
 */
#include "tasks/taskinputs.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

namespace tasks {
void PrintTo(const TaskTimeInputs &i, std::ostream *out)
{
    *out
        << (QStringList{i.year, i.month, i.day, i.week, i.hour, i.minute}.join(u'/')).toStdString();
}
} // namespace tasks

using namespace tasks;

namespace {

// All six parameters have the same type, so swapped arguments still compile; the order is that of
// the struct.
TaskTimeInputs inputs(const char *year, const char *month, const char *day, const char *week,
                      const char *hour, const char *minute)
{
    return {QString::fromUtf8(year), QString::fromUtf8(month), QString::fromUtf8(day),
            QString::fromUtf8(week), QString::fromUtf8(hour),  QString::fromUtf8(minute)};
}

TEST(TaskInputs, TrimPadAndWildcards)
{
    // Empty date parts and week become wildcards, while an empty hour or minute stays empty.
    // Padding goes by bytes, not characters: "7" is one byte and becomes "07", "七" counts as two
    // and is left alone.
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
        {"the week is taken as typed", inputs("", "", "", "星期一", "8", "30"),
         inputs("****", "**", "**", "星期一", "08", "30")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(normalisedTimeInputs(c.typed), c.stored);
    }
}

TEST(TaskInputs, FieldsAndBackAgain)
{
    // The month "1-2" gives the date "2010-1-2-04", which must come back as 2010, 1-2 and 04.
    // Cutting at every hyphen would give four parts, and fixed positions would fail for the year
    // "10".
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
        {inputs("10", "07", "04", "星期一", "08", "30"), "10-07-04", "星期星期一", "08:30"},
        {inputs("2010", "七", "04", "**", "10", "35"), "2010-七-04", "星期**", "10:35"},
        {inputs("2010", "1-2", "04", "**", "10", "35"), "2010-1-2-04", "星期**", "10:35"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        // A new entry for each case, so no field can be left over from the one before.
        TaskEntry entry;
        setTimeFields(c.inputs, &entry);
        EXPECT_EQ(entry.date, QString::fromUtf8(c.date));
        EXPECT_EQ(entry.weekday, QString::fromUtf8(c.weekday));
        EXPECT_EQ(entry.time, QString::fromUtf8(c.time));
        EXPECT_EQ(timeInputsOf(entry), c.inputs);
    }
}

TEST(TaskInputs, TextLinesKeepEveryLine)
{
    EXPECT_EQ(textLines(QString()), QStringList());
    EXPECT_EQ(textLines(QStringLiteral("a")), QStringList{QStringLiteral("a")});
    EXPECT_EQ(textLines(QStringLiteral("a\r\nb\rc\nd")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                           QStringLiteral("d")}));
    // Line ends separate lines here, so two of them after "a" give two empty lines. This differs
    // from the detail file, where the final line end adds nothing.
    EXPECT_EQ(textLines(QStringLiteral("a\n\n")),
              (QStringList{QStringLiteral("a"), QString(), QString()}));
}

} // namespace
