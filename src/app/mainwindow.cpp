#include "mainwindow.h"

#include "forms/aboutdialog.h"
#include "platform/autostart.h"
#include "platform/poweroff.h"
#include "tasks/clock.h"
#include "tasks/scheduler.h"
#include "tasks/taskentry.h"
#include "tasks/taskstore.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

using forms::AboutDialog;
using tasks::TaskList;
using tasks::TaskStore;

namespace {

const QString kCaption = QStringLiteral("Vantoreshel V1.0");

// Stands in when no power-off service was given: a task that asks for one says so.
class RefusedPowerOff final : public platform::PowerOff
{
public:
    bool powerOff(QString *error) override
    {
        if (error)
            *error = QStringLiteral("无法关闭计算机：本程序没有关机服务。");
        return false;
    }
};

QFrame *makePanel(QWidget *parent, const char *name)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    return panel;
}

} // namespace

MainWindow::MainWindow(const MainWindowServices &services, QWidget *parent)
    : QMainWindow(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/vantoreshel.png")));
    resize(693, 500);

    m_store = std::make_unique<TaskStore>(m_services.dataFolder, m_services.secrets);
    m_dayList = new TaskList(this);

    buildToolbar();
    buildPages();
    buildStatusBar();
    buildTray();

    if (!m_services.clock) {
        m_systemClock = std::make_unique<tasks::SystemClock>();
        m_services.clock = m_systemClock.get();
    }
    if (!m_services.powerOff) {
        m_noPowerOff = std::make_unique<RefusedPowerOff>();
        m_services.powerOff = m_noPowerOff.get();
    }
    m_scheduler =
        std::make_unique<tasks::Scheduler>(m_store.get(), static_cast<tasks::SchedulerHost *>(this),
                                           m_services.powerOff, m_services.clock);
    connect(m_scheduler.get(), &tasks::Scheduler::startupPassRan, this,
            &MainWindow::navigateBanner);
    m_clockTimer = new QTimer(this);
    m_clockTimer->setObjectName(QStringLiteral("Timer2"));
    m_clockTimer->setInterval(10000);
    connect(m_clockTimer, &QTimer::timeout, this, &MainWindow::updateClock);
    m_clockTimer->start();

    m_aboutDialog = new AboutDialog(this);

    loadTasks();
}

MainWindow::~MainWindow()
{
    for (const QPointer<QMessageBox> &box : std::as_const(m_openBoxes))
        delete box.data();
    // A run that ends without the tray's "关闭" (the session closing, say) still keeps
    // what memory holds; there is no one left to show a message to.
    if (!m_exitDone) {
        QString error;
        m_store->save(&error);
    }
}

void MainWindow::buildToolbar()
{
    m_toolbar = makePanel(this, "Panel1");
    m_toolbar->setFixedHeight(49);
    auto *layout = new QHBoxLayout(m_toolbar);
    // Positions count from the panel's outer edge, bevel included.
    const int bevel = m_toolbar->frameWidth();
    layout->setContentsMargins(6 - bevel, 8 - bevel, 0, 8 - bevel);
    layout->setSpacing(4);

    auto makeButton = [this](const char *name, const QString &caption, QStyle::StandardPixmap icon,
                             QSize size) {
        auto *button = new QToolButton(m_toolbar);
        button->setObjectName(QString::fromLatin1(name));
        button->setText(caption);
        button->setIcon(style()->standardIcon(icon));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setFixedSize(size);
        return button;
    };
    const QSize buttonSize(78, 33);
    layout->addWidget(
        makeButton("SpeedButton1", QStringLiteral("新建任务"), QStyle::SP_FileIcon, buttonSize));
    layout->addWidget(
        makeButton("SpeedButton2", QStringLiteral("删除任务"), QStyle::SP_TrashIcon, buttonSize));
    layout->addWidget(
        makeButton("SpeedButton4", QStringLiteral("设置"), QStyle::SP_ComputerIcon, buttonSize));
    QToolButton *help =
        makeButton("SpeedButton5", QStringLiteral("帮助"), QStyle::SP_DialogHelpButton, buttonSize);
    layout->addWidget(help);
    connect(help, &QToolButton::clicked, this, &MainWindow::showAboutDialog);

    // Ends the program. Hidden while the tray's menu offers "关闭"; without a tray it is
    // the only way out, so it shows.
    m_quitButton = makeButton("SpeedButton6", QStringLiteral("退出定时"),
                              QStyle::SP_DialogCloseButton, buttonSize);
    layout->addWidget(m_quitButton);
    m_quitButton->setVisible(!m_services.trayAvailable);
    connect(m_quitButton, &QToolButton::clicked, this, &MainWindow::quitProgram);

    QToolButton *mail =
        makeButton("SpeedButton3", QStringLiteral("邮件"), QStyle::SP_DirIcon, QSize(43, 25));
    mail->move(430, 8);
    mail->hide();

    layout->addStretch(1);
    m_clockLabel = new QLabel(m_toolbar);
    m_clockLabel->setObjectName(QStringLiteral("Label6"));
    m_clockLabel->setFixedWidth(180);
    m_clockLabel->setAlignment(Qt::AlignCenter);
    QPalette red = m_clockLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_clockLabel->setPalette(red);
    layout->addWidget(m_clockLabel);
    layout->setAlignment(m_clockLabel, Qt::AlignVCenter);
}

QTreeView *MainWindow::makeListView(const char *name, TaskList *model)
{
    auto *view = new QTreeView;
    view->setObjectName(QString::fromLatin1(name));
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(false);
    view->setModel(model);
    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(false);
    const int widths[] = {240, 80, 60, 60, 200};
    for (int column = 0; column < 5; ++column)
        view->setColumnWidth(column, widths[column]);
    return view;
}

void MainWindow::buildPages()
{
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("PageControl1"));
    m_tabs->setDocumentMode(true);

    // Tab "定时任务列表": the pending list above the banner strip.
    auto *pending = new QWidget;
    pending->setObjectName(QStringLiteral("TabSheet1"));
    auto *pendingLayout = new QVBoxLayout(pending);
    pendingLayout->setContentsMargins(0, 0, 0, 0);
    pendingLayout->setSpacing(0);
    m_pendingView = makeListView("ListView1", m_store->pending());
    pendingLayout->addWidget(m_pendingView, 1);
    QFrame *banner = makePanel(pending, "Panel2");
    banner->setFixedHeight(52);
    auto *bannerLayout = new QVBoxLayout(banner);
    bannerLayout->setContentsMargins(1, 1, 1, 1);
    m_banner = new QTextBrowser(banner);
    m_banner->setObjectName(QStringLiteral("WebBrowser1"));
    m_banner->setFrameStyle(QFrame::NoFrame);
    m_banner->setOpenExternalLinks(true);
    m_banner->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_banner->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bannerLayout->addWidget(m_banner);
    pendingLayout->addWidget(banner);
    auto *button1 = new QPushButton(QStringLiteral("转到已完成"), pending);
    button1->setObjectName(QStringLiteral("Button1"));
    button1->hide();
    auto *button2 = new QPushButton(QStringLiteral("save"), pending);
    button2->setObjectName(QStringLiteral("Button2"));
    button2->hide();
    connect(button2, &QPushButton::clicked, this, &MainWindow::saveTasks);
    m_tabs->addTab(pending, QStringLiteral("定时任务列表"));

    // Tab "已完成任务".
    m_completedMenu = new QMenu(this);
    m_completedMenu->setObjectName(QStringLiteral("PopupMenu2"));
    m_completedMenu->addAction(QStringLiteral("清空已完成任务"))
        ->setObjectName(QStringLiteral("N5"));
    m_completedView = makeListView("ListView2", m_store->completed());
    m_completedView->setToolTip(QStringLiteral("按鼠标右键可清空任务"));
    m_completedView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_completedView, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_completedMenu->popup(m_completedView->viewport()->mapToGlobal(pos));
    });
    m_tabs->addTab(m_completedView, QStringLiteral("已完成任务"));

    // Tab "每日行事历": year, month and calendar above the day's tasks.
    auto *agenda = new QWidget;
    agenda->setObjectName(QStringLiteral("TabSheet3"));
    auto *agendaLayout = new QVBoxLayout(agenda);
    agendaLayout->setContentsMargins(0, 0, 0, 0);
    agendaLayout->setSpacing(0);
    QFrame *strip = makePanel(agenda, "Panel3");
    strip->setFixedHeight(151);
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 8, 8, 8);
    auto *yearLabel = new QLabel(QStringLiteral("年"), strip);
    m_yearSpin = new QSpinBox(strip);
    m_yearSpin->setObjectName(QStringLiteral("SpinEdit1"));
    m_yearSpin->setRange(2000, 2050);
    m_yearSpin->setValue(2008);
    auto *monthLabel = new QLabel(QStringLiteral("月"), strip);
    m_monthSpin = new QSpinBox(strip);
    m_monthSpin->setObjectName(QStringLiteral("SpinEdit2"));
    m_monthSpin->setRange(1, 12);
    m_monthSpin->setValue(1);
    m_calendar = new QCalendarWidget(strip);
    m_calendar->setObjectName(QStringLiteral("Calendar1"));
    m_calendar->setFixedSize(320, 120);
    m_calendar->setFirstDayOfWeek(Qt::Sunday);
    m_calendar->setNavigationBarVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setToolTip(QStringLiteral("选定日期后双击开始检索"));
    for (QWidget *w : {static_cast<QWidget *>(yearLabel), static_cast<QWidget *>(m_yearSpin),
                       static_cast<QWidget *>(monthLabel), static_cast<QWidget *>(m_monthSpin)})
        stripLayout->addWidget(w, 0, Qt::AlignTop);
    stripLayout->addSpacing(12);
    stripLayout->addWidget(m_calendar, 0, Qt::AlignTop);
    stripLayout->addStretch(1);
    agendaLayout->addWidget(strip);
    m_dayView = makeListView("ListView3", m_dayList);
    m_dayView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_dayView, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_completedMenu->popup(m_dayView->viewport()->mapToGlobal(pos));
    });
    agendaLayout->addWidget(m_dayView, 1);
    m_tabs->addTab(agenda, QStringLiteral("每日行事历"));

    m_tabs->setCurrentIndex(0);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolbar);
    layout->addWidget(m_tabs, 1);
    setCentralWidget(central);
}

void MainWindow::buildStatusBar()
{
    auto *bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setFixedHeight(19);
    bar->setSizeGripEnabled(false);
    m_statusLeft = new QLabel(bar);
    m_statusLeft->setObjectName(QStringLiteral("StatusBar1Panel0"));
    m_statusLeft->setFixedWidth(300);
    m_mailStatus = new QLabel(bar);
    m_mailStatus->setObjectName(QStringLiteral("StatusBar1Panel1"));
    bar->addWidget(m_statusLeft);
    bar->addWidget(m_mailStatus, 1);
    setStatusBar(bar);
}

void MainWindow::buildTray()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("PopupMenu1"));
    m_showAction = m_trayMenu->addAction(QStringLiteral("显示主界面"));
    m_showAction->setObjectName(QStringLiteral("N1"));
    m_showAction->setEnabled(false);
    m_hideAction = m_trayMenu->addAction(QStringLiteral("最小化"));
    m_hideAction->setObjectName(QStringLiteral("N2"));
    m_quitAction = m_trayMenu->addAction(QStringLiteral("关闭"));
    m_quitAction->setObjectName(QStringLiteral("N3"));
    connect(m_showAction, &QAction::triggered, this, &MainWindow::showFromTray);
    connect(m_hideAction, &QAction::triggered, this, &MainWindow::hideToTray);
    connect(m_quitAction, &QAction::triggered, this, &MainWindow::quitProgram);

    if (!m_services.trayAvailable)
        return;
    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/vantoreshel.png")), this);
    m_tray->setObjectName(QStringLiteral("antTaskbarIcon1"));
    m_tray->setToolTip(kCaption);
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { trayActivated(reason); });
    m_tray->show();
}

// A left click shows the window; the double-click that may follow adds nothing, and the
// right button only opens the menu (the tray does that itself).
void MainWindow::trayActivated(int reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        showFromTray();
}

void MainWindow::loadTasks()
{
    QPalette hints = QToolTip::palette();
    hints.setColor(QPalette::ToolTipBase, QColor(0, 255, 0));
    hints.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(hints);

    const TaskStore::LoadReport report = m_store->load();
    m_startupMessage = report.message();

    m_scheduler->start();
}

QString MainWindow::clockText(const QDateTime &now)
{
    return now.toString(QStringLiteral("yyyy-MM-dd ")) + tasks::WeekdayName(now.date()) +
           now.toString(QStringLiteral(" HH:mm "));
}

void MainWindow::updateClock()
{
    m_clockLabel->setText(clockText(QDateTime::currentDateTime()));
}

QTimer *MainWindow::startupTimer() const
{
    return m_scheduler->startupTimer();
}

// Timer1: the scheduler's start-up pass, which also shows the banner.
void MainWindow::runStartupPass()
{
    m_scheduler->runStartupPass();
}

void MainWindow::showWindow()
{
    if (!isVisible() || isMinimized())
        showFromTray();
}

void MainWindow::showMailStatus(const QString &text)
{
    m_mailStatus->setText(text);
}

// A box of its own, without owner, that leaves the scheduler and the window free while
// it waits for its OK.
void MainWindow::showNotice(const QString &caption, const QString &text)
{
    showBox(new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok));
}

void MainWindow::reportError(const QString &text)
{
    showBox(new QMessageBox(QMessageBox::Critical, kCaption, text, QMessageBox::Ok));
}

void MainWindow::showBox(QMessageBox *box)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    m_openBoxes.removeAll(nullptr);
    m_openBoxes.append(box);
    box->show();
}

// The banner is shown once per run. Any failure (no network, a missing page) leaves
// the strip empty and says nothing: it is decoration, not function.
void MainWindow::navigateBanner()
{
    const QUrl url = m_services.bannerUrl;
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        QNetworkRequest request(url);
        request.setTransferTimeout(15000);
        QNetworkReply *reply = m_network->get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            if (reply->error() == QNetworkReply::NoError)
                m_banner->setHtml(QString::fromUtf8(reply->readAll()));
        });
        return;
    }
    if (url.isValid() && !url.isEmpty())
        m_banner->setSource(url);
}

bool MainWindow::saveTasks()
{
    QString error;
    if (m_store->save(&error))
        return true;
    QMessageBox::critical(this, kCaption, error);
    return false;
}

void MainWindow::showFromTray()
{
    m_hideAction->setEnabled(true);
    m_showAction->setEnabled(false);
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::hideToTray()
{
    if (!m_services.trayAvailable) {
        showMinimized();
        return;
    }
    m_hideAction->setEnabled(false);
    m_showAction->setEnabled(true);
    hide();
}

void MainWindow::quitProgram()
{
    m_exitRequested = true;
    close();
}

void MainWindow::showAboutDialog()
{
    m_aboutDialog->exec();
}

void MainWindow::showStartupMessage()
{
    if (!m_startupMessage.isEmpty())
        QMessageBox::warning(this, kCaption, m_startupMessage);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_exitRequested) {
        if (!runExitSteps()) {
            m_exitRequested = false;
            event->ignore();
            return;
        }
        event->accept();
        Q_EMIT exitFinished();
        return;
    }
    saveTasks();
    event->ignore();
    hideToTray();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Minimising hides the window to the tray. Deferred, because hiding inside the
    // state change confuses some window managers.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_services.trayAvailable)
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hideToTray();
        });
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_sizedToFrame) {
        m_sizedToFrame = true;
        // 693 by 500 is the outer size, frame included.
        const QSize frame = frameGeometry().size() - geometry().size();
        resize(QSize(693, 500) - frame);
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - QPoint(693 / 2, 500 / 2));
    }
    updateClock();
}

// The exit steps: renew the autostart entry while the user wants it, then save. When
// the save fails the user may stay, so the tasks in memory are not thrown away unasked.
// Returns false when the program is to keep running.
bool MainWindow::runExitSteps()
{
    if (m_exitDone)
        return true;
    if (m_store->mailSettings().winrun && m_services.autostart) {
        QString error;
        if (!m_services.autostart->enable(m_services.executablePath, &error))
            QMessageBox::critical(this, kCaption, error);
    }
    if (!saveTasks() &&
        QMessageBox::question(
            this, kCaption,
            QStringLiteral("任务没有保存成功，退出后未保存的修改将会丢失。仍然退出吗?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    m_exitDone = true;
    return true;
}
