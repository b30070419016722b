#include "app/dayview.h"

#include "app/tasklistmodel.h"
#include "support/recordedrun.h"

#include "support/fakeclock.h"
#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/taskbook.h"

#include <QCalendarWidget>
#include <QMenu>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using tasks::TaskStatus;

namespace {

class DayViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && keys.isValid());
        QByteArray file;
        for (const char *line : {
                 "****-**-**|星期**|07:00|每天|提醒|ON|1|每天",
                 "****-**-**|星期一|08:30|每周|邮件|ON|2|周一",
                 "****-**-05|星期**|09:00|每月|提醒|ON|3|五号",
                 "****-12-25|星期**|10:00|每年|提醒|ON|4|圣诞",
                 "2010-07-04|星期**|10:35|一次|提醒|ON|5|一次",
                 "****-**-**|星期**|10:35|一次|提醒|ON|6|无日期的一次",
                 "****-**-**|星期**|10:00|每年|提醒|ON|7|无日期的每年",
                 "****-**-**|星期**|10:00|隔周|提醒|ON|8|自定频率",
                 "no number|x",
                 // Forms the scheduler runs on their days, so the day view lists them there.
                 "2010-07-04|星期**|09:30|每月|提醒|ON|9|带年月的每月",
                 "****-**-**|星期星期五|09:00|每周|提醒|ON|10|旧式周五",
                 "****-**-**|星期5|09:00|每周|提醒|ON|11|数字周五",
             })
            file += platform::TextCodec::encode(QString::fromUtf8(line)) + "\r\n";
        TestFiles::writeIn(dir.path(), tasks::kPendingFileName, file);
        secrets = platform::createPlatformSecretProtector(keys.path());
        book = std::make_unique<tasks::TaskBook>(dir.path(), secrets.get(), &standingClock());
        book->load();
        ASSERT_EQ(book->pending()->count(), 12);
        view = std::make_unique<DayView>(book->pending(), &clock, &menu);
        calendar = view->findChild<QCalendarWidget *>(QStringLiteral("Calendar1"));
        year = view->findChild<QSpinBox *>(QStringLiteral("SpinEdit1"));
        month = view->findChild<QSpinBox *>(QStringLiteral("SpinEdit2"));
        results = view->findChild<QTreeView *>(QStringLiteral("ListView3"));
        ASSERT_TRUE(calendar && year && month && results);
    }

    // Picks a date as the user does: year and month with the spin boxes, the day with a
    // click, then a double click on it to search.
    void searchOn(const QDate &date)
    {
        year->setValue(date.year());
        month->setValue(date.month());
        auto *grid = calendar->findChild<QTableView *>();
        ASSERT_NE(grid, nullptr);
        // Find the cell of the day in the shown month.
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            for (int column = 0; column < grid->model()->columnCount(); ++column) {
                const QModelIndex index = grid->model()->index(row, column);
                if (index.data().toInt() != date.day() || (date.day() > 20 && row < 2) ||
                    (date.day() < 15 && row > 3))
                    continue;
                const QPoint at = grid->visualRect(index).center();
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
                ASSERT_EQ(calendar->selectedDate(), date);
                QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
                return;
            }
        }
        FAIL() << "no cell for " << date.toString(Qt::ISODate).toStdString();
    }

    QStringList subjects() const
    {
        QStringList out;
        for (int row = 0; row < results->model()->rowCount(); ++row)
            out << results->model()->index(row, TaskListModel::SubjectColumn).data().toString();
        return out;
    }

    void removePendingRow(int row)
    {
        QString error;
        ASSERT_TRUE(book->removePendingRow(book->pending()->row(row).key, &error))
            << error.toStdString();
    }

    QTemporaryDir dir;
    QTemporaryDir keys;
    std::unique_ptr<platform::SecretProtector> secrets;
    std::unique_ptr<tasks::TaskBook> book;
    FakeClock clock{QDateTime(QDate(2031, 5, 17), QTime(23, 59))};
    QMenu menu;
    std::unique_ptr<DayView> view;
    QCalendarWidget *calendar = nullptr;
    QSpinBox *year = nullptr;
    QSpinBox *month = nullptr;
    QTreeView *results = nullptr;
};

TEST_F(DayViewTest, StartsAtTodayWithItsTasksTheFirstTimeOnlyAndHasItsRanges)
{
    EXPECT_EQ(year->minimum(), 2000);
    EXPECT_EQ(year->maximum(), 2050);
    EXPECT_EQ(month->minimum(), 1);
    EXPECT_EQ(month->maximum(), 12);
    EXPECT_EQ(year->value(), 2008);
    EXPECT_EQ(month->value(), 1);
    EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Sunday);
    EXPECT_EQ(calendar->size(), QSize(320, 120));
    EXPECT_EQ(calendar->toolTip(), QStringLiteral("选定日期后双击开始检索"));

    view->show();
    const QDate today = clock.current.date();
    EXPECT_EQ(calendar->selectedDate(), today);
    EXPECT_EQ(year->value(), today.year());
    EXPECT_EQ(month->value(), today.month());
    // Today's tasks are listed without a double click.
    EXPECT_EQ(subjects().join(u' '), QStringLiteral("每天 自定频率"));

    year->setValue(2030);
    view->hide();
    view->show();
    EXPECT_EQ(calendar->selectedDate().year(), 2030);
}

TEST_F(DayViewTest, ListsThePendingTasksThatFallOnTheDay)
{
    const struct
    {
        QDate day;
        const char *found;
    } cases[] = {
        // A frequency the program does not know runs, and is listed, every day.
        {QDate(2024, 1, 1), "每天 周一 自定频率"},              // a Monday
        {QDate(2041, 3, 4), "每天 周一 自定频率 带年月的每月"}, // a Monday and the 4th
        {QDate(2025, 3, 5), "每天 五号 自定频率"},              // the 5th, a Wednesday
        {QDate(2024, 12, 25), "每天 圣诞 自定频率"},            // 25 December, a Wednesday
        {QDate(2010, 7, 4), "每天 一次 自定频率 带年月的每月"}, // the one-time task's date
        {QDate(2010, 7, 5), "每天 周一 五号 自定频率"},         // a Monday and the 5th
        {QDate(2025, 3, 7), "每天 自定频率 旧式周五 数字周五"}, // a Friday
        {QDate(2025, 2, 4), "每天 自定频率 带年月的每月"},      // the 4th of another month
    };
    view->show();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        searchOn(c.day);
        EXPECT_EQ(subjects().join(u' '), QString::fromUtf8(c.found));
    }
}

// A workday task is listed on Monday to Friday and on no weekend day.
TEST_F(DayViewTest, AWorkdayTaskIsListedMondayToFriday)
{
    const auto entry =
        tasks::ParseTaskLine(QStringLiteral("****-**-**|星期**|08:00|工作日|提醒|ON|0|站会"));
    ASSERT_TRUE(entry);
    QString error;
    ASSERT_EQ(book->addTask(*entry, {}, nullptr, &error), tasks::TaskBook::WriteResult::Saved)
        << error.toStdString();
    view->show();
    for (int offset = 0; offset < 7; ++offset) {
        const QDate day = QDate(2025, 3, 3).addDays(offset); // a Monday, then the week
        SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
        searchOn(day);
        EXPECT_EQ(subjects().contains(QStringLiteral("站会")), day.dayOfWeek() <= 5);
    }
}

// The list is a snapshot: the statuses of that moment, kept until the next search.
TEST_F(DayViewTest, ResultsRepeatThePendingRowsAsTheyWere)
{
    book->judgeDay(QDate(2024, 1, 2)); // a Tuesday: the Monday task is "本日无效"
    ASSERT_EQ(book->pending()->status(1), TaskStatus::NotToday);
    view->show();
    searchOn(QDate(2024, 1, 1));
    ASSERT_EQ(subjects(), (QStringList{QStringLiteral("每天"), QStringLiteral("周一"),
                                       QStringLiteral("自定频率")}));
    const auto cell = [this](int row, int column) {
        return results->model()->index(row, column).data().toString();
    };
    EXPECT_EQ(cell(1, TaskListModel::StatusColumn), QStringLiteral("本日无效"));
    EXPECT_EQ(cell(1, TaskListModel::FrequencyColumn), QStringLiteral("每周"));
    EXPECT_EQ(cell(1, TaskListModel::ActionColumn), QStringLiteral("邮件"));
    EXPECT_EQ(cell(1, TaskListModel::NextTimeColumn), QStringLiteral("****-**-** 星期一 08:30"));

    removePendingRow(1);
    QString error;
    ASSERT_TRUE(TestRuns::record(*book, book->pending()->line(0),
                                 QDateTime(QDate(2024, 1, 2), QTime(7, 0)), &error))
        << error.toStdString();
    ASSERT_EQ(book->pending()->status(0), TaskStatus::HasRun);
    EXPECT_EQ(subjects().size(), 3);
    EXPECT_EQ(cell(0, TaskListModel::StatusColumn), QStringLiteral("等待执行"));

    while (book->pending()->count() > 0)
        removePendingRow(0);
    searchOn(QDate(2024, 1, 1));
    EXPECT_EQ(subjects(), QStringList());
}

// A month without the picked day shows its last day; the next month that has the day
// shows it again.
TEST_F(DayViewTest, AMonthWithoutTheDayShowsItsLastDay)
{
    view->show();
    searchOn(QDate(2024, 1, 31));
    month->setValue(2);
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 2, 29));
    year->setValue(2023);
    EXPECT_EQ(calendar->selectedDate(), QDate(2023, 2, 28));
    month->setValue(4);
    EXPECT_EQ(calendar->selectedDate(), QDate(2023, 4, 30));
    month->setValue(5);
    EXPECT_EQ(calendar->selectedDate(), QDate(2023, 5, 31));
    EXPECT_EQ(calendar->monthShown(), 5);
    EXPECT_EQ(calendar->yearShown(), 2023);

    // A day of the next month, shown greyed, moves the spin boxes along.
    calendar->setSelectedDate(QDate(2023, 6, 2));
    EXPECT_EQ(month->value(), 6);
    EXPECT_EQ(calendar->monthShown(), 6);
}

} // namespace
