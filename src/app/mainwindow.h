#pragma once

#include "programcontroller.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

#include <functional>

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
class Notifier;
}

namespace tasks {
struct TaskRow;
}

// What the main window needs from outside besides the program it shows.
struct MainWindowServices
{
    // Without a tray, hiding would leave a running program nobody can reach.
    bool trayAvailable = true;
    QUrl bannerUrl;
    // Null: the desktop's notification service, else the tray's message.
    platform::Notifier *notifier = nullptr;
};

// The main window: the two task lists and the day view on tabs, the toolbar with its
// clock, the status bar, the banner strip and the tray icon; a view of `program`, which
// must be started with it (ProgramController::start) and outlive it. Closing it hides it
// to the tray after a save; only the tray menu's "关闭" (or "退出定时") ends the program.
class MainWindow : public QMainWindow, public ProgramView
{
    Q_OBJECT
public:
    MainWindow(ProgramController *program, const MainWindowServices &services,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    tasks::TaskBook *book() const;
    tasks::Scheduler *scheduler() const;
    RunNotices *runNotices() const { return m_notices; }
    QTimer *startupTimer() const;
    QTimer *clockTimer() const { return m_clockTimer; }

    // The clock label's text for `now`: "yyyy-mm-dd 星期X hh:mm ".
    static QString clockText(const QDateTime &now);

public Q_SLOTS:
    void showFromTray();     // show the main window
    void hideToTray();       // hide it to the tray
    void quitProgram();      // the tray's "关闭" and "退出定时": the program's own exit
    void showMailSettings(); // SpeedButton4 "设置"
    void showAboutDialog();
    void runStartupPass();
    void updateClock();
    // The start's findings in one box: `earlier` (what was found before the window
    // existed), then what the load found. Nothing when both are empty.
    void showStartupMessage(const QStringList &earlier = {});

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildToolbar();
    void buildPages();
    void buildStatusBar();
    void buildTray();
    void keepColumnWidths();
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
    // What the program asks of the window as it ends.
    void showError(const QString &text, std::function<void()> acknowledged) override;
    void confirmExitWithoutSave(std::function<void(bool)> answer) override;
    void closeForExit() override;
    void showPendingMenu(const QPoint &pos);
    // A row "重新发送" may be offered for: a task whose mail failed or may have gone.
    static bool isResendable(const tasks::TaskRow &row);

    ProgramController *m_program;
    MainWindowServices m_services;
    const tasks::Clock *m_clock;
    std::unique_ptr<platform::Notifier> m_ownNotifier;
    RunNotices *m_notices = nullptr;
    QPointer<forms::RunDecisionDialog> m_missedDialog;
    QPointer<forms::RunDecisionDialog> m_uncertainDialog;
    bool m_closingForExit = false;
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
    // Column widths the user set, by settings key, waiting for the end of the drag.
    QHash<QString, QString> m_columnWidthsToKeep;
    QTimer *m_columnWidthsTimer = nullptr;
    QTextBrowser *m_banner = nullptr;
    QWidget *m_statusBar = nullptr;
    QLabel *m_statusLeft = nullptr;
    QToolButton *m_undoButton = nullptr;
    QLabel *m_mailStatus = nullptr;
    // A burst of mails says "sending" and "sent" thousands of times a minute; the panel
    // takes the newest text at most a few times a second.
    QTimer *m_mailStatusPace = nullptr;
    QString m_mailStatusText;
    bool m_mailStatusBehind = false;
    QToolButton *m_quitButton = nullptr;
    QMenu *m_trayMenu = nullptr;
    QMenu *m_completedMenu = nullptr;
    // The pending list's menu, and the row it was opened on.
    QMenu *m_pendingMenu = nullptr;
    quint64 m_pendingMenuKey = 0;
    QString m_pendingMenuLine;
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
