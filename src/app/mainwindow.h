#pragma once

#include <QMainWindow>
#include <QUrl>

#include <memory>

class Autostart;
class QAction;
class QCalendarWidget;
class QFrame;
class QLabel;
class QMenu;
class QNetworkAccessManager;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QToolButton;
class QTreeView;
class SecretProtector;
class TForm4;
class TSyncSmtpCli;
class TaskList;
class TaskStore;

// What the main window needs from outside: where the files are and the OS services.
// main() passes the real ones, tests pass a temporary folder and fakes.
struct MainWindowServices
{
    QString dataFolder;
    SecretProtector *secrets = nullptr;
    Autostart *autostart = nullptr;
    QString executablePath;
    // Without a tray, hiding would leave a running program nobody can reach.
    bool trayAvailable = true;
    QUrl bannerUrl;
};

// The main window: the two task lists and the day view on tabs, the toolbar with its
// clock, the status bar, the banner strip and the tray icon. Closing it hides it to the
// tray after a save; only the tray menu's "关闭" ends the program.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(const MainWindowServices &services, QWidget *parent = nullptr);
    ~TForm1() override;

    TaskStore *store() const { return m_store.get(); }
    // The one SMTP client every task's mail goes through.
    TSyncSmtpCli *SyncSmtpCli1() const { return m_syncSmtpCli1; }
    bool exitRequested() const { return m_exitRequested; }
    // The load's findings that the user must hear once (unreadable lines, lost password).
    QString startupMessage() const { return m_startupMessage; }
    QTimer *timer1() const { return m_timer1; }
    QTimer *timer2() const { return m_timer2; }
    QTimer *timer3() const { return m_timer3; }
    QTimer *timer4() const { return m_timer4; }

    // The clock label's text for `now`: "yyyy-mm-dd 星期X hh:mm ".
    static QString clockText(const QDateTime &now);

public Q_SLOTS:
    bool Button2Click(); // the save; false when a file could not be written
    void N1Click();      // show the main window
    void N2Click();      // hide it to the tray
    void N3Click();      // end the program
    void SpeedButton5Click();
    void Timer1Timer();
    void Timer2Timer();
    void showStartupMessage();

Q_SIGNALS:
    // Emitted once the exit steps have run and the program may quit.
    void exitFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FormCreate();
    bool FormDestroy();
    void buildToolbar();
    void buildPages();
    void buildStatusBar();
    void buildTray();
    QTreeView *makeListView(const char *name, TaskList *model);
    void navigateBanner();
    void trayActivated(int reason);

    MainWindowServices m_services;
    std::unique_ptr<TaskStore> m_store;
    QString m_startupMessage;
    bool m_exitRequested = false;
    bool m_exitDone = false;
    bool m_sizedToFrame = false;

    QFrame *m_panel1 = nullptr;
    QLabel *m_label6 = nullptr;
    QTabWidget *m_pageControl1 = nullptr;
    QTreeView *m_listView1 = nullptr;
    QTreeView *m_listView2 = nullptr;
    QTreeView *m_listView3 = nullptr;
    TaskList *m_dayList = nullptr; // the rows of the day picked in the calendar
    QTextBrowser *m_webBrowser1 = nullptr;
    QSpinBox *m_spinEdit1 = nullptr;
    QSpinBox *m_spinEdit2 = nullptr;
    QCalendarWidget *m_calendar1 = nullptr;
    QLabel *m_statusPanel0 = nullptr;
    QLabel *m_statusPanel1 = nullptr;
    QToolButton *m_speedButton6 = nullptr;
    QMenu *m_popupMenu1 = nullptr;
    QMenu *m_popupMenu2 = nullptr;
    QAction *m_n1 = nullptr;
    QAction *m_n2 = nullptr;
    QAction *m_n3 = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QTimer *m_timer1 = nullptr;
    QTimer *m_timer2 = nullptr;
    QTimer *m_timer3 = nullptr;
    QTimer *m_timer4 = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    TForm4 *m_form4 = nullptr;
    TSyncSmtpCli *m_syncSmtpCli1 = nullptr;
};
