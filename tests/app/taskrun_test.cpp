// The real main window runs due tasks: a clock the test sets, mail to aiosmtpd on
// 127.0.0.1, and the rows, the status bar, the boxes and the files on disk afterwards.

#include "app/mainwindow.h"
#include "forms/rundecisiondialog.h"
#include "mailintsupport.h"
#include "support/fakeautostart.h"
#include "support/fakeclock.h"
#include "support/fakenotifier.h"
#include "support/fakepoweroff.h"
#include "support/fakesmtpserver.h"
#include "support/journalfile.h"
#include "support/runningprogram.h"
#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/scheduler.h"
#include "tasks/taskbook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace account;
using namespace tasks;

namespace {

// 2010-07-05 was a Monday.
const QDate Monday(2010, 7, 5);
const QString MailLine = QStringLiteral("2010-07-05|星期**|10:00|一次|邮件|ON|0|周一例会");
const QString ReminderLine = QStringLiteral("****-**-**|星期**|10:00|每天|提醒|ON|1|喝水");
const QString LaterLine = QStringLiteral("****-**-**|星期**|11:00|每天|提醒|ON|2|午饭");

QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

QStringList rows(QTreeView *view, int column)
{
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out << view->model()->index(r, column).data().toString();
    return out;
}

QStringList fileLines(const QString &path)
{
    return platform::TextCodec::decode(TestFiles::read(path))
        .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// A data folder with tasks and mail settings, and the real main window on it, on a clock
// the test sets.
class TaskRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && keys.isValid());
        secrets = platform::createPlatformSecretProtector(keys.path());
    }

    // Writes the pending list and task 0's content, then lets `change` set up the account.
    void prepare(const QStringList &lines, const TaskDetail &detail,
                 const std::function<void(MailSettings &)> &change)
    {
        TestFiles::writeIn(dir.path(), kPendingFileName,
                           platform::TextCodec::encode(lines.join(QStringLiteral("\r\n")) +
                                                       QStringLiteral("\r\n")));
        QString error;
        ASSERT_TRUE(SaveTaskDetail(dir.path(), 0, detail, &error)) << error.toStdString();
        TaskBook book(dir.path(), secrets.get(), &clock);
        book.load();
        ASSERT_EQ(book.taskCounter(), lines.size());
        MailSettings settings = book.mailSettings();
        change(settings);
        ASSERT_TRUE(book.setMailSettings(settings, &error)) << error.toStdString();
    }

    // The window as it opens at `at`, before its start-up pass.
    RunningProgram openWindow(const QDateTime &at)
    {
        clock.moveTo(at);
        ProgramServices services;
        services.dataFolder = dir.path();
        services.secrets = secrets.get();
        services.autostart = &autostart;
        services.clock = &clock;
        services.powerOff = &power;
        MainWindowServices look;
        look.bannerUrl = QUrl(QStringLiteral("qrc:/today.html"));
        look.notifier = &notifier;
        RunningProgram window(services, look);
        window->show();
        return window;
    }

    // The window as it starts at `at`, its start-up pass already done `passAfterSeconds`
    // later.
    RunningProgram startWindow(const QDateTime &at, int passAfterSeconds)
    {
        RunningProgram window = openWindow(at);
        clock.moveTo(clock.current.addSecs(passAfterSeconds));
        window->startupTimer()->stop();
        window->runStartupPass();
        return window;
    }

    QTemporaryDir dir, keys;
    std::unique_ptr<platform::SecretProtector> secrets;
    FakeClock clock{QDateTime(Monday, QTime(0, 0))};
    FakePowerOff power;
    FakeAutostart autostart;
    FakeNotifier notifier;
};

// The "错过的任务" dialog that is open, or null.
QDialog *missedRunsDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(w);
        if (dialog && dialog->isVisible() && dialog->windowTitle() == QStringLiteral("错过的任务"))
            return dialog;
    }
    return nullptr;
}

// The question comes as the window opens, before the start-up pass could judge a row or a
// tick could run, and each row says what would run: a mail and whom it reaches, or a
// reminder.
TEST_F(TaskRun, MissedRunsAreAskedAsTheWindowOpensAndSayWhatWouldRun)
{
    const QString report = QStringLiteral("2010-07-05|星期**|09:30|一次|邮件|ON|0|周报");
    const QString rent = QStringLiteral("2010-07-05|星期**|09:40|一次|提醒|ON|1|交房租");
    prepare({report, rent}, {QStringLiteral("zhangsan@qq.com"), {}, {}, {QStringLiteral("见附件")}},
            [](MailSettings &) {});
    {
        RunJournal journal(dir.filePath(kJournalFileName), &clock);
        ASSERT_TRUE(journal.load());
        ASSERT_TRUE(journal.noteTested(QDateTime(Monday, QTime(9, 0)), true));
    }
    RunningProgram window = openWindow(QDateTime(Monday, QTime(10, 0)));
    ASSERT_TRUE(waitUntil([] { return missedRunsDialog() != nullptr; }, 30000));
    EXPECT_TRUE(window->startupTimer()->isActive()) << "asked before the start-up pass";
    auto *list = missedRunsDialog()->findChild<QTreeWidget *>(QStringLiteral("RunList"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    using forms::RunDecisionDialog;
    EXPECT_EQ(list->topLevelItem(0)->text(RunDecisionDialog::SubjectColumn),
              QStringLiteral("周报"));
    EXPECT_EQ(list->topLevelItem(0)->text(RunDecisionDialog::KindColumn),
              QStringLiteral("邮件 → zhangsan@qq.com"));
    EXPECT_EQ(list->topLevelItem(1)->text(RunDecisionDialog::KindColumn), QStringLiteral("提醒"));
    window.program->quitOnSignal();
}

// Escape (or the close box) on "错过的任务" decides nothing: the next start asks about the
// same runs, and the once-only task has not been given up. Only a choice ends a run.
TEST_F(TaskRun, EscapeOnMissedRunsLeavesThemForTheNextStart)
{
    const QString rent = QStringLiteral("2010-07-05|星期**|09:30|一次|提醒|ON|0|交房租");
    const QString lunch = QStringLiteral("****-**-**|星期**|11:00|每天|提醒|ON|1|午饭");
    prepare({rent, lunch}, {{}, {}, {}, {QStringLiteral("转账")}}, [](MailSettings &) {});
    {
        RunJournal journal(dir.filePath(kJournalFileName), &clock);
        ASSERT_TRUE(journal.load());
        ASSERT_TRUE(journal.noteTested(QDateTime(Monday, QTime(9, 0)), true));
    }
    for (const QTime &start : {QTime(10, 0), QTime(10, 30)}) {
        SCOPED_TRACE(start.toString().toStdString());
        RunningProgram window = startWindow(QDateTime(Monday, start), 10);
        QDialog *dialog = missedRunsDialog();
        ASSERT_TRUE(dialog);
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("RunList"));
        ASSERT_TRUE(list);
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("交房租"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_FALSE(missedRunsDialog());
        window.program->quitOnSignal();
        EXPECT_EQ(fileLines(dir.filePath(kPendingFileName)), (QStringList{rent, lunch}));
    }
    {
        RunningProgram window = startWindow(QDateTime(Monday, QTime(10, 45)), 10);
        QDialog *dialog = missedRunsDialog();
        ASSERT_TRUE(dialog);
        dialog->findChild<QAbstractButton *>(QStringLiteral("SecondForAll"))->click();
        EXPECT_FALSE(missedRunsDialog());
        window.program->quitOnSignal();
    }
    RunningProgram window = startWindow(QDateTime(Monday, QTime(10, 50)), 10);
    EXPECT_FALSE(missedRunsDialog()) << "skipped: not asked about again";
    window.program->quitOnSignal();
    EXPECT_EQ(fileLines(dir.filePath(kCompletedFileName)).value(0), rent);
}

TEST_F(TaskRun, TheMainWindowRunsATaskDueInTheNextMinute)
{
    RealSmtpServer server;
    const QString started = server.start();
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    prepare({MailLine, ReminderLine, LaterLine},
            {QStringLiteral("boss@mailint.test"), {}, {}, {QStringLiteral("十点在三楼。")}},
            [&](MailSettings &settings) {
                settings.senderAddress = QStringLiteral("me@mailint.test");
                settings.senderName = QStringLiteral("定时");
                settings.server = QStringLiteral("127.0.0.1");
                settings.port = server.port();
                settings.needsLogin = true;
                settings.userName = QString::fromUtf8(RealSmtpServer::User);
                settings.password = QString::fromUtf8(RealSmtpServer::Password);
            });
    const auto mainWindow = startWindow(QDateTime(Monday, QTime(9, 59, 20)), 10);
    MainWindow &window = *mainWindow.window;
    window.hideToTray();
    ASSERT_FALSE(window.isVisible());

    clock.moveTo(QDateTime(Monday, QTime(10, 0, 0)));
    window.scheduler()->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.scheduler()->isTicking(); }, 30000));

    const QString stem = server.waitForMessage(1);
    ASSERT_FALSE(stem.isEmpty());
    const QJsonObject envelope = readJsonFile(stem + QStringLiteral(".json"));
    EXPECT_EQ(envelope.value(u"rcpt_tos").toArray(),
              QJsonArray{QStringLiteral("boss@mailint.test")});
    EXPECT_EQ(envelope.value(u"login").toString(), QString::fromUtf8(RealSmtpServer::User));
    // The panel takes the newest text within a fifth of a second.
    const auto *mailStatus = window.findChild<QLabel *>(QStringLiteral("StatusBar1Panel1"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return mailStatus->text() == QStringLiteral("<boss@mailint.test>邮件发送成功..."); },
        5000))
        << mailStatus->text().toStdString();
    EXPECT_TRUE(window.isVisible());

    auto *pending = window.findChild<QTreeView *>(QStringLiteral("ListView1"));
    auto *completed = window.findChild<QTreeView *>(QStringLiteral("ListView2"));
    EXPECT_EQ(rows(pending, 0), (QStringList{QStringLiteral("喝水"), QStringLiteral("午饭")}));
    EXPECT_EQ(rows(pending, 1),
              (QStringList{QStringLiteral("已经执行"), QStringLiteral("等待执行")}));
    EXPECT_EQ(rows(completed, 0),
              (QStringList{QStringLiteral("周一例会"), QStringLiteral("喝水")}));
    // Each run shows how it ended, and when.
    EXPECT_EQ(rows(completed, 1),
              (QStringList{QStringLiteral("发送成功"), QStringLiteral("已提醒")}));
    EXPECT_EQ(rows(completed, 5), (QStringList{QStringLiteral("2010-07-05 10:00"),
                                               QStringLiteral("2010-07-05 10:00")}));
    EXPECT_EQ(fileLines(dir.filePath(kPendingFileName)), (QStringList{ReminderLine, LaterLine}));
    EXPECT_EQ(fileLines(dir.filePath(kCompletedFileName)), (QStringList{MailLine, ReminderLine}));

    // The two runs of the minute are told in one box, which waits for no one: the
    // scheduler is already waiting for its next tick behind it.
    ASSERT_EQ(openBoxes().size(), 1);
    const QPointer<QMessageBox> box = openBoxes().value(0);
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("2 个任务已执行"));
    // Both went well: nothing to warn of.
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("10:00  发送成功  周一例会\n10:00  已提醒  喝水"));
    EXPECT_NE(box->findChild<QAbstractButton *>(QStringLiteral("SnoozeButton")), nullptr);
    EXPECT_TRUE(window.scheduler()->tickTimer()->isActive());

    // A task due while that box is still open runs on time and joins it.
    clock.moveTo(QDateTime(Monday, QTime(11, 0, 0)));
    window.scheduler()->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.scheduler()->isTicking(); }, 30000));
    EXPECT_EQ(rows(completed, 0).last(), QStringLiteral("午饭"));
    EXPECT_EQ(openBoxes().size(), 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return box && box->windowTitle() == QStringLiteral("3 个任务已执行"); }, 5000));
    EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral("\n11:00  已提醒  午饭")))
        << box->informativeText().toStdString();

    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([] { return openBoxes().isEmpty(); }, 5000));
    EXPECT_EQ(power.calls, 0);
}

// A mail that cannot reach its server opens one box, in front, that says it failed, why, and
// when it is tried again; the notification says the same. Nothing else opens a box over it.
TEST_F(TaskRun, AFailedMailOpensOneBoxWithItsReasonAndNextTry)
{
    prepare({MailLine},
            {QStringLiteral("boss@mailint.test"), {}, {}, {QStringLiteral("十点在三楼。")}},
            [&](MailSettings &settings) {
                settings.senderAddress = QStringLiteral("me@mailint.test");
                settings.server = QStringLiteral("127.0.0.1");
                settings.port = unusedLocalPort();
            });
    const auto mainWindow = startWindow(QDateTime(Monday, QTime(9, 59, 20)), 10);
    MainWindow &window = *mainWindow.window;
    window.hideToTray();

    clock.moveTo(QDateTime(Monday, QTime(10, 0, 0)));
    window.scheduler()->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.scheduler()->isTicking(); }, 30000));

    const QList<QMessageBox *> boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox *box = boxes[0];
    EXPECT_EQ(box->windowTitle(), QStringLiteral("邮件:周一例会"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    const QStringList said = box->informativeText().split(u'\n');
    ASSERT_GE(said.size(), 5) << box->informativeText().toStdString();
    EXPECT_EQ(said[0], QStringLiteral("邮件发送失败！请检查发信电邮及SMTP"));
    EXPECT_TRUE(said[1].startsWith(QStringLiteral("原因：")) && said[1].size() > 4)
        << said[1].toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("将于 10:01 重试。")))
        << box->informativeText().toStdString();
    EXPECT_EQ(said.last(), QStringLiteral("十点在三楼。"));

    ASSERT_EQ(notifier.notifications.size(), 1);
    EXPECT_EQ(notifier.notifications[0].title, QStringLiteral("邮件:周一例会"));
    const QStringList notified = notifier.notifications[0].body.split(u'\n');
    EXPECT_EQ(notified.value(0), QStringLiteral("邮件发送失败，将于 10:01 重试。"));
    EXPECT_TRUE(notified.value(1).startsWith(said[1].mid(3))) << notified.value(1).toStdString();
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([] { return openBoxes().isEmpty(); }, 5000));
}

// A logout asks the program to save and may end it right after, without a signal: a mail
// the server is still answering is waited for, so that its outcome is on record and the next
// start does not have to ask whether it went.
TEST_F(TaskRun, ALogoutWaitsForTheMailOnItsWayAndRecordsItsOutcome)
{
    FakeSmtpServer server(
        {QStringLiteral("S: 220 fake"), QStringLiteral("C*"), QStringLiteral("S: 250 ok"),
         QStringLiteral("C*"), QStringLiteral("S: 250 ok"), QStringLiteral("C*"),
         QStringLiteral("S: 250 ok"), QStringLiteral("C: DATA"), QStringLiteral("S: 354 go on"),
         QStringLiteral("D:"), QStringLiteral("W: 1500"), QStringLiteral("S: 250 queued as 7"),
         QStringLiteral("C: QUIT"), QStringLiteral("S: 221 bye")});
    prepare({MailLine}, {QStringLiteral("boss@example.com"), {}, {}, {}},
            [&](MailSettings &settings) {
                settings.senderAddress = QStringLiteral("me@example.com");
                settings.server = QStringLiteral("127.0.0.1");
                settings.port = server.port();
            });
    const auto mainWindow = startWindow(QDateTime(Monday, QTime(9, 59, 50)), 0);
    MainWindow &window = *mainWindow.window;

    clock.moveTo(QDateTime(Monday, QTime(10, 0, 0)));
    window.scheduler()->tick();
    const QString journal = dir.filePath(QStringLiteral("Vantorrun.log"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return TestFiles::read(journal).contains("|sending|"); }, 10000));
    ASSERT_TRUE(window.scheduler()->runner()->isRunning());

    mainWindow.program->commitSessionData();
    EXPECT_FALSE(window.scheduler()->runner()->isRunning());
    EXPECT_TRUE(TestFiles::read(journal).contains("|sent|N0-201007051000-1|250 queued as 7"));
    EXPECT_TRUE(TestFiles::read(journal).contains("|recorded|N0-201007051000-1"));
    EXPECT_EQ(fileLines(dir.filePath(kCompletedFileName)), QStringList{MailLine});
    EXPECT_TRUE(fileLines(dir.filePath(kPendingFileName)).isEmpty());
    // The logout may be cancelled: the tasks go on.
    EXPECT_TRUE(window.scheduler()->tickTimer()->isActive());
    for (QMessageBox *box : openBoxes())
        box->close();
}

// "重新发送" comes from a menu that does not wait for the choice, and a run may take an
// earlier row out of the pending list while the menu is open: the choice still acts on the
// row it was opened on, never on the row that moved up into its place (a task with no run
// on record would be sent at once, before its time). Here that row still failed, so it is
// sent again. Also with the list sorted, where the
// row on screen is not the row of the file.
TEST_F(TaskRun, ResendActsOnTheChosenRowWhenAnEarlierRowLeavesMeanwhile)
{
    // Numbers 0, 1, 2 in file order: a reminder due at 10:01, which leaves the list, a
    // mail that failed at 09:00, a weekly mail not due for hours. Subjects sort as
    // failed, reminder, weekly.
    const QString reminder = QStringLiteral("2010-07-05|星期**|10:01|一次|提醒|ON|0|b-reminder");
    const QString failed = QStringLiteral("2010-07-05|星期**|09:00|一次|邮件|ON|1|a-failed");
    const QString weekly = QStringLiteral("****-**-**|星期一|23:00|每周|邮件|ON|2|c-weekly");
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted by subject" : "in file order");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        dir.swap(folder);
        clock = FakeClock(QDateTime(Monday, QTime(0, 0)));
        prepare({reminder, failed, weekly}, {}, [](MailSettings &settings) {
            settings.senderAddress = QStringLiteral("me@mailint.test");
            settings.server = QStringLiteral("127.0.0.1");
            settings.port = 9;
        });
        const QString run = QStringLiteral("N1-201007050900-1");
        TestFiles::writeIn(
            dir.path(), kJournalFileName,
            platform::TextCodec::encode(
                QStringLiteral("2010-07-05T09:00:05+08:00|begin|%1|1|2010-07-05T09:00:00+08:00|"
                               "1|0|邮件|%2\r\n"
                               "2010-07-05T09:00:05+08:00|sending|%1\r\n"
                               "2010-07-05T09:00:06+08:00|failed|%1|permanent||550 no\r\n"
                               "2010-07-05T09:59:00+08:00|tested|2010-07-05T09:59:00+08:00\r\n")
                    .arg(run, failed)));
        const auto mainWindow = startWindow(QDateTime(Monday, QTime(10, 0, 20)), 10);
        MainWindow &window = *mainWindow.window;
        window.scheduler()->tickTimer()->stop();
        ASSERT_EQ(window.book()->pending()->status(1), TaskStatus::Failed);

        auto *view = window.findChild<QTreeView *>(QStringLiteral("ListView1"));
        ASSERT_NE(view, nullptr);
        if (sorted)
            view->sortByColumn(0, Qt::AscendingOrder);
        const int shownRow = sorted ? 0 : 1;
        ASSERT_EQ(view->model()->index(shownRow, 0).data().toString(), QStringLiteral("a-failed"));

        // Inside whatever loop the menu runs: the tick, then the choice by the keyboard.
        bool chose = false;
        QTimer::singleShot(0, &window, [&] {
            QPointer<QMenu> menu;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *open = qobject_cast<QMenu *>(widget); open && open->isVisible())
                    menu = open;
            }
            if (!menu)
                return;
            // The reminder leaves the list, as its run takes a once-only task out of it, so
            // the failed mail moves up.
            tasks::TaskBook::RemovedRow removed;
            QString error;
            window.book()->removeRowUndoably(true, window.book()->pending()->row(0).key, &removed,
                                             &error);
            if (window.book()->pending()->count() != 2 || !menu)
                return;
            auto *resend = menu->findChild<QAction *>(QStringLiteral("ResendAction"));
            if (!resend) {
                menu->close();
                return;
            }
            menu->setActiveAction(resend);
            QTest::keyClick(menu, Qt::Key_Return);
            chose = true;
        });
        Q_EMIT view->customContextMenuRequested(
            view->visualRect(view->model()->index(shownRow, 0)).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return chose; }));
        // The runs begun, by task number: the failed mail's, then the one the choice asked for.
        QStringList begun;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                begun.clear();
                for (const JournalEvent &event : readJournal(dir.filePath(kJournalFileName))) {
                    if (event.event == QLatin1String("begin"))
                        begun << event.fields.value(1);
                }
                return begun.size() >= 2;
            },
            20000))
            << begun.join(u' ').toStdString();
        EXPECT_EQ(begun, (QStringList{QStringLiteral("1"), QStringLiteral("1")}));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return !window.scheduler()->isTicking() && !window.scheduler()->runner()->isRunning();
        }));
        EXPECT_EQ(window.book()->pending()->line(1), weekly);
        EXPECT_EQ(window.book()->pending()->status(1), TaskStatus::Waiting);
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(widget))
                widget->close();
        }
    }
}

} // namespace
