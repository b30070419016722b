/*
 * Runs the main window and the program behind it against temporary folders and checks what a user
 * would see and what ends up on disk. A test first prepares data files if it needs them, then
 * calls start(), then acts on widgets it looks up by object name. Results are read from three
 * sides: the widgets, the bytes of the saved files, and the controller's exitFinished signal.
 * Files must be in place before start(), since the lists, settings and startup message come from
 * what it finds in the folder. The fake autostart records what the exit asks for. The clock text
 * is checked separately, without a window.
 */
#include "app/mainwindow.h"
#include "app/tasklistmodel.h"
#include "platform/datafolder.h"
#include "platform/filelimits.h"
#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "support/fakeautostart.h"
#include "support/fakeclock.h"
#include "support/hostpath.h"
#include "support/modalwatcher.h"
#include "support/runningprogram.h"
#include "tasks/scheduler.h"
#include "tasks/taskbook.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace platform;
using namespace account;
using namespace tasks;

namespace {

// Encodes test text the way the data files hold it, so that a file can be prepared from, or
// compared byte for byte with, a readable literal.
QByteArray gb(const QString &text)
{
    return TextCodec::encode(text);
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failed open
// therefore ends this helper but not the calling test. The file is flushed and closed when `file`
// goes out of scope, so a program started afterwards sees all the bytes.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives an empty array for a file that cannot be opened, so a missing file and an empty one look
// alike here. Tests that care about the difference ask QFile::exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads through the view's model with the default display role, so the result is the text shown in
// the cell. A row or column outside the model gives an invalid index and so an empty string.
QString cell(QTreeView *view, int row, int column)
{
    return view->model()->index(row, column).data().toString();
}

// GoogleTest builds a new fixture for each test, so folders and recorded autostart calls do not
// carry over between tests. Within one test they do: a second start() works on the same folder.
// Programs are locals of the test body and are gone before the members they point to.
class MainWindowTest : public ::testing::Test
{
protected:
    // The protector gets a folder of its own, apart from the data folder, so its files cannot mix
    // with the ones the tests look for there.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(keys.isValid());
        secrets = createPlatformSecretProtector(keys.path());
    }

    // Returns a handle on a running program with its window already shown: `->` reaches the
    // window, `.program` the controller. The services take plain pointers to the fixture's
    // protector and autostart, so the handle must not outlive the fixture. Passing false for
    // `tray` starts the program as on a desktop with no tray.
    RunningProgram start(bool tray = true)
    {
        ProgramServices services;
        services.dataFolder = dir.path();
        services.secrets = secrets.get();
        services.autostart = &autostart;
        // Nothing needs to exist at this path. It comes back in the fake's recorded call as
        // "enable " followed by the path, which the exit test compares.
        services.executablePath = QStringLiteral("/opt/vantoreshel/vantoreshel");
        services.clock = &standingClock();
        MainWindowServices look;
        look.trayAvailable = tray;
        look.bannerUrl = QUrl(QStringLiteral("qrc:/today.html"));
        RunningProgram window(services, look);
        window->show();
        return window;
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Every change is saved when it is made, so only a save that failed leaves something
    // for the close and the exit to write: a new task while the list file cannot be
    // written, after which the obstacle goes. Returns the task's line.
    QString leaveATaskUnsaved(MainWindow *window) const
    {
        // The old file has to go first, because mkdir fails while the name is taken. Remove's
        // result is ignored, since there may be no list file yet.
        const QString listFile = path(kPendingFileName);
        QFile::remove(listFile);
        EXPECT_TRUE(QDir(dir.path()).mkdir(kPendingFileName));
        TaskEntry entry;
        entry.date = QStringLiteral("****-**-**");
        entry.weekday = QStringLiteral("星期**");
        entry.time = QStringLiteral("23:59");
        entry.frequency = QStringLiteral("每天");
        entry.action = QStringLiteral("提醒");
        entry.power = QStringLiteral("ON");
        entry.subject = QStringLiteral("未保存");
        QString error;
        // NotSaved does not mean the task was refused: the book keeps it in memory and reports
        // unsaved changes, which is the state the callers need.
        EXPECT_EQ(window->book()->addTask(entry, {}, nullptr, &error),
                  TaskBook::WriteResult::NotSaved);
        EXPECT_TRUE(window->book()->hasUnsavedChanges());
        // rmdir removes an empty folder only, so its success also shows that the failed save put
        // nothing inside. From here the next save can succeed, unless the test blocks the name
        // again.
        EXPECT_TRUE(QDir(dir.path()).rmdir(kPendingFileName));
        EXPECT_FALSE(QFile::exists(listFile));
        // A new task stands at the end of the pending list, so the last line is the one just
        // added. value() gives an empty string rather than failing if the list is empty.
        return window->book()->pending()->lines().value(window->book()->pending()->count() - 1);
    }

    // Searches the whole tree below the window, so the caller need not know which panel holds the
    // object. The check is an EXPECT because ASSERT cannot be used in a function that returns a
    // value. A wrong name or type therefore gives a failure and a null pointer.
    template<typename T> static T *child(QWidget *window, const char *name)
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QAction *action(QWidget *window, const char *name)
    {
        return child<QAction>(window, name);
    }

    // Both folders are deleted with the fixture. Members go in reverse order, so the protector is
    // destroyed while its key folder still exists.
    QTemporaryDir dir;
    QTemporaryDir keys;
    std::unique_ptr<SecretProtector> secrets;
    FakeAutostart autostart;
};

// Starts on an empty folder, so the values checked here are the defaults: no tasks, a counter of
// 0, no login, and starting with the session switched on.
TEST_F(MainWindowTest, StartsEmptyWithTheShellInItsInitialState)
{
    auto window = start();

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantoreshel V1.0"));
    // The size includes the window frame, so the client area is smaller wherever the platform
    // draws borders or a title bar.
    EXPECT_EQ(window->frameGeometry().size(), QSize(693, 500));
    auto *pages = child<QTabWidget>(window.get(), "PageControl1");
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->tabText(0), QStringLiteral("定时任务列表"));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("已完成任务"));
    EXPECT_EQ(pages->tabText(2), QStringLiteral("每日行事历"));
    EXPECT_EQ(pages->currentIndex(), 0);

    for (const char *name : {"ListView1", "ListView2", "ListView3"}) {
        auto *view = child<QTreeView>(window.get(), name);
        ASSERT_NE(view, nullptr);
        // The completed list tells in its last column when each run happened.
        const QStringList captions = {
            QStringLiteral("定时主题"),
            QStringLiteral("定时状态"),
            QStringLiteral("频率"),
            QStringLiteral("动作"),
            QStringLiteral(" 下次时间"),
            QString::fromUtf8(qstrcmp(name, "ListView2") == 0 ? "执行时间" : "下次执行")};
        // Captions are compared only for a view that has a model. The width check uses the
        // header's own font, so a caption is not cut short whatever font the machine has.
        if (view->model()) {
            for (int c = 0; c < 6; ++c) {
                EXPECT_EQ(view->model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
                EXPECT_GE(view->columnWidth(c),
                          view->header()->fontMetrics().horizontalAdvance(captions[c]))
                    << name << c;
            }
        }
    }

    // The two actions mirror the window's state: N1 is enabled while the window is hidden, N2
    // while it is shown. The close and minimise tests check the other half.
    EXPECT_FALSE(action(window.get(), "N1")->isEnabled());
    EXPECT_TRUE(action(window.get(), "N2")->isEnabled());
    EXPECT_TRUE(action(window.get(), "N3")->isEnabled());
    EXPECT_TRUE(child<QLabel>(window.get(), "StatusBar1Panel0")->text().isEmpty());
    EXPECT_TRUE(child<QLabel>(window.get(), "StatusBar1Panel1")->text().isEmpty());
    EXPECT_FALSE(child<QToolButton>(window.get(), "SpeedButton6")->isVisible());
    EXPECT_FALSE(child<QToolButton>(window.get(), "SpeedButton3")->isVisible());

    // The startup pass is due once, 10000 ms after the start. Tests that finish sooner never see
    // it, and the banner test calls it directly instead of waiting.
    EXPECT_TRUE(window->startupTimer()->isActive());
    EXPECT_TRUE(window->startupTimer()->isSingleShot());
    EXPECT_EQ(window->startupTimer()->interval(), 10000);
    EXPECT_TRUE(window->clockTimer()->isActive());

    const MailSettings &settings = window->book()->mailSettings();
    EXPECT_FALSE(settings.needsLogin);
    EXPECT_TRUE(settings.startWithSession);
    EXPECT_EQ(window->book()->taskCounter(), 0);
    EXPECT_TRUE(window.program->startupMessage().isEmpty());
}

// A list file past its size limit is neither read nor overwritten: the start says which
// file and its limit, and so does a new task that cannot be saved.
TEST_F(MainWindowTest, AFileRefusedForItsSizeIsNamedWithItsLimitAtStartAndOnSave)
{
    const QString listFile = path(kPendingFileName);
    {
        // resize() sets the length without the test having to write 64 MiB, and one byte past the
        // limit is the smallest size that must be refused. The inner scope closes the file before
        // the program starts.
        QFile big(listFile);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(platform::FileLimits::kTaskFile + 1));
    }
    auto window = start();
    const QString why = QStringLiteral("无法读取文件 %1：文件太大（超过 64 MiB）。").arg(listFile);
    EXPECT_TRUE(window.program->startupMessage().contains(
        why + QStringLiteral("本次运行既不会使用也不会覆盖这个文件。")))
        << window.program->startupMessage().toStdString();

    TaskEntry entry;
    entry.date = QStringLiteral("****-**-**");
    entry.weekday = QStringLiteral("星期**");
    entry.time = QStringLiteral("23:59");
    entry.frequency = QStringLiteral("每天");
    entry.action = QStringLiteral("提醒");
    entry.power = QStringLiteral("ON");
    entry.subject = QStringLiteral("新任务");
    QString error;
    EXPECT_EQ(window->book()->addTask(entry, {}, nullptr, &error), TaskBook::WriteResult::NotSaved);
    EXPECT_TRUE(error.contains(why)) << error.toStdString();
    // The unchanged length shows that the failed save left the refused file alone. A save that
    // went through would have cut it down to one short line.
    EXPECT_EQ(QFileInfo(listFile).size(), platform::FileLimits::kTaskFile + 1);
}

// The buttons are 78 wide with 4 between them, so each stands 82 further right: 6, 88, 170, 252.
// The next place, 334, is where the test without a tray expects the quit button.
TEST_F(MainWindowTest, ToolbarButtonsStandWhereTheLayoutPutsThem)
{
    auto window = start();
    const struct
    {
        const char *name;
        const char *caption;
        int left;
    } buttons[] = {{"SpeedButton1", "新建任务", 6},
                   {"SpeedButton2", "删除任务", 88},
                   {"SpeedButton4", "设置", 170},
                   {"SpeedButton5", "帮助", 252}};
    for (const auto &b : buttons) {
        auto *button = child<QToolButton>(window.get(), b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(button->geometry(), QRect(b.left, 8, 78, 33)) << b.name;
    }
    auto *clock = child<QLabel>(window.get(), "Label6");
    auto *panel = child<QWidget>(window.get(), "Panel1");
    EXPECT_EQ(panel->height(), 49);
    EXPECT_EQ(clock->width(), 180);
    // geometry() is measured in the parent's coordinates and contentsRect() in the panel's own, so
    // the two edges can be compared directly with the clock lying in the panel.
    EXPECT_EQ(clock->geometry().right(), panel->contentsRect().right());
    EXPECT_TRUE(clock->text().endsWith(u' '));
}

TEST_F(MainWindowTest, LoadsBothListsWithTheirStatuses)
{
    // A line has seven fields and then the subject, which takes the rest whatever it contains. In
    // the first line the bars after 周报 therefore belong to the subject, and cell 0 reads 周报|附|件.
    writeFile(path(QStringLiteral("Vantortask.ini")),
              gb(QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|周报|附|件\r\n"
                                "2010-07-04|星期**|10:35|一次|提醒|OFF|13|开会\r\n")));
    writeFile(path(QStringLiteral("Havingtask.ini")),
              gb(QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|12|周报|附|件\r\n")));
    auto window = start();

    auto *pending = child<QTreeView>(window.get(), "ListView1");
    ASSERT_EQ(pending->model()->rowCount(), 2);
    EXPECT_EQ(cell(pending, 0, 0), QStringLiteral("周报|附|件"));
    // The status follows from the list a line is in. Here the ON line and the OFF line both read
    // 等待执行, while the same first line in the completed file reads 已经完成.
    EXPECT_EQ(cell(pending, 0, 1), QStringLiteral("等待执行"));
    EXPECT_EQ(cell(pending, 0, 2), QStringLiteral("每周"));
    EXPECT_EQ(cell(pending, 0, 3), QStringLiteral("邮件"));
    // This column joins the date, weekday and time fields with blanks and keeps the asterisks of a
    // field that matches any value.
    EXPECT_EQ(cell(pending, 0, 4), QStringLiteral("****-**-** 星期一 08:30"));
    EXPECT_EQ(cell(pending, 1, 1), QStringLiteral("等待执行"));
    EXPECT_EQ(cell(pending, 1, 4), QStringLiteral("2010-07-04 星期** 10:35"));
    auto *completed = child<QTreeView>(window.get(), "ListView2");
    ASSERT_EQ(completed->model()->rowCount(), 1);
    EXPECT_EQ(cell(completed, 0, 1), QStringLiteral("已经完成"));
}

TEST_F(MainWindowTest, UnreadableLinesAreReportedOnceAtStart)
{
    // The first line has x1 where a number belongs and the second has two fields instead of eight.
    // The third is good, so the count reported must be 2.
    writeFile(path(QStringLiteral("Vantortask.ini")),
              gb(QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|x1|坏的\r\n"
                                "只有一个|字段\r\n"
                                "****-**-**|星期**|09:00|每天|提醒|ON|3|好的\r\n")));
    auto window = start();
    // What was found before the window existed comes in the same box, first.
    window->showStartupMessage({QStringLiteral("数据文件曾经允许其他用户读取")});
    QStringList texts;
    // Looks for visible message boxes directly, without a ModalWatcher, because showStartupMessage
    // returns while its box is still open. Finding exactly one shows that both messages share it,
    // with a blank line between them.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            texts << box->text();
    }
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("数据文件曾经允许其他用户读取\n\n")));
    EXPECT_TRUE(texts[0].contains(QStringLiteral("Vantortask.ini")));
    EXPECT_TRUE(texts[0].contains(u'2'));
}

TEST_F(MainWindowTest, CloseSavesAndHidesToTheTray)
{
    auto window = start();
    // Without an unsaved task the close would have nothing to write, and the file checks below
    // would prove nothing about it.
    const QString line = leaveATaskUnsaved(window.get());
    window->close();

    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(action(window.get(), "N1")->isEnabled());
    EXPECT_FALSE(action(window.get(), "N2")->isEnabled());
    // The whole file must equal this one line with its CRLF, so a duplicated or missing task fails
    // as well.
    EXPECT_EQ(readFile(path(kPendingFileName)), gb(line + QStringLiteral("\r\n")));
    EXPECT_TRUE(readFile(path(QStringLiteral("Vantoreshel.tim"))).startsWith("[smtpconfig]\r\n"));
    // The counter starts at 0 and one task was added, so the settings are saved with 1.
    EXPECT_TRUE(readFile(path(QStringLiteral("Vantoreshel.tim"))).contains("taskco=1\r\n"));
    EXPECT_FALSE(window->book()->hasUnsavedChanges());
    // A list that did not change is not written again.
    EXPECT_FALSE(QFile::exists(path(kCompletedFileName)));
    // Hiding to the tray is not an exit. The autostart entry is left to quitProgram, as the exit
    // tests check.
    EXPECT_TRUE(autostart.calls.isEmpty());

    window->showFromTray();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(action(window.get(), "N1")->isEnabled());
    EXPECT_TRUE(action(window.get(), "N2")->isEnabled());
}

TEST_F(MainWindowTest, TrayClickWhileShownChangesNothing)
{
    auto window = start();
    window->showFromTray();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(action(window.get(), "N1")->isEnabled());
    EXPECT_TRUE(action(window.get(), "N2")->isEnabled());
}

TEST_F(MainWindowTest, MinimiseHidesToTheTray)
{
    auto window = start();
    window->showMinimized();
    // The hide may follow the minimise only after events have run, so the test keeps the event
    // loop going for up to two seconds instead of checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
    EXPECT_TRUE(action(window.get(), "N1")->isEnabled());
}

TEST_F(MainWindowTest, WithoutATrayTheWindowMinimisesAndOffersTheQuitButton)
{
    auto window = start(false);
    auto *quit = child<QToolButton>(window.get(), "SpeedButton6");
    EXPECT_TRUE(quit->isVisible());
    EXPECT_EQ(quit->text(), QStringLiteral("退出定时"));
    EXPECT_EQ(quit->geometry().left(), 334);

    leaveATaskUnsaved(window.get());
    window->close();
    // Qt counts a minimised window as visible, so both checks hold together. With no tray, hiding
    // the window would leave the user no way back to it.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Vantortask.ini"))));

    // The spy has to be connected before the click, because the exit finishes inside it: the count
    // is checked straight afterwards with no event loop in between.
    QSignalSpy finished(window.program.get(), &ProgramController::exitFinished);
    quit->click();
    EXPECT_EQ(finished.count(), 1);
}

// The exit writes the autostart entry only while the user wants it, then saves.
TEST_F(MainWindowTest, ExitWritesAutostartOnlyWhenWanted)
{
    const struct
    {
        const char *settings;
        bool expectEnable;
    } cases[] = {
        {"", true},
        {"[smtpconfig]\r\nwinrun=1\r\n", true},
        {"[smtpconfig]\r\nwinrun=0\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        // All cases share one fixture, so what the last exit left must go. Old calls would add to
        // the comparison, an old settings file would replace the default of the first case, and an
        // old list would put a second line in the file.
        autostart.calls.clear();
        QFile::remove(path(QStringLiteral("Vantoreshel.tim")));
        QFile::remove(path(QStringLiteral("Vantortask.ini")));
        // Empty settings mean no file at all, which covers the default: autostart is wanted until
        // winrun=0 says otherwise.
        if (*c.settings)
            writeFile(path(QStringLiteral("Vantoreshel.tim")), QByteArray(c.settings));
        auto window = start();
        const QString line = leaveATaskUnsaved(window.get());
        QSignalSpy finished(window.program.get(), &ProgramController::exitFinished);
        window->quitProgram();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(autostart.calls,
                  c.expectEnable
                      ? QStringList{QStringLiteral("enable /opt/vantoreshel/vantoreshel")}
                      : QStringList{});
        EXPECT_EQ(readFile(path(kPendingFileName)), gb(line + QStringLiteral("\r\n")));
    }
}

TEST_F(MainWindowTest, AutostartFailureIsShownAndTheExitStillSaves)
{
    autostart.fail = true;
    auto window = start();
    leaveATaskUnsaved(window.get());
    // Created before quitProgram so that it is in place when a box opens. It answers the box and
    // keeps its text for the checks.
    ModalWatcher watcher;
    QSignalSpy finished(window.program.get(), &ProgramController::exitFinished);
    window->quitProgram();
    ASSERT_TRUE(watcher.settle());
    // The list must match exactly: one box with the error and no question after it. A failed
    // autostart entry is reported but does not stop the save or the exit.
    EXPECT_EQ(watcher.texts, QStringList{QStringLiteral("Failed to set data for 'Vantoreshel'")});
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Vantoreshel.tim"))));
    EXPECT_TRUE(QFile::exists(path(kPendingFileName)));
}

// A save that cannot be written must not silently drop the tasks at exit: the user is
// told and may keep the program running.
TEST_F(MainWindowTest, FailedSaveAtExitLetsTheUserStay)
{
    auto window = start();
    leaveATaskUnsaved(window.get());
    // A folder where the list file should be: no one, root included, can write it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Vantortask.ini")));

    ModalWatcher watcher(QMessageBox::No);
    QSignalSpy finished(window.program.get(), &ProgramController::exitFinished);
    window->quitProgram();
    ASSERT_TRUE(watcher.settle());
    // The answer No must undo the exit completely: no signal, a visible window, and a controller
    // that no longer counts itself as exiting.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window.program->isExiting());
    // Two boxes appear in one attempt, and the first names the file that could not be written.
    ASSERT_EQ(watcher.texts.size(), 2);
    EXPECT_TRUE(watcher.texts[0].contains(QStringLiteral("Vantortask.ini")));

    // Staying keeps the tasks running.
    EXPECT_TRUE(window->scheduler()->startupTimer()->isActive() ||
                window->scheduler()->tickTimer()->isActive());

    // The list file is still blocked, so the same question comes again, and Yes ends the program
    // in spite of the failure. The spy's total is 1 because the first attempt sent no signal.
    watcher.setAnswer(QMessageBox::Yes);
    window->quitProgram();
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(finished.count(), 1);
}

// A signal (logout, systemctl stop) finds nobody to ask: what cannot be saved goes to a
// recovery copy in the per-user data folder, and the program ends with a failure status.
TEST_F(MainWindowTest, ASignalEndsTheProgramEvenWhenTheSaveFails)
{
    // Test mode moves Qt's standard folders to separate test locations, so the user's own data
    // stays untouched. It must be on before the folder is asked for. Clearing that folder first
    // removes copies from an earlier run, which would spoil the count of one below.
    QStandardPaths::setTestModeEnabled(true);
    const QString userFolder = platform::perUserDataFolder();
    QDir(userFolder).removeRecursively();
    auto window = start();
    const QString line = leaveATaskUnsaved(window.get());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Vantortask.ini")));

    // The watcher would answer No, the answer that keeps the program running after quitProgram.
    // The finished exit and the empty list of texts show that no question was asked.
    ModalWatcher watcher(QMessageBox::No);
    QSignalSpy finished(window.program.get(), &ProgramController::exitFinished);
    window.program->quitOnSignal();
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(watcher.texts.isEmpty());
    EXPECT_EQ(window.program->exitCode(), 1);
    const QStringList copies =
        QDir(userFolder).entryList({QStringLiteral("recovery-*")}, QDir::Dirs);
    ASSERT_EQ(copies.size(), 1);
    // The copy is a folder with a recovery- prefix that holds the list under its usual file name,
    // with the same bytes a normal save would have written.
    EXPECT_EQ(readFile(userFolder + u'/' + copies[0] + QStringLiteral("/Vantortask.ini")),
              gb(line + QStringLiteral("\r\n")));
    // Only the list file's name is blocked, so the log in the same data folder can still be
    // written.
    EXPECT_TRUE(readFile(path(QStringLiteral("Vantorrun.log"))).contains("recovery-copy"));
    QDir(userFolder).removeRecursively();
    QStandardPaths::setTestModeEnabled(false);
}

TEST_F(MainWindowTest, StartupPassShowsTheBannerOnce)
{
    auto window = start();
    // Stopping the timer leaves the direct call as the one source of the pass. The check after it
    // shows that the pass does not start the timer again.
    window->startupTimer()->stop();
    window->runStartupPass();
    EXPECT_FALSE(window->startupTimer()->isActive());
    auto *banner = child<QTextBrowser>(window.get(), "WebBrowser1");
    EXPECT_EQ(banner->source(), QUrl(QStringLiteral("qrc:/today.html")));
    EXPECT_FALSE(banner->toPlainText().isEmpty());
    EXPECT_EQ(banner->parentWidget()->height(), 52);
}

// A burst of mails sets the mail panel's text thousands of times a minute: the first text
// shows at once, those that follow within a fifth of a second wait, and the newest of them
// is the one that stays.
TEST_F(MainWindowTest, TheMailPanelShowsTheNewestTextOfABurst)
{
    auto window = start();
    auto *mail = child<QLabel>(window.get(), "StatusBar1Panel1");
    // The window is itself the scheduler's host, and the texts go in through that interface.
    tasks::SchedulerHost *host = window.get();
    host->showMailStatus(QStringLiteral("<a@mailint.test>正在发送邮件..."));
    // No events have run since the call, so this text was set directly and not by a timer.
    EXPECT_EQ(mail->text(), QStringLiteral("<a@mailint.test>正在发送邮件..."));
    // The loop does not return to the event loop, so these hundred texts arrive within one waiting
    // period. Number 99 is the last and must win.
    for (int i = 0; i < 100; ++i)
        host->showMailStatus(QStringLiteral("<%1@mailint.test>邮件发送成功...").arg(i));
    // Waiting runs the event loop, which the held-back text needs in order to appear. The 5000 ms
    // are an upper bound for slow machines, not the expected delay.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return mail->text() == QStringLiteral("<99@mailint.test>邮件发送成功..."); }, 5000))
        << mail->text().toStdString();
    EXPECT_TRUE(mail->toolTip().contains(QStringLiteral("99@mailint.test")));
}

// Both panels of the status bar lie wholly inside the window, under the tabs, with room
// for a line of text.
TEST_F(MainWindowTest, StatusBarPanelsAreWhollyInsideTheWindow)
{
    auto window = start();
    auto *left = child<QLabel>(window.get(), "StatusBar1Panel0");
    auto *mail = child<QLabel>(window.get(), "StatusBar1Panel1");
    mail->setText(QStringLiteral("邮件发送成功"));
    // Lets pending layout work finish, so that the positions read below are the final ones.
    QApplication::processEvents();
    const QRect inside = window->rect();
    // The labels may lie in nested widgets, so their corners are mapped to window coordinates
    // before comparing. The left panel is 300 wide and the mail panel takes the rest: a window 693
    // wide inside would leave it 393.
    const QRect leftRect(left->mapTo(window.get(), QPoint()), left->size());
    const QRect mailRect(mail->mapTo(window.get(), QPoint()), mail->size());
    EXPECT_EQ(leftRect, QRect(0, inside.height() - 19, 300, 19));
    EXPECT_EQ(mailRect, QRect(300, inside.height() - 19, inside.width() - 300, 19));
    const QWidget *pages = child<QWidget>(window.get(), "PageControl1");
    // QRect::bottom() is the last row inside the rectangle, so the tabs may reach the row just
    // above the panels but not share one with them.
    EXPECT_LE(pages->geometry().bottom(), leftRect.top() - 1);
    EXPECT_EQ(mail->text(), QStringLiteral("邮件发送成功"));
    EXPECT_TRUE(left->text().isEmpty());
    EXPECT_GE(mail->contentsRect().height(), 17);
}

// At any scale (this test also runs with QT_SCALE_FACTOR=2) the window opens inside the
// screen's free area: whole when its minimum size fits there, else with its top left
// corner, title bar and toolbar inside.
TEST_F(MainWindowTest, OpensInsideTheScreenAtAnyScale)
{
    auto window = start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(area.contains(frame.topLeft())) << frame.x() << "," << frame.y();
    // The larger of the layout's hint and the explicit minimum counts in each direction: 500x400
    // and 450x420 would give 500x420. Whether the whole frame must fit is decided from this, not
    // from the opening size.
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
    if (smallest.width() <= area.width() && smallest.height() <= area.height()) {
        EXPECT_TRUE(area.contains(frame)) << frame.width() << "x" << frame.height() << " in "
                                          << area.width() << "x" << area.height();
    }
}

// 1280 by 900 pixels at a scale of 2 leave a window 640 wide: every column still shows,
// and a width the user sets stays through changes of the list.
TEST_F(MainWindowTest, ColumnsFitANarrowWindowAndKeepTheUsersWidths)
{
    if (runsUnderWine())
        GTEST_SKIP() << "Wine's fallback fonts are wider than a desktop's, so its columns are "
                        "too; the fit is checked on Linux";
    auto window = start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *pages = child<QTabWidget>(window.get(), "PageControl1");
    // resize() sets the size without the frame, so the frame's width is taken off first. With 8
    // pixels of borders the inside becomes 632 and the outer width 640.
    const int frameExtra = window->frameGeometry().width() - window->width();
    window->resize(640 - frameExtra, 450);
    for (int page = 0; page < 3; ++page) {
        pages->setCurrentIndex(page);
        const char *name = page == 0 ? "ListView1" : page == 1 ? "ListView2" : "ListView3";
        auto *view = child<QTreeView>(window.get(), name);
        // A page is laid out once it is the current one, and the resize takes effect through
        // events, so the fit is awaited. The viewport check keeps a page that still has its old,
        // wider size from passing too early.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return view->isVisible() && view->viewport()->width() < 640 &&
                   view->header()->length() <= view->viewport()->width();
        })) << name
            << ": " << view->header()->length() << " in " << view->viewport()->width() << " "
            << view->columnWidth(0) << " " << view->columnWidth(1) << " " << view->columnWidth(2)
            << " " << view->columnWidth(3) << " " << view->columnWidth(4) << " "
            << view->columnWidth(5);
        EXPECT_FALSE(view->horizontalScrollBar()->isVisible()) << name;
    }

    auto *completed = child<QTreeView>(window.get(), "ListView2");
    completed->header()->resizeSection(TaskListModel::StatusColumn, 123);
    QString error;
    // Clearing the list is the change that must not make the columns size themselves again and
    // lose the 123 set by hand.
    ASSERT_TRUE(window->book()->clearCompleted(&error)) << error.toStdString();
    EXPECT_EQ(completed->columnWidth(TaskListModel::StatusColumn), 123);
}

// The widths the user gives the columns come back at the next start, from the settings
// file, which keeps its account as it was.
TEST_F(MainWindowTest, ColumnWidthsTheUserSetsComeBackAtTheNextStart)
{
    QFile settings(path(account::kSettingsFileName));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[smtpconfig]\r\nsmtphost=smtp.example.cn\r\n");
    // Closing flushes the text to disk before the program reads the file.
    settings.close();
    {
        // The inner scope ends the first program before the second starts on the same folder, so
        // the width can only come back through the settings file.
        auto window = start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        auto *pending = child<QTreeView>(window.get(), "ListView1");
        pending->header()->resizeSection(TaskListModel::FrequencyColumn, 77);
        // The width is saved some time after the resize, so the file is opened anew on each poll
        // until the key for this view appears.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            QFile file(path(account::kSettingsFileName));
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("columnsListView1=");
        }));
    }
    auto window = start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(
        child<QTreeView>(window.get(), "ListView1")->columnWidth(TaskListModel::FrequencyColumn),
        77);
    // Widths are kept per view. A 77 here would mean that the first list's widths had been applied
    // to the second as well.
    EXPECT_NE(
        child<QTreeView>(window.get(), "ListView2")->columnWidth(TaskListModel::FrequencyColumn),
        77);
    EXPECT_EQ(window->book()->mailSettings().server, QStringLiteral("smtp.example.cn"));
}

// Tab reaches only controls that show when they have the focus.
TEST_F(MainWindowTest, EveryFocusStopShowsItsFocus)
{
    auto window = start();
    // Without an active window QApplication::focusWidget() is null and the walk could not begin.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QStringList stops;
    QWidget *first = nullptr;
    // Walks the Tab chain until it is back at the first control. The limit of 40 ends the loop if
    // the chain never returns there.
    for (int i = 0; i < 40; ++i) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (focus == first)
            break;
        if (!first)
            first = focus;
        stops << QString::fromLatin1(focus->metaObject()->className()) + u':' + focus->objectName();
        const bool shows = focus->inherits("QAbstractButton") || focus->inherits("QTabBar") ||
                           focus->inherits("QAbstractItemView");
        EXPECT_TRUE(shows) << stops.last().toStdString();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // If Tab did not move the focus, the second round would find the first control again and stop
    // with one entry, so more than one proves that the walk went somewhere.
    EXPECT_GT(stops.size(), 1) << stops.join(u' ').toStdString();
}

TEST(ClockText, ReadsDateWeekdayAndMinuteWithATrailingBlank)
{
    // Seconds are dropped, not rounded: 10:25:59 reads 10:25. Hours and minutes keep two digits,
    // so midnight is 00:00 and nine past is 23:09. The blank at the end is part of the text.
    const struct
    {
        QDateTime when;
        const char *text;
    } cases[] = {
        {QDateTime(QDate(2010, 7, 8), QTime(10, 25, 59)), "2010-07-08 星期四 10:25 "},
        {QDateTime(QDate(2010, 7, 4), QTime(0, 0)), "2010-07-04 星期日 00:00 "},
        {QDateTime(QDate(2026, 12, 19), QTime(23, 9)), "2026-12-19 星期六 23:09 "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MainWindow::clockText(c.when), QString::fromUtf8(c.text));
}

} // namespace
