#include "app/tasklistmodel.h"

#include "support/fakeclock.h"
#include "support/hostpath.h"
#include "support/recordedrun.h"

#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/taskbook.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tasks;

namespace {

const QString kWeekly = QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|周报|附件");
const QString kOnce = QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|OFF|3|开会");
const QDateTime kOnceDue(QDate(2010, 7, 4), QTime(10, 35));
const QString kBroken = QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|OFF|x3|坏行");

QStringList rowTexts(const TaskListModel &model, int row)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.data(model.index(row, column)).toString();
    return texts;
}

// A task book over a temporary folder holding `pending` as its list.
class BookModel : public ::testing::Test
{
protected:
    void load(const QStringList &pending)
    {
        ASSERT_TRUE(dir.isValid());
        TestFiles::writeIn(dir.path(), kPendingFileName,
                           platform::TextCodec::encode(pending.join(QStringLiteral("\r\n"))));
        book = std::make_unique<TaskBook>(dir.path(), secrets.get(), &standingClock());
        book->load();
    }

    QTemporaryDir dir;
    QTemporaryDir keys;
    std::unique_ptr<platform::SecretProtector> secrets =
        platform::createPlatformSecretProtector(keys.path());
    std::unique_ptr<TaskBook> book;
};

TEST_F(BookModel, RowsShowSubjectStatusFrequencyActionAndNextTime)
{
    load({kWeekly, kBroken, kOnce});
    TaskListModel model(book->pending());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(rowTexts(model, 0),
              (QStringList{QStringLiteral("周报|附件"), QStringLiteral("等待执行"),
                           QStringLiteral("每周"), QStringLiteral("邮件"),
                           QStringLiteral("****-**-** 星期一 08:30"), QString()}));
    // An unreadable line shows itself, so the user can see what it is.
    EXPECT_EQ(rowTexts(model, 1), (QStringList{kBroken, QStringLiteral("无法识别"), QString(),
                                               QString(), QString(), QString()}));
    EXPECT_EQ(rowTexts(model, 2),
              (QStringList{QStringLiteral("开会"), QStringLiteral("等待执行"),
                           QStringLiteral("一次"), QStringLiteral("提醒"),
                           QStringLiteral("2010-07-04 星期** 10:35"), QString()}));
    EXPECT_EQ(book->pending()->unreadableCount(), 1);
}

// A completed row says when its run happened, from the journal: as the run ends and again
// after a restart, while the completed list's file keeps only the task lines.
TEST_F(BookModel, CompletedRowsSayWhenTheirRunHappened)
{
    ASSERT_TRUE(dir.isValid());
    const QString older = QStringLiteral("2009-01-01|星期**|09:00|一次|提醒|OFF|2|旧的");
    TestFiles::writeIn(dir.path(), kCompletedFileName,
                       platform::TextCodec::encode(older + QStringLiteral("\r\n")));
    TestFiles::writeIn(dir.path(), kPendingFileName,
                       platform::TextCodec::encode(kOnce + QStringLiteral("\r\n")));
    FakeClock clock(QDateTime(QDate(2010, 7, 4), QTime(10, 36, 20)));
    const auto openBook = [&] {
        book = std::make_unique<TaskBook>(dir.path(), secrets.get(), &clock);
        book->load();
    };
    openBook();
    ASSERT_TRUE(TestRuns::record(*book, kOnce, kOnceDue));

    const QStringList expected{QStringLiteral("已经完成"), QStringLiteral("已提醒")};
    // A line from before the journal has no run time to tell.
    const QStringList ranAt{QString(), QStringLiteral("2010-07-04 10:36")};
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "as the run ends" : "after a restart");
        if (start == 1) {
            clock.set(QDate(2010, 7, 9), QTime(8, 0));
            openBook();
        }
        TaskListModel model(book->completed(), TaskListModel::Rows::Completed);
        EXPECT_EQ(model.headerData(TaskListModel::NextRunColumn, Qt::Horizontal).toString(),
                  QStringLiteral("执行时间"));
        ASSERT_EQ(model.rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(model.data(model.index(row, TaskListModel::StatusColumn)).toString(),
                      expected[row]);
            EXPECT_EQ(model.data(model.index(row, TaskListModel::NextRunColumn)).toString(),
                      ranAt[row]);
        }
        EXPECT_FALSE(
            model.data(model.index(0, TaskListModel::StatusColumn), Qt::ToolTipRole).isValid());
        EXPECT_TRUE(model.data(model.index(1, TaskListModel::StatusColumn), Qt::ToolTipRole)
                        .toString()
                        .contains(QStringLiteral("执行于 2010-07-04 10:36")));
    }
    EXPECT_EQ(TestFiles::read(dir.path() + u'/' + kCompletedFileName),
              platform::TextCodec::encode(older + QStringLiteral("\r\n") + kOnce +
                                          QStringLiteral("\r\n")));
}

// A completed row's last column: when the run happened, and its tries when it took more
// than one; the status column stays the bare status, short enough to be read whole.
TEST(TaskListModel, ACompletedRunShowsItsTimeAndTries)
{
    const QDateTime ran(QDate(2026, 12, 18), QTime(1, 6, 40));
    const struct
    {
        QDateTime ranAt;
        int tries;
        const char *text;
    } cases[] = {
        {ran, 1, "2026-12-18 01:06"},
        {ran, 0, "2026-12-18 01:06"},
        {ran, 3, "2026-12-18 01:06（尝试 3 次）"},
        {QDateTime(), 2, "（尝试 2 次）"},
        {QDateTime(), 0, ""},
    };
    for (const auto &c : cases) {
        tasks::TaskRow row;
        row.line = kOnce;
        row.entry = tasks::ParseTaskLine(kOnce);
        row.status = tasks::TaskStatus::Sent;
        row.ranAt = c.ranAt;
        row.tries = c.tries;
        EXPECT_EQ(TaskListModel::runText(row), QString::fromUtf8(c.text)) << c.text;
    }
}

// A direction override in a subject (or in a line that does not parse) is shown, not
// obeyed: otherwise the rest of the row would read backwards.
TEST_F(BookModel, DirectionControlsInASubjectAreShown)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    load({QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|OFF|3|发票\u202Efdp.exe"),
          QStringLiteral("坏行\u202E|x")});
    TaskListModel model(book->pending());
    EXPECT_EQ(model.data(model.index(0, TaskListModel::SubjectColumn)).toString(),
              QStringLiteral("发票[U+202E]fdp.exe"));
    EXPECT_EQ(model.data(model.index(1, TaskListModel::SubjectColumn)).toString(),
              QStringLiteral("坏行[U+202E]|x"));
    // The book keeps the subject as it was written.
    EXPECT_EQ(book->pending()->entry(0)->subject, QStringLiteral("发票\u202Efdp.exe"));
}

TEST(TaskListModel, HeadersAreTheColumnCaptions)
{
    TaskListModel model;
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("定时主题"), QStringLiteral("定时状态"),
                                    QStringLiteral("频率"), QStringLiteral("动作"),
                                    QStringLiteral(" 下次时间"), QStringLiteral("下次执行")}));
}

TEST(TaskListModel, EveryStatusHasItsText)
{
    const struct
    {
        TaskStatus status;
        const char16_t *text;
    } cases[] = {
        {TaskStatus::Waiting, u"等待执行"},    {TaskStatus::NotToday, u"本日无效"},
        {TaskStatus::HasRun, u"已经执行"},     {TaskStatus::Completed, u"已经完成"},
        {TaskStatus::Unreadable, u"无法识别"}, {TaskStatus::Sent, u"发送成功"},
        {TaskStatus::Failed, u"发送失败"},     {TaskStatus::Reminded, u"已提醒"},
        {TaskStatus::Skipped, u"已跳过"},      {TaskStatus::Uncertain, u"可能已经发送"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(taskStatusText(c.status), QString::fromUtf16(c.text));
        TaskListModel snapshot;
        snapshot.setSnapshot({TaskRow{1, kOnce, ParseTaskLine(kOnce), c.status, {}, {}, {}, {}}});
        EXPECT_EQ(snapshot.data(snapshot.index(0, TaskListModel::StatusColumn)).toString(),
                  QString::fromUtf16(c.text));
    }
}

// The model follows every change the book makes, row for row, as a view needs it to.
TEST_F(BookModel, FollowsTheBooksChangesRowForRow)
{
    load({kWeekly, kOnce, kBroken});
    TaskListModel model(book->pending());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &TaskListModel::rowsInserted);
    QSignalSpy removed(&model, &TaskListModel::rowsRemoved);
    QSignalSpy changed(&model, &TaskListModel::dataChanged);

    int number = -1;
    ASSERT_EQ(book->addTask(*ParseTaskLine(kOnce), {}, &number, nullptr),
              TaskBook::WriteResult::Saved);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.taskRow(3).entry->number, number);

    book->judgeDay(QDate(2010, 7, 5)); // a Monday: the once-only tasks are not today's
    EXPECT_GE(changed.count(), 2);
    EXPECT_EQ(model.data(model.index(1, TaskListModel::StatusColumn)).toString(),
              QStringLiteral("本日无效"));

    ASSERT_TRUE(book->removePendingRow(model.taskRow(0).key, nullptr));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(rowTexts(model, 0).at(0), QStringLiteral("开会"));

    ASSERT_TRUE(TestRuns::record(*book, kOnce, kOnceDue));
    EXPECT_EQ(removed.count(), 2);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.taskRow(0).line, kBroken);
}

// Subjects of the shown rows, top to bottom.
QStringList shownSubjects(const TaskListModel &model)
{
    QStringList subjects;
    for (int row = 0; row < model.rowCount(); ++row)
        subjects << model.data(model.index(row, TaskListModel::SubjectColumn)).toString();
    return subjects;
}

// Sorted by a column, the model keeps its rows in that order through every change the
// book makes, while the list stays in file order; a selected row (a persistent index) stays
// on its task when the order changes; sort(-1) gives back the file's order.
TEST_F(BookModel, SortedRowsStayInOrderThroughTheBooksChanges)
{
    const QString a = QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|b周报");
    const QString b = QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|OFF|3|d开会");
    const QString c = QStringLiteral("****-**-**|星期**|09:00|每天|提醒|ON|5|a喝水");
    load({a, b, c});
    TaskListModel model(book->pending());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    model.sort(TaskListModel::SubjectColumn, Qt::AscendingOrder);
    EXPECT_EQ(shownSubjects(model), (QStringList{QStringLiteral("a喝水"), QStringLiteral("b周报"),
                                                 QStringLiteral("d开会")}));
    const QPersistentModelIndex selected = model.index(1, 0); // b周报
    model.sort(TaskListModel::SubjectColumn, Qt::DescendingOrder);
    EXPECT_EQ(shownSubjects(model).first(), QStringLiteral("d开会"));
    EXPECT_EQ(selected.data().toString(), QStringLiteral("b周报"));

    model.sort(TaskListModel::SubjectColumn, Qt::AscendingOrder);
    // A new task goes to its place, not to the end.
    TaskEntry added = *ParseTaskLine(kOnce);
    added.subject = QStringLiteral("c新任务");
    int number = -1;
    ASSERT_EQ(book->addTask(added, {}, &number, nullptr), TaskBook::WriteResult::Saved);
    EXPECT_EQ(shownSubjects(model).at(2), QStringLiteral("c新任务"));
    EXPECT_EQ(book->pending()->row(3).entry->subject, QStringLiteral("c新任务"));

    // An edited subject moves its row; the selection goes with it.
    TaskEntry edited = *ParseTaskLine(a);
    edited.subject = QStringLiteral("e周报");
    ASSERT_EQ(book->replaceTask(edited, {}, nullptr), TaskBook::WriteResult::Saved);
    EXPECT_EQ(shownSubjects(model).at(3), QStringLiteral("e周报"));
    EXPECT_EQ(selected.row(), 3);
    EXPECT_EQ(selected.data().toString(), QStringLiteral("e周报"));

    // A row that goes takes its place with it; the others keep theirs.
    ASSERT_TRUE(book->removePendingRow(model.shownRow(0).key, nullptr));
    EXPECT_EQ(shownSubjects(model), (QStringList{QStringLiteral("c新任务"), QStringLiteral("d开会"),
                                                 QStringLiteral("e周报")}));
    EXPECT_EQ(selected.data().toString(), QStringLiteral("e周报"));

    model.sort(-1);
    QStringList fileOrder;
    for (int row = 0; row < book->pending()->count(); ++row)
        fileOrder << book->pending()->row(row).entry->subject;
    EXPECT_EQ(shownSubjects(model), fileOrder);
    EXPECT_EQ(selected.row(), fileOrder.indexOf(QStringLiteral("e周报")));
}

// Monday 2010-07-05 at 10:30:20: when each task runs next, or why it never will.
TEST(TaskListModel, NextRunSaysWhenOrWhyNot)
{
    const QDateTime now(QDate(2010, 7, 5), QTime(10, 30, 20));
    const struct
    {
        const char *line;
        TaskStatus status;
        const char *shown;
    } cases[] = {
        {"2010-07-05|星期**|10:30|一次|提醒|ON|1|now", TaskStatus::Waiting,
         "2010-07-05 星期一 10:30"},
        {"2010-07-05|星期**|10:29|一次|提醒|ON|1|gone", TaskStatus::Waiting,
         "时间已过，不会再执行"},
        {"2010-12-31|星期**|08:00|一次|提醒|ON|1|later", TaskStatus::Waiting,
         "2010-12-31 星期五 08:00"},
        {"****-**-**|星期**|10:30|每天|提醒|ON|1|ran", TaskStatus::HasRun,
         "2010-07-06 星期二 10:30"},
        {"****-**-**|星期**|09:00|每天|提醒|ON|1|daily", TaskStatus::Waiting,
         "2010-07-06 星期二 09:00"},
        {"****-**-**|星期五|09:00|每周|提醒|ON|1|weekly", TaskStatus::NotToday,
         "2010-07-09 星期五 09:00"},
        {"****-**-31|星期**|09:00|每月|提醒|ON|1|31st", TaskStatus::NotToday,
         "2010-07-31 星期六 09:00"},
        {"****-02-29|星期**|09:00|每年|提醒|ON|1|leap", TaskStatus::NotToday,
         "2012-02-29 星期三 09:00"},
        // A frequency of an old file that the program does not know runs every day.
        {"****-**-**|星期**|09:00|隔周|提醒|ON|1|other", TaskStatus::Waiting,
         "2010-07-06 星期二 09:00"},
        {"****-**-**|星期**|ab:99|每天|提醒|ON|1|time", TaskStatus::Waiting, "时间无效，不会执行"},
        {"****-13-40|星期**|09:00|每年|提醒|ON|1|date", TaskStatus::NotToday, "日期无效，不会执行"},
        {"****-**-**|星期**|09:00|每天|提醒|ON|1|done", TaskStatus::Completed, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const QString line = QString::fromUtf8(c.line);
        const auto entry = ParseTaskLine(line);
        const TaskRow row{1, line, entry, c.status, Schedule::of(*entry), {}, {}, {}};
        EXPECT_EQ(TaskListModel::nextRunText(row, now), QString::fromUtf8(c.shown));
    }
}

} // namespace
