#include "app/dayview.h"
#include "app/mainwindow.h"

#include "support/fakeautostart.h"
#include "support/fakeclock.h"
#include "support/hostpath.h"
#include "support/modalwatcher.h"
#include "support/runningprogram.h"
#include "support/testfiles.h"

#include "forms/aboutdialog.h"
#include "forms/mailsettingsdialog.h"
#include "forms/taskeditordialog.h"
#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/taskbook.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

using forms::TaskEditorDialog;
using namespace account;
using namespace tasks;

namespace {

QByteArray gb(const QString &text)
{
    return platform::TextCodec::encode(text);
}

// Acts on the modal dialog of type T once it is open (a dialog opens without waiting for
// its close, so a timer does the clicking). Counts how often it opened; handled() waits
// for the test's clicks to have had their effect.
template<typename T> class WhenOpen : public QObject
{
public:
    explicit WhenOpen(std::function<void(T *)> act)
        : m_act(std::move(act))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog == m_handled)
                return;
            // Keys go where the active window is: until the dialog has taken over from the
            // window behind it, a key meant for it would reach that window's shortcuts.
            if (QApplication::activeWindow() != dialog) {
                dialog->activateWindow();
                return;
            }
            ++opened;
            m_handled = dialog;
            m_act(dialog);
            // An action that leaves the dialog open must not hang the test.
            if (dialog->isVisible()) {
                ++leftOpen;
                dialog->reject();
            }
            m_handled = nullptr;
        });
        m_timer.start();
    }
    int opened = 0;
    int leftOpen = 0;

    // Waits until the dialog has opened `count` times in all and no modal window is open
    // any more: the action and what followed it have run.
    [[nodiscard]] bool handled(int count, int timeoutMs = 10000) const
    {
        return QTest::qWaitFor(
            [&] { return opened >= count && !QApplication::activeModalWidget(); }, timeoutMs);
    }

private:
    std::function<void(T *)> m_act;
    QPointer<T> m_handled;
    QTimer m_timer;
};

template<typename T> T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString cell(QTreeView *view, int row, int column)
{
    return view->model()->index(row, column).data().toString();
}

// Double-clicks a row as a user does: a click first, then the double click.
void doubleClickRow(QTreeView *view, int row)
{
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

void selectRow(QTreeView *view, int row)
{
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(row, 0)).center());
}

const QString kWeekly5 = QStringLiteral("****-**-**|星期一|08:30|每周|邮件|OFF|5|周报");
const QString kOnce7 = QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|ON|7|开会");
const QString kDaily3 = QStringLiteral("****-**-**|星期**|07:00|每天|提醒|ON|3|日报");

class ListOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_keys.isValid());
        m_secrets = platform::createPlatformSecretProtector(m_keys.path());
    }

    void start(const QStringList &pending = {}, const QStringList &completed = {})
    {
        if (!pending.isEmpty())
            TestFiles::write(path(kPendingFileName), lines(pending));
        if (!completed.isEmpty())
            TestFiles::write(path(kCompletedFileName), lines(completed));
        ProgramServices services;
        services.dataFolder = m_dir.path();
        services.secrets = m_secrets.get();
        services.autostart = &autostart;
        services.executablePath = QStringLiteral("/opt/vantoreshel/vantoreshel");
        services.clock = &standingClock();
        MainWindowServices look;
        look.bannerUrl = QUrl(QStringLiteral("qrc:/today.html"));
        window = RunningProgram(services, look);
        window->show();
        pendingView = child<QTreeView>(window.get(), "ListView1");
        completedView = child<QTreeView>(window.get(), "ListView2");
        pages = child<QTabWidget>(window.get(), "PageControl1");
    }

    static QByteArray lines(const QStringList &list)
    {
        QByteArray bytes;
        for (const QString &line : list)
            bytes += gb(line) + "\r\n";
        return bytes;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QByteArray file(const QString &name) const { return TestFiles::read(path(name)); }
    bool exists(const char *name) const { return QFile::exists(path(QString::fromLatin1(name))); }
    void writeDetail(const char *name) const
    {
        TestFiles::write(path(QString::fromLatin1(name)), "a@b\r\n\r\n\r\nbody\r\n");
    }
    void clickToolbar(const char *name) const { child<QToolButton>(window.get(), name)->click(); }

    QTemporaryDir m_dir;
    QTemporaryDir m_keys;
    std::unique_ptr<platform::SecretProtector> m_secrets;
    FakeAutostart autostart;
    RunningProgram window;
    QTreeView *pendingView = nullptr;
    QTreeView *completedView = nullptr;
    QTabWidget *pages = nullptr;
};

TEST_F(ListOperationsTest, NewTaskOpensTheEditorAndTheTaskJoinsTheList)
{
    start({kDaily3});
    WhenOpen<TaskEditorDialog> editor([](TaskEditorDialog *dialog) {
        EXPECT_EQ(dialog->mode(), TaskEditorDialog::NewTask);
        child<QRadioButton>(dialog, "RadioButton2")->click();
        child<QLineEdit>(dialog, "Edit5")->setText(QStringLiteral("喝水"));
        child<QAbstractButton>(dialog, "SpeedButton3")->click();
    });
    clickToolbar("SpeedButton1");
    ASSERT_TRUE(editor.handled(1));
    EXPECT_EQ(editor.opened, 1);

    ASSERT_EQ(pendingView->model()->rowCount(), 2);
    EXPECT_EQ(cell(pendingView, 1, 0), QStringLiteral("喝水"));
    EXPECT_EQ(cell(pendingView, 1, 1), QStringLiteral("等待执行"));
    EXPECT_EQ(cell(pendingView, 1, 3), QStringLiteral("提醒"));
    const QString line = window->book()->pending()->line(1);
    EXPECT_TRUE(line.endsWith(QStringLiteral("|提醒|ON|4|喝水"))) << line.toStdString();
    EXPECT_EQ(file(kPendingFileName), lines({kDaily3, line}));
    EXPECT_TRUE(exists("Task4.ini"));
}

TEST_F(ListOperationsTest, DoubleClickOpensTheRowInTheMatchingMode)
{
    start({kDaily3, kWeekly5}, {kOnce7});
    WhenOpen<TaskEditorDialog> editor([](TaskEditorDialog *dialog) {
        if (dialog->mode() == TaskEditorDialog::EditPendingTask) {
            child<QLineEdit>(dialog, "Edit3")->setText(QStringLiteral("boss@example.cn"));
            child<QLineEdit>(dialog, "Edit5")->setText(QStringLiteral("周报（改）"));
            child<QAbstractButton>(dialog, "SpeedButton4")->click();
        } else {
            EXPECT_EQ(dialog->mode(), TaskEditorDialog::ReAddCompletedTask);
            EXPECT_EQ(child<QLineEdit>(dialog, "Edit5")->text(), QStringLiteral("开会"));
            // Its date has passed; a later year keeps the editor from asking.
            child<QLineEdit>(dialog, "Edit_nian")->setText(QStringLiteral("2099"));
            child<QAbstractButton>(dialog, "SpeedButton3")->click();
        }
    });
    doubleClickRow(pendingView, 1);
    ASSERT_TRUE(editor.handled(1));
    EXPECT_EQ(editor.opened, 1);
    EXPECT_EQ(cell(pendingView, 1, 0), QStringLiteral("周报（改）"));
    EXPECT_EQ(window->book()->pending()->entry(1)->number, 5);

    pages->setCurrentIndex(1);
    doubleClickRow(completedView, 0);
    ASSERT_TRUE(editor.handled(2));
    EXPECT_EQ(editor.opened, 2);
    ASSERT_EQ(pendingView->model()->rowCount(), 3);
    EXPECT_EQ(cell(pendingView, 2, 0), QStringLiteral("开会"));
    EXPECT_EQ(window->book()->pending()->entry(2)->number, 8);
    EXPECT_EQ(completedView->model()->rowCount(), 1);

    // Below the last row, and in an empty list, nothing opens.
    const QPoint below(10, pendingView->viewport()->height() - 5);
    QTest::mouseClick(pendingView->viewport(), Qt::LeftButton, {}, below);
    QTest::mouseDClick(pendingView->viewport(), Qt::LeftButton, {}, below);
    QString error;
    ASSERT_TRUE(window->book()->clearCompleted(&error)) << error.toStdString();
    QTest::mouseDClick(completedView->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    // The next row that does open the editor: one of those clicks opening it late would
    // come first.
    pages->setCurrentIndex(0);
    doubleClickRow(pendingView, 0);
    ASSERT_TRUE(editor.handled(3));
    EXPECT_EQ(editor.opened, 3);
}

// Each deletion is saved at once, so a crash afterwards cannot bring the row back.
TEST_F(ListOperationsTest, DeleteActsOnTheVisibleTabAndSavesAtOnce)
{
    const QStringList pending = {kDaily3, kWeekly5};
    const QStringList completed = {kWeekly5, kOnce7};
    start(pending, completed);
    for (const char *name : {"Task3.ini", "Task5.ini", "Task7.ini"})
        writeDetail(name);
    ModalWatcher watcher;

    // Rows but none selected: the message, and nothing goes.
    clickToolbar("SpeedButton2");
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(watcher.texts, QStringList{QStringLiteral("请先选择要删除的定时任务")});
    EXPECT_EQ(pendingView->model()->rowCount(), 2);

    // On the day view's tab nothing happens, whatever is selected elsewhere.
    selectRow(pendingView, 1);
    pages->setCurrentIndex(2);
    clickToolbar("SpeedButton2");
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(pendingView->model()->rowCount(), 2);
    EXPECT_EQ(file(kPendingFileName), lines(pending));

    // The weekly task goes from the pending list; its runs keep their content.
    pages->setCurrentIndex(0);
    clickToolbar("SpeedButton2");
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(window->book()->pending()->lines(), QStringList{kDaily3});
    EXPECT_EQ(file(kPendingFileName), lines({kDaily3}));
    EXPECT_EQ(file(kCompletedFileName), lines(completed));
    EXPECT_TRUE(exists("Task5.ini"));

    pages->setCurrentIndex(1);
    selectRow(completedView, 1);
    clickToolbar("SpeedButton2");
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(window->book()->completed()->lines(), QStringList{kWeekly5});
    EXPECT_EQ(file(kCompletedFileName), lines({kWeekly5}));
    EXPECT_FALSE(exists("Task7.ini"));
    selectRow(completedView, 0);
    clickToolbar("SpeedButton2");
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(file(kCompletedFileName), QByteArray());
    EXPECT_FALSE(exists("Task5.ini"));
    EXPECT_TRUE(exists("Task3.ini"));

    // An empty list: no message.
    clickToolbar("SpeedButton2");
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(watcher.texts.size(), 1);

    // Nothing is left for a later save.
    EXPECT_FALSE(window->book()->hasUnsavedChanges());
    EXPECT_EQ(file(kPendingFileName), lines({kDaily3}));
}

// A deletion can be taken back: "撤销删除" in the status bar or Ctrl+Z brings the row
// deleted last back to its place, in the list file and on screen, with its detail file.
TEST_F(ListOperationsTest, UndoBringsTheLastDeletedRowBackWithItsDetailFile)
{
    const QStringList pending = {kDaily3, kOnce7, kWeekly5};
    start(pending, {kWeekly5});
    writeDetail("Task7.ini");
    const QByteArray detail7 = file(QStringLiteral("Task7.ini"));
    auto *undoButton = child<QToolButton>(window.get(), "UndoDeleteButton");
    auto *message = child<QLabel>(window.get(), "StatusBar1Panel0");
    EXPECT_FALSE(undoButton->isVisible());

    selectRow(pendingView, 1);
    clickToolbar("SpeedButton2");
    EXPECT_EQ(file(kPendingFileName), lines({kDaily3, kWeekly5}));
    EXPECT_FALSE(exists("Task7.ini"));
    EXPECT_TRUE(undoButton->isVisible());
    EXPECT_EQ(undoButton->text(), QStringLiteral("撤销删除"));
    EXPECT_TRUE(message->text().startsWith(QStringLiteral("已删除“开会”")))
        << message->text().toStdString();
    EXPECT_TRUE(undoButton->geometry().right() <
                child<QLabel>(window.get(), "StatusBar1Panel1")->geometry().left() + 1);

    undoButton->click();
    EXPECT_EQ(file(kPendingFileName), lines(pending));
    EXPECT_EQ(file(QStringLiteral("Task7.ini")), detail7);
    EXPECT_EQ(cell(pendingView, 1, 0), QStringLiteral("开会"));
    EXPECT_EQ(pendingView->currentIndex().row(), 1);
    EXPECT_FALSE(undoButton->isVisible());
    EXPECT_EQ(message->text(), QStringLiteral("已恢复“开会”"));

    // Every deletion comes back in turn, newest first; Ctrl+Z does what the button does,
    // and a completed row's tab comes to the front with it.
    pages->setCurrentIndex(1);
    selectRow(completedView, 0);
    clickToolbar("SpeedButton2");
    pages->setCurrentIndex(0);
    selectRow(pendingView, 0);
    clickToolbar("SpeedButton2");
    EXPECT_EQ(window->book()->completed()->count(), 0);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(file(kPendingFileName), lines(pending));
    EXPECT_EQ(file(kCompletedFileName), QByteArray());
    EXPECT_TRUE(undoButton->isVisible());
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(file(kCompletedFileName), lines({kWeekly5}));
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_FALSE(undoButton->isVisible());
    // Nothing is left to undo: a further Ctrl+Z changes nothing.
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(file(kPendingFileName), lines(pending));
    EXPECT_EQ(file(kCompletedFileName), lines({kWeekly5}));
}

// A double click on "删除任务" is one deletion: the first click deletes and the list selects
// the next row by itself, which the second click must not take with it. A row the user
// picks is deleted however soon after the last one.
TEST_F(ListOperationsTest, ADoubleClickOnDeleteDeletesOneTask)
{
    const int interval = QApplication::doubleClickInterval();
    // However slow the machine, the test's two clicks fall within one double click.
    QApplication::setDoubleClickInterval(600000);
    const QStringList pending = {kDaily3, kOnce7, kWeekly5};
    start(pending);
    selectRow(pendingView, 0);
    clickToolbar("SpeedButton2");
    clickToolbar("SpeedButton2");
    EXPECT_EQ(file(kPendingFileName), lines({kOnce7, kWeekly5}));

    selectRow(pendingView, 1);
    clickToolbar("SpeedButton2");
    EXPECT_EQ(file(kPendingFileName), lines({kOnce7}));
    QApplication::setDoubleClickInterval(interval);
}

// The Delete key asks before it deletes, "No" being the default: Enter or "No" keeps the
// row. The toolbar button deletes without asking, as it always has.
TEST_F(ListOperationsTest, TheDeleteKeyAsksFirstWithNoAsTheDefault)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    const QString hostile =
        QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|ON|9|<b>粗</b>\u202Eabc");
    start({hostile, kDaily3});
    selectRow(pendingView, 0);
    // A closed box may give the focus back late: the key goes to the view once it has it.
    const auto pressDelete = [this] {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                window->activateWindow();
                pendingView->setFocus();
                return !QApplication::activeModalWidget() && pendingView->hasFocus();
            },
            10000));
        QTest::keyClick(pendingView, Qt::Key_Delete);
    };

    for (const bool pressEnter : {true, false}) {
        QString asked;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        WhenOpen<QMessageBox> answer([&](QMessageBox *box) {
            asked = box->text();
            defaultButton = box->standardButton(box->defaultButton());
            if (pressEnter)
                QTest::keyClick(box, Qt::Key_Return);
            else
                box->button(QMessageBox::No)->click();
        });
        pressDelete();
        ASSERT_TRUE(answer.handled(1));
        EXPECT_EQ(answer.opened, 1);
        EXPECT_EQ(answer.leftOpen, 0);
        EXPECT_EQ(asked, QStringLiteral("删除“<b>粗</b>[U+202E]abc”？"));
        EXPECT_EQ(defaultButton, QMessageBox::No);
        EXPECT_EQ(window->book()->pending()->count(), 2);
        EXPECT_EQ(file(kPendingFileName), lines({hostile, kDaily3}));
    }

    {
        ModalWatcher watcher(QMessageBox::Yes);
        pressDelete();
        ASSERT_TRUE(watcher.settle());
        EXPECT_EQ(watcher.texts.size(), 1);
    }
    EXPECT_EQ(file(kPendingFileName), lines({kDaily3}));

    ModalWatcher none;
    selectRow(pendingView, 0);
    clickToolbar("SpeedButton2");
    ASSERT_TRUE(none.settle());
    EXPECT_TRUE(none.texts.isEmpty());
    EXPECT_EQ(window->book()->pending()->count(), 0);
}

// A deletion whose save fails is still done, and the user hears that the file lags.
TEST_F(ListOperationsTest, ADeletionThatCannotBeSavedIsReported)
{
    start({kDaily3, kWeekly5});
    // A folder where the list file should be: no one, root included, can write it.
    ASSERT_TRUE(QFile::remove(path(kPendingFileName)));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(kPendingFileName));
    ModalWatcher watcher;
    selectRow(pendingView, 1);
    clickToolbar("SpeedButton2");
    ASSERT_TRUE(watcher.settle());
    ASSERT_EQ(watcher.texts.size(), 1);
    EXPECT_TRUE(watcher.texts[0].startsWith(QStringLiteral("删除已经生效，但没有保存到文件")))
        << watcher.texts[0].toStdString();
    EXPECT_EQ(window->book()->pending()->lines(), QStringList{kDaily3});
    EXPECT_TRUE(window->book()->hasUnsavedChanges());

    // Once the file can be written, the next save catches up.
    ASSERT_TRUE(QDir(m_dir.path()).rmdir(kPendingFileName));
    ASSERT_TRUE(window.program->saveTasks());
    EXPECT_EQ(file(kPendingFileName), lines({kDaily3}));
}

// Three runs of a repeating task and one of a task that has left the pending list.
TEST_F(ListOperationsTest, ClearingTheCompletedListAsksAndKeepsWhatPendingTasksUse)
{
    const QStringList completed = {kWeekly5, kOnce7, kWeekly5, kWeekly5};
    start({kWeekly5}, completed);
    writeDetail("Task5.ini");
    writeDetail("Task7.ini");
    auto *clear = child<QAction>(window.get(), "N5");
    EXPECT_EQ(clear->text(), QStringLiteral("清空已完成任务"));

    ModalWatcher watcher(QMessageBox::No);
    clear->trigger();
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(watcher.texts, QStringList{QStringLiteral("确认清空已经完成任务列表吗?")});
    EXPECT_EQ(completedView->model()->rowCount(), 4);
    EXPECT_TRUE(exists("Task7.ini"));
    EXPECT_EQ(file(kCompletedFileName), lines(completed));

    watcher.setAnswer(QMessageBox::Yes);
    clear->trigger();
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(completedView->model()->rowCount(), 0);
    EXPECT_TRUE(exists("Task5.ini"));
    EXPECT_FALSE(exists("Task7.ini"));
    // The clearing is saved at once.
    EXPECT_EQ(file(kCompletedFileName), QByteArray());
    EXPECT_EQ(pendingView->model()->rowCount(), 1);
    EXPECT_EQ(file(kPendingFileName), lines({kWeekly5}));
}

// The day view's list shares the completed list's menu, which clears the completed
// list, not the day view.
TEST_F(ListOperationsTest, TheDayViewsMenuClearsTheCompletedList)
{
    start({kDaily3}, {kOnce7});
    pages->setCurrentIndex(2);
    auto *dayList = child<QTreeView>(window.get(), "ListView3");
    auto *dayView = window->findChild<DayView *>();
    ASSERT_NE(dayView, nullptr);
    dayView->search();
    ASSERT_EQ(dayList->model()->rowCount(), 1);

    auto *menu = child<QMenu>(window.get(), "PopupMenu2");
    Q_EMIT dayList->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    ModalWatcher watcher(QMessageBox::Yes);
    child<QAction>(window.get(), "N5")->trigger();
    ASSERT_TRUE(watcher.settle());
    EXPECT_EQ(completedView->model()->rowCount(), 0);
    EXPECT_EQ(dayList->model()->rowCount(), 1);
}

TEST_F(ListOperationsTest, SettingsButtonShowsTheMailSettings)
{
    start();
    WhenOpen<forms::MailSettingsDialog> settings([](forms::MailSettingsDialog *dialog) {
        child<QLineEdit>(dialog, "Edit3")->setText(QStringLiteral("smtp.example.cn"));
        child<QAbstractButton>(dialog, "BitBtn1")->click();
    });
    clickToolbar("SpeedButton4");
    ASSERT_TRUE(settings.handled(1));
    EXPECT_EQ(settings.opened, 1);
    EXPECT_EQ(window->book()->mailSettings().server, QStringLiteral("smtp.example.cn"));
    EXPECT_TRUE(file(kSettingsFileName).contains("smtphost=smtp.example.cn\r\n"));
    EXPECT_EQ(autostart.calls, QStringList{QStringLiteral("enable /opt/vantoreshel/vantoreshel")});
}

// Real mouse clicks on the toolbar, many in a row and in turn: every click opens its
// window, whichever window was open and closed before it.
TEST_F(ListOperationsTest, EveryToolbarClickOpensItsWindow)
{
    start({kDaily3});
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    WhenOpen<TaskEditorDialog> editor([](TaskEditorDialog *dialog) { dialog->reject(); });
    WhenOpen<forms::MailSettingsDialog> settings(
        [](forms::MailSettingsDialog *dialog) { dialog->reject(); });
    WhenOpen<forms::AboutDialog> about([](forms::AboutDialog *dialog) { dialog->reject(); });
    constexpr int kRounds = 15;
    for (int round = 0; round < kRounds; ++round) {
        for (const char *name : {"SpeedButton1", "SpeedButton4", "SpeedButton5"}) {
            auto *button = child<QToolButton>(window.get(), name);
            const int before = editor.opened + settings.opened + about.opened;
            QTest::mouseMove(button);
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return editor.opened + settings.opened + about.opened > before &&
                       !QApplication::activeModalWidget();
            })) << name
                << " in round " << round;
        }
    }
    EXPECT_EQ(editor.opened, kRounds);
    EXPECT_EQ(settings.opened, kRounds);
    EXPECT_EQ(about.opened, kRounds);
}

// The findings at start come in a box that leaves the window working: a box that waited
// for its OK blocked every toolbar click, and where it stood behind the window or out of
// view nothing said why.
TEST_F(ListOperationsTest, StartupFindingsLeaveTheToolbarWorking)
{
    start({kDaily3});
    // Runs inside any event loop the box would start, so a waiting box is caught and closed
    // instead of hanging the test.
    bool looked = false;
    bool waitedForOk = false;
    QTimer::singleShot(0, window.get(), [&] {
        looked = true;
        if (QWidget *modal = QApplication::activeModalWidget()) {
            waitedForOk = true;
            modal->close();
        }
    });
    const QString finding = QStringLiteral(
        "数据文件 Vantortask.ini 曾经允许其他用户读取或修改，现已改为仅本人可读写。");
    window->showStartupMessage({finding});
    ASSERT_TRUE(QTest::qWaitFor([&] { return looked; }));
    EXPECT_FALSE(waitedForOk);

    QMessageBox *notice = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            notice = box;
    }
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), finding);
    EXPECT_FALSE(notice->isModal());

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    WhenOpen<forms::MailSettingsDialog> settings(
        [](forms::MailSettingsDialog *dialog) { dialog->reject(); });
    WhenOpen<forms::AboutDialog> about([](forms::AboutDialog *dialog) { dialog->reject(); });
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        for (const char *name : {"SpeedButton4", "SpeedButton5"}) {
            auto *button = child<QToolButton>(window.get(), name);
            const int before = settings.opened + about.opened;
            QTest::mouseMove(button);
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return settings.opened + about.opened > before &&
                       !QApplication::activeModalWidget();
            })) << name
                << " in round " << round;
        }
    }
    EXPECT_EQ(settings.opened, kRounds);
    EXPECT_EQ(about.opened, kRounds);
    EXPECT_TRUE(notice->isVisible());
}

// A toolbar command whose window is open already brings that window forward: a second
// exec() of a dialog in its own would show nothing, and the editor would lose what was
// typed into it to a new task.
TEST_F(ListOperationsTest, AToolbarButtonBringsItsOpenWindowForward)
{
    start({kDaily3});
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Qt's only sign of a second exec() is a warning; the window shows nothing.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                warnings << text;
        });

    // Whether `dialog` came to the front when `button` was pressed behind it.
    const auto pressBehind = [this](QWidget *dialog, const char *button) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return false;
        // Past the dialog's modality, as a window manager's click or a queued shortcut gets.
        child<QToolButton>(window.get(), button)->click();
        return QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }) &&
               dialog->isVisible();
    };

    bool settingsForward = false;
    WhenOpen<forms::MailSettingsDialog> settings([&](forms::MailSettingsDialog *dialog) {
        settingsForward = pressBehind(dialog, "SpeedButton4");
        dialog->reject();
    });
    clickToolbar("SpeedButton4");
    ASSERT_TRUE(settings.handled(1));
    EXPECT_EQ(settings.opened, 1);
    EXPECT_TRUE(settingsForward);

    bool aboutForward = false;
    WhenOpen<forms::AboutDialog> about([&](forms::AboutDialog *dialog) {
        aboutForward = pressBehind(dialog, "SpeedButton5");
        dialog->reject();
    });
    clickToolbar("SpeedButton5");
    ASSERT_TRUE(about.handled(1));
    EXPECT_EQ(about.opened, 1);
    EXPECT_TRUE(aboutForward);

    // The editor open on a task stays on that task when "新建任务" is pressed behind it.
    bool editorForward = false;
    int modeAfter = -1;
    WhenOpen<TaskEditorDialog> editor([&](TaskEditorDialog *dialog) {
        editorForward = pressBehind(dialog, "SpeedButton1");
        modeAfter = dialog->mode();
        dialog->reject();
    });
    doubleClickRow(pendingView, 0);
    ASSERT_TRUE(editor.handled(1));
    EXPECT_EQ(editor.opened, 1);
    EXPECT_TRUE(editorForward);
    EXPECT_EQ(modeAfter, TaskEditorDialog::EditPendingTask);
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings.filter(QStringLiteral("exec")), QStringList());
}

// At any scale the editor stands inside the screen's free area, its title bar and every
// input within reach; it scrolls only where the screen is smaller than the dialog.
TEST_F(ListOperationsTest, TheEditorOpensInsideTheScreenAtAnyScale)
{
    start();
    QRect area;
    QRect frame;
    bool addReachable = false;
    bool scrolls = false;
    WhenOpen<TaskEditorDialog> editor([&](TaskEditorDialog *dialog) {
        area = dialog->screen()->availableGeometry();
        frame = dialog->frameGeometry();
        auto *scroller = child<QScrollArea>(dialog, "EditorScrollArea");
        scrolls = scroller->verticalScrollBar()->isVisible() ||
                  scroller->horizontalScrollBar()->isVisible();
        auto *add = child<QToolButton>(dialog, "SpeedButton3");
        scroller->ensureWidgetVisible(add, 0, 0);
        const QRect shown(add->mapTo(scroller->viewport(), QPoint(0, 0)), add->size());
        addReachable = scroller->viewport()->rect().contains(shown);
        dialog->reject();
    });
    clickToolbar("SpeedButton1");
    ASSERT_TRUE(editor.handled(1));
    ASSERT_EQ(editor.opened, 1);
    EXPECT_TRUE(area.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " in "
        << area.width() << "x" << area.height();
    EXPECT_TRUE(addReachable);
    if (area.width() >= 551 && area.height() >= 447) {
        EXPECT_FALSE(scrolls);
    }
}

// The keyboard reaches what the mouse does, and a header click sorts the view alone.
TEST_F(ListOperationsTest, KeysOpenDeleteAndMakeTasksAndHeadersSortOnlyTheView)
{
    start({kWeekly5, kDaily3});
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    for (const char *name : {"SpeedButton1", "SpeedButton2", "SpeedButton4", "SpeedButton5"})
        EXPECT_FALSE(child<QToolButton>(window.get(), name)->toolTip().isEmpty()) << name;

    QList<int> modes;
    WhenOpen<TaskEditorDialog> editor([&modes](TaskEditorDialog *dialog) {
        modes << dialog->mode();
        dialog->reject();
    });
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(editor.handled(1));
    EXPECT_EQ(modes, QList<int>{TaskEditorDialog::NewTask});

    // A click sorts by the subject, a second the other way round; the lists and the file
    // keep their order.
    const QByteArray before = file(kPendingFileName);
    auto *header = pendingView->header();
    const auto clickSubjectHeader = [header] {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    };
    clickSubjectHeader();
    const QString first = cell(pendingView, 0, 0);
    clickSubjectHeader();
    EXPECT_EQ(cell(pendingView, 1, 0), first);
    // One of the two orders differs from the file's: the keys below work in that one.
    if (cell(pendingView, 0, 0) == QStringLiteral("周报"))
        clickSubjectHeader();
    ASSERT_EQ(cell(pendingView, 0, 0), QStringLiteral("日报"));
    EXPECT_EQ(window->book()->pending()->lines(), (QStringList{kWeekly5, kDaily3}));
    EXPECT_EQ(file(kPendingFileName), before);

    // Enter opens the row selected in the sorted view, Delete deletes it. The keys are
    // shortcuts of the view: pressed once it has the focus, which a loaded machine may give
    // it late after the header click.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window->activateWindow();
            pendingView->setFocus();
            return pendingView->hasFocus();
        },
        5000));
    pendingView->setCurrentIndex(pendingView->model()->index(0, 0));
    QTest::keyClick(pendingView, Qt::Key_Return);
    ASSERT_TRUE(editor.handled(2));
    EXPECT_EQ(modes.size(), 2);
    EXPECT_EQ(modes.value(1), int(TaskEditorDialog::EditPendingTask));
    // The editor took the focus while it was open; a slow build may give it back late, so
    // the key is pressed again, one press at a time, until the view has it. The key asks
    // first; the answer here is yes.
    ModalWatcher yes(QMessageBox::Yes);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (QApplication::activeModalWidget())
                return false;
            window->activateWindow();
            pendingView->setFocus();
            if (!pendingView->hasFocus())
                return false;
            QTest::keyClick(pendingView, Qt::Key_Delete);
            return window->book()->pending()->count() == 1;
        },
        10000));
    EXPECT_EQ(yes.texts.value(0), QStringLiteral("删除“日报”？"));
    EXPECT_EQ(window->book()->pending()->lines(), QStringList{kWeekly5});
    EXPECT_NE(file(kPendingFileName), before);
    EXPECT_EQ(file(kPendingFileName), lines({kWeekly5}));
}

} // namespace
