#pragma once

#include "tasks/schedulerhost.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

#include <memory>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMessageBox;
class QNetworkAccessManager;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QToolButton;
class QTreeView;
class DayView;
class RunNotices;
class TaskListModel;
namespace forms {
class RunDecisionDialog;
}
namespace forms {
class AboutDialog;
class MailSettingsDialog;
class TaskEditorDialog;
} // namespace forms

namespace platform {
class Autostart;
class Notifier;
class PowerOff;
class SecretProtector;
} // namespace platform

namespace tasks {
class Clock;
class Scheduler;
class TaskBook;
} // namespace tasks

// What the main window needs from outside: where the files are and the OS services.
// main() passes the real ones, tests pass a temporary folder and fakes.
struct MainWindowServices
{
    QString dataFolder;
    platform::SecretProtector *secrets = nullptr;
    platform::Autostart *autostart = nullptr;
    QString executablePath;
    // Without a tray, hiding would leave a running program nobody can reach.
    bool trayAvailable = true;
    QUrl bannerUrl;
    // Null: a power-off is refused and reported. Tests pass a fake.
    platform::PowerOff *powerOff = nullptr;
    // Null: the machine's clock.
    const tasks::Clock *clock = nullptr;
    // Null: the desktop's notification service, else the tray's message.
    platform::Notifier *notifier = nullptr;
};

// The main window: the two task lists and the day view on tabs, the toolbar with its
// clock, the status bar, the banner strip and the tray icon. Closing it hides it to the
// tray after a save; only the tray menu's "关闭" ends the program.
class MainWindow : public QMainWindow, private tasks::SchedulerHost
{
    Q_OBJECT
public:
    explicit MainWindow(const MainWindowServices &services, QWidget *parent = nullptr);
    ~MainWindow() override;

    tasks::TaskBook *book() const { return m_book.get(); }
    bool exitRequested() const { return m_exitRequested; }
    // 0, or 1 when the program ended with data it could not save where it belongs.
    int exitCode() const { return m_exitCode; }
    // The load's findings that the user must hear once (unreadable lines, lost password).
    QString startupMessage() const { return m_startupMessage; }
    tasks::Scheduler *scheduler() const { return m_scheduler.get(); }
    RunNotices *runNotices() const { return m_notices; }
    QTimer *startupTimer() const;
    QTimer *clockTimer() const { return m_clockTimer; }

    // The clock label's text for `now`: "yyyy-mm-dd 星期X hh:mm ".
    static QString clockText(const QDateTime &now);

public Q_SLOTS:
    // Writes what the task book could not write when it changed; false (after telling the
    // user) when a file still cannot be written.
    bool saveTasks();
    void showFromTray(); // show the main window
    void hideToTray();   // hide it to the tray
    void quitProgram();  // end the program
    // A signal asks the program to end (logout, systemctl stop, Ctrl+C): nobody may be
    // there to answer a question, so a save that fails leaves a recovery copy instead.
    void quitOnSignal();
    // The session is ending (logout, shutdown) and may end the program without a signal
    // once this returns: a mail on its way is waited for, then everything is saved.
    void commitSessionData();
    void showMailSettings(); // SpeedButton4 "设置"
    void showAboutDialog();
    void runStartupPass();
    void updateClock();
    // The start's findings in one box: `earlier` (what was found before the window
    // existed), then what the load found. Nothing when both are empty.
    void showStartupMessage(const QStringList &earlier = {});

Q_SIGNALS:
    // Emitted once the exit steps have run and the program may quit.
    void exitFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void loadTasks();
    bool runExitSteps();
    void keepRecoveryCopy(const QString &saveError);
    void buildToolbar();
    void buildPages();
    void buildStatusBar();
    void buildTray();
    void connectListOperations();
    // Panel 0 of the status bar: what became of the last deletion.
    void showListMessage(const QString &text);
    void navigateBanner();
    void trayActivated(int reason);

    // What the scheduler asks of the window; none of it waits for the user.
    void showWindow() override;
    void showMailStatus(const QString &text) override;
    void showNotice(const QString &caption, const QString &text) override;
    void showRunReport(const tasks::RunReport &report) override;
    void reportError(const QString &text) override;
    void askAboutMissedRuns(const QList<tasks::RunDecision> &runs) override;
    void askAboutUncertainRuns(const QList<tasks::RunDecision> &runs) override;
    void showPendingMenu(const QPoint &pos);

    MainWindowServices m_services;
    std::unique_ptr<tasks::TaskBook> m_book;
    std::unique_ptr<tasks::Clock> m_systemClock;
    std::unique_ptr<platform::PowerOff> m_noPowerOff;
    std::unique_ptr<tasks::Scheduler> m_scheduler;
    std::unique_ptr<platform::Notifier> m_ownNotifier;
    RunNotices *m_notices = nullptr;
    QString m_startupMessage;
    bool m_exitRequested = false;
    bool m_waitingForSend = false; // the exit waits for the mail on its way
    bool m_quitBySignal = false;
    int m_exitCode = 0;
    QPointer<forms::RunDecisionDialog> m_missedDialog;
    QPointer<forms::RunDecisionDialog> m_uncertainDialog;
    bool m_exitDone = false;
    bool m_placed = false; // centred on the screen at the first showing

    QFrame *m_toolbar = nullptr;
    QToolButton *m_newButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QLabel *m_clockLabel = nullptr;
    QTabWidget *m_tabs = nullptr;
    TaskListModel *m_pendingModel = nullptr;
    TaskListModel *m_completedModel = nullptr;
    QTreeView *m_pendingView = nullptr;
    QTreeView *m_completedView = nullptr;
    DayView *m_dayView = nullptr;
    QTextBrowser *m_banner = nullptr;
    QWidget *m_statusBar = nullptr;
    QLabel *m_statusLeft = nullptr;
    QToolButton *m_undoButton = nullptr;
    QLabel *m_mailStatus = nullptr;
    QToolButton *m_quitButton = nullptr;
    QMenu *m_trayMenu = nullptr;
    QMenu *m_completedMenu = nullptr;
    QAction *m_clearCompletedAction = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_hideAction = nullptr;
    QAction *m_quitAction = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QTimer *m_clockTimer = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    forms::TaskEditorDialog *m_taskEditor = nullptr;
    forms::MailSettingsDialog *m_mailSettingsDialog = nullptr;
    forms::AboutDialog *m_aboutDialog = nullptr;
};
