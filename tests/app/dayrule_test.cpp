#include "app/dayview.h"
#include "app/tasklistmodel.h"

#include "support/fakeclock.h"
#include "support/fakepoweroff.h"
#include "support/fakeschedulerhost.h"
#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/scheduler.h"
#include "tasks/taskbook.h"

#include <QCalendarWidget>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace tasks;

namespace {

// The day view lists a task on a day exactly when the scheduler's ticks would run it that
// day: both are asked over the same stored lines, in the forms the editor writes and in
// the odd forms older versions and hand edits left in files.
TEST(DayRule, TheDayViewAndTheSchedulerAgree)
{
    const QStringList lines = {
        QStringLiteral("2026-12-21|星期**|10:00|一次|提醒|ON|1|once"),
        QStringLiteral("****-**-**|星期**|10:00|一次|提醒|ON|2|once without a date"),
        QStringLiteral("****-**-**|星期**|10:00|每天|提醒|ON|3|daily"),
        QStringLiteral("2026-12-**|星期**|10:00|每天|提醒|ON|4|daily, rewritten"),
        QStringLiteral("****-**-**|星期一|10:00|每周|提醒|ON|5|weekly"),
        QStringLiteral("****-**-**|星期星期一|10:00|每周|提醒|ON|6|weekly, prefix typed"),
        QStringLiteral("****-**-**|星期1|10:00|每周|提醒|ON|7|weekly, digit"),
        QStringLiteral("****-**-**|星期周二|10:00|每周|提醒|ON|8|weekly, 周 form"),
        QStringLiteral("****-**-**|星期**|10:00|每周|提醒|ON|9|weekly without a day"),
        QStringLiteral("****-**-21|星期**|10:00|每月|提醒|ON|10|monthly"),
        QStringLiteral("2026-11-21|星期**|10:00|每月|提醒|ON|11|monthly, full date"),
        QStringLiteral("****-**-1|星期**|10:00|每月|提醒|ON|12|monthly, one digit"),
        QStringLiteral("****-12-21|星期**|10:00|每年|提醒|ON|13|yearly"),
        QStringLiteral("2020-12-21|星期**|10:00|每年|提醒|ON|14|yearly, full date"),
        QStringLiteral("****-**-**|星期**|10:00|每年|提醒|ON|15|yearly without a date"),
        QStringLiteral("2001-01-01|星期三|10:00|每小时|提醒|ON|16|unknown frequency"),
        QStringLiteral("not a task line"),
    };
    QTemporaryDir dir;
    QTemporaryDir keys;
    ASSERT_TRUE(dir.isValid() && keys.isValid());
    TestFiles::writeIn(dir.path(), kPendingFileName,
                       platform::TextCodec::encode(lines.join(QStringLiteral("\r\n"))));
    auto secrets = platform::createPlatformSecretProtector(keys.path());
    FakeClock clock(QDateTime(QDate(2026, 12, 21), QTime(9, 0)));
    TaskBook book(dir.path(), secrets.get(), &clock);
    book.load();
    FakeSchedulerHost host;
    FakePowerOff power;
    const Scheduler scheduler(&book, &host, &power, &clock);
    QMenu menu;
    DayView view(book.pending(), &clock, &menu);
    view.show();
    auto *calendar = view.findChild<QCalendarWidget *>(QStringLiteral("Calendar1"));
    ASSERT_TRUE(calendar);

    // Monday 21 December 2026, the days around it, a leap day and a far one.
    const QDate days[] = {QDate(2026, 12, 21), QDate(2026, 12, 22), QDate(2027, 1, 21),
                          QDate(2028, 2, 29),  QDate(2026, 12, 1),  QDate(2050, 12, 21)};
    int listedSomewhere = 0;
    for (const QDate &day : days) {
        calendar->setSelectedDate(day);
        view.search();
        std::set<int> listed;
        for (int row = 0; row < view.results()->count(); ++row)
            listed.insert(view.results()->taskRow(row).entry->number);
        listedSomewhere += int(listed.size());

        std::set<int> runs;
        for (const RunRequest &run : scheduler.runsDueOn(day))
            runs.insert(run.number);
        EXPECT_EQ(listed, runs) << day.toString(Qt::ISODate).toStdString();
    }
    // The table is not vacuous: the rule names days for most kinds of line.
    EXPECT_GT(listedSomewhere, 20);
}

} // namespace
