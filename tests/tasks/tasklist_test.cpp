/*
 * Exercises the task list as a Qt item model in which row i stands for line i of the task file.
 * Lines come in as text with a wanted status; the model shows five columns and hands the same text
 * back through lines(). A line that does not parse keeps its row and its text but is held at the
 * status Unreadable. The tests read cells through data(), as a view would, and watch the model's
 * signals while rows change.
 */
#include "tasks/tasklist.h"

#include "support/testfiles.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tasks;

namespace {

// The eighth bar belongs to the subject, so the first column must show "周报|附件" whole.
const QString kWeekly = QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|周报|附件");
const QString kOnce = QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|OFF|3|开会");
// Well formed except for the number: "x3" is not all digits, so the line does not parse.
const QString kBroken = QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|OFF|x3|坏行");

// Loops to columnCount(), so a column too many or too few also fails the comparison.
QStringList rowTexts(const TaskList &list, int row)
{
    QStringList texts;
    for (int column = 0; column < list.columnCount(); ++column)
        texts << list.data(list.index(row, column)).toString();
    return texts;
}

TEST(TaskList, RowsShowSubjectStatusFrequencyActionAndNextTime)
{
    TaskList list;
    // The tester follows the model's signals and checks its consistency after changes, so it has
    // to exist before the first line goes in. Fatal stops the program at the first broken rule.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The result is the number of lines that did not parse.
    EXPECT_EQ(list.setLines({kWeekly, kBroken, kOnce}, TaskStatus::Waiting), 1);

    ASSERT_EQ(list.rowCount(), 3);
    EXPECT_EQ(rowTexts(list, 0),
              (QStringList{QStringLiteral("周报|附件"), QStringLiteral("等待执行"),
                           QStringLiteral("每周"), QStringLiteral("邮件"),
                           QStringLiteral("****-**-** 星期一 08:30")}));
    // An unreadable line shows itself, so the user can see what it is.
    EXPECT_EQ(rowTexts(list, 1),
              (QStringList{kBroken, QStringLiteral("无法识别"), QString(), QString(), QString()}));
    EXPECT_EQ(rowTexts(list, 2), (QStringList{QStringLiteral("开会"), QStringLiteral("等待执行"),
                                              QStringLiteral("一次"), QStringLiteral("提醒"),
                                              QStringLiteral("2010-07-04 星期** 10:35")}));
    // The broken line comes back as it was and in its place, so writing the list out would not
    // lose it.
    EXPECT_EQ(list.lines(), (QStringList{kWeekly, kBroken, kOnce}));
    EXPECT_EQ(list.unreadableCount(), 1);
    EXPECT_FALSE(list.entry(1));
    EXPECT_EQ(list.entry(2)->number, 3);
}

TEST(TaskList, HeadersAreTheFiveColumnCaptions)
{
    TaskList list;
    QStringList headers;
    for (int column = 0; column < list.columnCount(); ++column)
        headers << list.headerData(column, Qt::Horizontal).toString();
    // The last caption starts with a blank, and the comparison is exact.
    EXPECT_EQ(headers, (QStringList{QStringLiteral("定时主题"), QStringLiteral("定时状态"),
                                    QStringLiteral("频率"), QStringLiteral("动作"),
                                    QStringLiteral(" 下次时间")}));
}

TEST(TaskList, EveryStatusHasItsText)
{
    const struct
    {
        TaskStatus status;
        const char16_t *text;
    } cases[] = {
        {TaskStatus::Waiting, u"等待执行"},    {TaskStatus::NotToday, u"本日无效"},
        {TaskStatus::HasRun, u"已经执行"},     {TaskStatus::Completed, u"已经完成"},
        {TaskStatus::Unreadable, u"无法识别"},
    };
    TaskList list;
    list.append(kOnce, TaskStatus::Waiting);
    for (const auto &c : cases) {
        EXPECT_EQ(taskStatusText(c.status), QString::fromUtf16(c.text));
        // Only the text is checked for this one; it is the status of a line that does not parse,
        // and kOnce does.
        if (c.status == TaskStatus::Unreadable)
            continue;
        list.setStatus(0, c.status);
        EXPECT_EQ(list.data(list.index(0, TaskList::StatusColumn)).toString(),
                  QString::fromUtf16(c.text));
    }
}

TEST(TaskList, EditsKeepRowIAsLineI)
{
    TaskList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.append(kOnce, TaskStatus::Waiting);
    // Inserting at 0 pushes kOnce to row 1, and kBroken then lands in row 2.
    list.insert(0, kWeekly, TaskStatus::NotToday);
    list.append(kBroken, TaskStatus::Waiting);
    EXPECT_EQ(list.lines(), (QStringList{kWeekly, kOnce, kBroken}));
    EXPECT_EQ(list.status(0), TaskStatus::NotToday);
    // Waiting was asked for, but the line does not parse and that decides.
    EXPECT_EQ(list.status(2), TaskStatus::Unreadable);

    // Created after the inserts, so it counts replace() alone: line and status change under a
    // single signal.
    QSignalSpy changed(&list, &TaskList::dataChanged);
    const QString rewritten = QStringLiteral("****-**-**|星期二|09:00|每周|邮件|ON|12|周报");
    list.replace(0, rewritten, TaskStatus::HasRun);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list.line(0), rewritten);
    EXPECT_EQ(list.status(0), TaskStatus::HasRun);

    // The search must follow the shifted rows, and "x3" in row 2 must not be taken for 3.
    EXPECT_EQ(list.rowOfNumber(3), 1);
    EXPECT_EQ(list.rowOfNumber(12), 0);
    EXPECT_EQ(list.rowOfNumber(99), -1);

    list.remove(1);
    EXPECT_EQ(list.lines(), (QStringList{rewritten, kBroken}));
    EXPECT_EQ(list.rowOfNumber(3), -1);
    list.clear();
    EXPECT_EQ(list.count(), 0);
}

TEST(TaskList, AnUnreadableRowNeverBecomesRunnable)
{
    TaskList list;
    // The three ways to give a row a status, append, setStatus and setLines, are tried in turn.
    list.append(kBroken, TaskStatus::Waiting);
    list.setStatus(0, TaskStatus::Waiting);
    EXPECT_EQ(list.status(0), TaskStatus::Unreadable);
    list.setLines({kBroken}, TaskStatus::Completed);
    EXPECT_EQ(list.status(0), TaskStatus::Unreadable);
}

TEST(TaskList, SetLinesIsOneReset)
{
    TaskList list;
    QSignalSpy reset(&list, &TaskList::modelReset);
    QSignalSpy inserted(&list, &TaskList::rowsInserted);
    QStringList lines;
    for (int i = 0; i < 1000; ++i)
        lines << kOnce;
    // The same line a thousand times over: repeats are kept as rows of their own, and a view hears
    // of one reset instead of a thousand inserts.
    list.setLines(lines, TaskStatus::Waiting);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(list.count(), 1000);
}

} // namespace
