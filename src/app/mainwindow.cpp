#include "mainwindow.h"

#include "dayview.h"
#include "forms/aboutdialog.h"
#include "forms/formparts.h"
#include "forms/mailsettingsdialog.h"
#include "forms/plaintext.h"
#include "forms/rundecisiondialog.h"
#include "forms/taskeditordialog.h"
#include "listoperations.h"
#include "platform/autostart.h"
#include "platform/notifier.h"
#include "platform/poweroff.h"
#include "platform/programtitle.h"
#include "platform/textfile.h"
#include "runnotices.h"
#include "tasklistmodel.h"
#include "tasklistview.h"
#include "tasks/clock.h"
#include "tasks/scheduler.h"
#include "tasks/taskbook.h"
#include "tasks/taskentry.h"
#include "traynotifier.h"

#include <QApplication>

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
#include <QStandardPaths>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdio>

using forms::AboutDialog;
using tasks::TaskBook;

namespace {

const QString kCaption = platform::programTitle();
// The window's size at start, frame included.
constexpr QSize kOuterSize(693, 500);

using forms::makePanel;

// A control the window's layout has always had but that nothing uses any more; it keeps
// its name so that the window looks as it always did to anyone comparing.
void addHiddenPlaceholder(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->hide();
}

} // namespace

MainWindow::MainWindow(ProgramController *program, const MainWindowServices &services,
                       QWidget *parent)
    : QMainWindow(parent)
    , m_program(program)
    , m_services(services)
    , m_clock(program->clock())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/vantoreshel.png")));
    forms::setOuterSize(this, kOuterSize, false);

    buildToolbar();
    buildStatusBar();
    buildPages();
    keepColumnWidths();
    buildTray();

    platform::Notifier *notifier = m_services.notifier;
    if (!notifier) {
        m_ownNotifier = platform::createDesktopNotifier(kCaption);
        if (!m_ownNotifier && m_tray)
            m_ownNotifier = std::make_unique<TrayNotifier>(m_tray);
        notifier = m_ownNotifier.get();
    }
    m_notices = new RunNotices(book(), m_clock, notifier, this);
    connect(m_notices, &RunNotices::windowWanted, this, &MainWindow::showFromTray);
    connect(m_program, &ProgramController::startupPassRan, this, &MainWindow::navigateBanner);
    m_clockTimer = new QTimer(this);
    m_clockTimer->setObjectName(QStringLiteral("Timer2"));
    m_clockTimer->setInterval(10000);
    connect(m_clockTimer, &QTimer::timeout, this, &MainWindow::updateClock);
    m_clockTimer->start();

    m_taskEditor = new forms::TaskEditorDialog(book(), m_clock, this);
    m_mailSettingsDialog = new forms::MailSettingsDialog(book(), m_clock, m_program->autostart(),
                                                         m_program->executablePath(), this);
    m_aboutDialog = new AboutDialog(this);
    connectListOperations();

    QPalette hints = QToolTip::palette();
    hints.setColor(QPalette::ToolTipBase, QColor(0, 255, 0));
    hints.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(hints);
}

MainWindow::~MainWindow()
{
    delete m_notices;
    m_notices = nullptr;
    delete takeCentralWidget();
}

tasks::TaskBook *MainWindow::book() const
{
    return m_program->book();
}

tasks::Scheduler *MainWindow::scheduler() const
{
    return m_program->scheduler();
}

void MainWindow::connectListOperations()
{
    auto *operations =
        new ListOperations(book(), m_taskEditor, m_tabs, m_pendingView, m_completedView, this);
    connect(m_newButton, &QToolButton::clicked, operations, &ListOperations::newTask);
    auto *newTask = new QAction(this);
    newTask->setObjectName(QStringLiteral("NewTaskShortcut"));
    newTask->setShortcut(QKeySequence::New);
    newTask->setShortcutContext(Qt::WindowShortcut);
    addAction(newTask);
    connect(newTask, &QAction::triggered, operations, &ListOperations::newTask);
    connect(m_deleteButton, &QToolButton::clicked, operations, &ListOperations::deleteSelectedTask);
    connect(m_clearCompletedAction, &QAction::triggered, operations,
            &ListOperations::clearCompletedTasks);

    auto *undo = new QAction(QStringLiteral("撤销删除"), this);
    undo->setObjectName(QStringLiteral("UndoDeleteAction"));
    undo->setShortcut(QKeySequence::Undo);
    undo->setShortcutContext(Qt::WindowShortcut);
    undo->setEnabled(false);
    addAction(undo);
    m_undoButton->setDefaultAction(undo);
    connect(undo, &QAction::triggered, operations, &ListOperations::undoDelete);
    connect(operations, &ListOperations::undoAvailable, undo, &QAction::setEnabled);
    connect(operations, &ListOperations::undoAvailable, m_undoButton, &QWidget::setVisible);
    connect(operations, &ListOperations::taskDeleted, this, [this](const QString &subject) {
        showListMessage(QStringLiteral("已删除“%1”，可按 Ctrl+Z 撤销").arg(subject));
    });
    connect(operations, &ListOperations::deletionUndone, this, [this](const QString &subject) {
        showListMessage(QStringLiteral("已恢复“%1”").arg(subject));
    });
}

void MainWindow::showListMessage(const QString &text)
{
    const int room = m_statusLeft->contentsRect().width() - m_statusLeft->indent() * 2;
    m_statusLeft->setText(m_statusLeft->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    m_statusLeft->setToolTip(forms::plainToolTip(text));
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
    m_newButton =
        makeButton("SpeedButton1", QStringLiteral("新建任务"), QStyle::SP_FileIcon, buttonSize);
    m_newButton->setToolTip(QStringLiteral("新建一个定时邮件或定时提醒（Ctrl+N）"));
    layout->addWidget(m_newButton);
    m_deleteButton =
        makeButton("SpeedButton2", QStringLiteral("删除任务"), QStyle::SP_TrashIcon, buttonSize);
    m_deleteButton->setToolTip(QStringLiteral("删除当前列表中选定的任务（Delete）"));
    layout->addWidget(m_deleteButton);
    QToolButton *settings =
        makeButton("SpeedButton4", QStringLiteral("设置"), QStyle::SP_ComputerIcon, buttonSize);
    settings->setToolTip(QStringLiteral("发信邮箱、SMTP服务器和开机自动运行"));
    layout->addWidget(settings);
    connect(settings, &QToolButton::clicked, this, &MainWindow::showMailSettings);
    QToolButton *help =
        makeButton("SpeedButton5", QStringLiteral("帮助"), QStyle::SP_DialogHelpButton, buttonSize);
    help->setToolTip(QStringLiteral("关于本程序和使用帮助"));
    layout->addWidget(help);
    connect(help, &QToolButton::clicked, this, &MainWindow::showAboutDialog);

    // Ends the program. Hidden while the tray's menu offers "关闭"; without a tray it is
    // the only way out, so it shows.
    m_quitButton = makeButton("SpeedButton6", QStringLiteral("退出定时"),
                              QStyle::SP_DialogCloseButton, buttonSize);
    m_quitButton->setToolTip(QStringLiteral("保存任务并退出程序"));
    layout->addWidget(m_quitButton);
    m_quitButton->setVisible(!m_services.trayAvailable);
    connect(m_quitButton, &QToolButton::clicked, this, &MainWindow::quitProgram);

    makeButton("SpeedButton3", QStringLiteral("邮件"), QStyle::SP_DirIcon, QSize(43, 25))->hide();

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
    m_pendingModel = new TaskListModel(book()->pending(), this);
    m_pendingModel->setClock(m_clock);
    m_completedModel = new TaskListModel(book()->completed(), TaskListModel::Rows::Completed, this);
    m_pendingView = makeTaskListView("ListView1", m_pendingModel);
    m_pendingView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pendingView, &QWidget::customContextMenuRequested, this,
            &MainWindow::showPendingMenu);
    pendingLayout->addWidget(m_pendingView, 1);
    QFrame *banner = makePanel(pending, "Panel2");
    banner->setFixedHeight(52);
    auto *bannerLayout = new QVBoxLayout(banner);
    bannerLayout->setContentsMargins(1, 1, 1, 1);
    m_banner = new QTextBrowser(banner);
    m_banner->setObjectName(QStringLiteral("WebBrowser1"));
    m_banner->setFrameStyle(QFrame::NoFrame);
    // Its links are for the mouse: without a frame or a caret, a focus stop here would show
    // nowhere.
    m_banner->setFocusPolicy(Qt::NoFocus);
    m_banner->setOpenExternalLinks(true);
    m_banner->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_banner->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bannerLayout->addWidget(m_banner);
    pendingLayout->addWidget(banner);
    addHiddenPlaceholder(pending, "Button1", QStringLiteral("转到已完成"));
    addHiddenPlaceholder(pending, "Button2", QStringLiteral("save"));
    m_tabs->addTab(pending, QStringLiteral("定时任务列表"));

    // Tab "已完成任务".
    m_completedMenu = new QMenu(this);
    m_completedMenu->setObjectName(QStringLiteral("PopupMenu2"));
    m_clearCompletedAction = m_completedMenu->addAction(QStringLiteral("清空已完成任务"));
    m_clearCompletedAction->setObjectName(QStringLiteral("N5"));
    m_completedView = makeTaskListView("ListView2", m_completedModel);
    m_completedView->setToolTip(QStringLiteral("按鼠标右键可清空任务"));
    m_completedView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_completedView, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_completedMenu->popup(m_completedView->viewport()->mapToGlobal(pos));
    });
    m_tabs->addTab(m_completedView, QStringLiteral("已完成任务"));

    // Tab "每日行事历".
    m_dayView = new DayView(book()->pending(), m_clock, m_completedMenu);
    m_tabs->addTab(m_dayView, QStringLiteral("每日行事历"));

    m_tabs->setCurrentIndex(0);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolbar);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_statusBar);
    setCentralWidget(central);
}

// The widths the user gives a list's columns come back at the next start: each list's are
// kept in the settings file under its own key, once a drag has ended.
void MainWindow::keepColumnWidths()
{
    m_columnWidthsTimer = new QTimer(this);
    m_columnWidthsTimer->setSingleShot(true);
    m_columnWidthsTimer->setInterval(500);
    connect(m_columnWidthsTimer, &QTimer::timeout, this, [this] {
        for (auto it = m_columnWidthsToKeep.cbegin(); it != m_columnWidthsToKeep.cend(); ++it) {
            // Widths are a comfort: one that cannot be kept is not worth a message.
            QString ignored;
            book()->setViewSetting(it.key(), it.value(), &ignored);
        }
        m_columnWidthsToKeep.clear();
    });
    for (QTreeView *view : findChildren<QTreeView *>()) {
        TaskListColumns *columns = TaskListColumns::of(view);
        if (!columns)
            continue;
        const QString key = QStringLiteral("columns") + view->objectName();
        QList<int> widths;
        for (const QString &width : book()->viewSetting(key).split(u',', Qt::SkipEmptyParts))
            widths << width.trimmed().toInt();
        columns->setUserWidths(widths);
        connect(columns, &TaskListColumns::userWidthsChanged, this,
                [this, key](const QList<int> &changed) {
                    QStringList texts;
                    for (int width : changed)
                        texts << QString::number(width);
                    m_columnWidthsToKeep.insert(key, texts.join(u','));
                    m_columnWidthsTimer->start();
                });
    }
}

// Two sunken panels in a strip 19 pixels high under the tabs: panel 0, 300 pixels wide,
// says what became of the last deletion, with "撤销删除" beside it while that can be
// undone; panel 1 takes the rest and shows how the last mail send went. Built by hand
// rather than as a QStatusBar, whose own spacing would leave the text too little room.
void MainWindow::buildStatusBar()
{
    m_statusBar = new QWidget;
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar->setFixedHeight(19);
    const auto makeStatusPanel = [this](const char *name) {
        auto *panel = new QLabel(m_statusBar);
        panel->setObjectName(QString::fromLatin1(name));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(3);
        panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return panel;
    };
    m_statusLeft = makeStatusPanel("StatusBar1Panel0");
    m_statusLeft->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    m_statusLeft->setFixedWidth(300);
    forms::makePlainText(m_statusLeft);
    m_undoButton = new QToolButton(m_statusBar);
    m_undoButton->setObjectName(QStringLiteral("UndoDeleteButton"));
    m_undoButton->setAutoRaise(true);
    m_undoButton->setFixedHeight(19);
    m_undoButton->hide();
    m_mailStatus = makeStatusPanel("StatusBar1Panel1");
    m_mailStatusPace = new QTimer(this);
    m_mailStatusPace->setSingleShot(true);
    m_mailStatusPace->setInterval(200);
    connect(m_mailStatusPace, &QTimer::timeout, this, [this] {
        if (m_mailStatusBehind) {
            m_mailStatusBehind = false;
            showMailStatus(m_mailStatusText);
        }
    });
    // It shows the server's own words.
    forms::makePlainText(m_mailStatus);
    auto *layout = new QHBoxLayout(m_statusBar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_statusLeft);
    layout->addWidget(m_undoButton);
    layout->addWidget(m_mailStatus, 1);
}

void MainWindow::showMailStatus(const QString &text)
{
    m_mailStatusText = text;
    if (m_mailStatusPace->isActive()) {
        m_mailStatusBehind = true;
        return;
    }
    m_mailStatus->setText(text);
    m_mailStatus->setToolTip(forms::plainToolTip(text));
    m_mailStatusPace->start();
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

QString MainWindow::clockText(const QDateTime &now)
{
    return now.toString(QStringLiteral("yyyy-MM-dd ")) + tasks::WeekdayName(now.date()) +
           now.toString(QStringLiteral(" HH:mm "));
}

void MainWindow::updateClock()
{
    const QString text = clockText(m_clock->now());
    // A new minute may move the next runs on.
    if (text != m_clockLabel->text()) {
        m_pendingModel->refreshNextRuns();
        m_clockLabel->setText(text);
    }
}

QTimer *MainWindow::startupTimer() const
{
    return scheduler()->startupTimer();
}

// Timer1: the scheduler's start-up pass, which also shows the banner.
void MainWindow::runStartupPass()
{
    scheduler()->runStartupPass();
}

void MainWindow::showWindow()
{
    if (!isVisible() || isMinimized())
        showFromTray();
}

// Boxes that leave the scheduler and the window free while they wait for their OK.
void MainWindow::showNotice(const QString &caption, const QString &text)
{
    m_notices->showNotice(caption, text);
}

void MainWindow::showRunReport(const tasks::RunReport &report)
{
    m_notices->showRunReport(report);
}

void MainWindow::reportError(const QString &text)
{
    m_notices->showError(kCaption, text);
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
    m_program->quit();
}

void MainWindow::showError(const QString &text, std::function<void()> acknowledged)
{
    forms::openPlainMessage(this, QMessageBox::Critical, kCaption, text, QMessageBox::Ok,
                            QMessageBox::NoButton, this,
                            [acknowledged = std::move(acknowledged)](QMessageBox::StandardButton) {
                                if (acknowledged)
                                    acknowledged();
                            });
}

void MainWindow::confirmExitWithoutSave(std::function<void(bool)> answer)
{
    forms::askPlainQuestion(
        this, kCaption, QStringLiteral("任务没有保存成功，退出后未保存的修改将会丢失。仍然退出吗?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No, this,
        [answer = std::move(answer)](QMessageBox::StandardButton chosen) {
            answer(chosen == QMessageBox::Yes);
        });
}

void MainWindow::closeForExit()
{
    m_closingForExit = true;
    close();
}

namespace {

using SchedulerAnswer = void (tasks::Scheduler::*)(const QList<tasks::RunDecision> &);

// Runs that wait for the user's word join the one dialog of their kind, on top, without
// waiting for it: the answers go to the scheduler as they are given.
void askAbout(QPointer<forms::RunDecisionDialog> &dialog,
              const forms::RunDecisionDialog::Texts &texts, tasks::Scheduler *scheduler,
              SchedulerAnswer first, SchedulerAnswer second, const QList<tasks::RunDecision> &runs,
              QWidget *owner)
{
    if (!dialog) {
        dialog = new forms::RunDecisionDialog(
            texts,
            [scheduler, first](const QList<tasks::RunDecision> &chosen) {
                (scheduler->*first)(chosen);
            },
            [scheduler, second](const QList<tasks::RunDecision> &chosen) {
                (scheduler->*second)(chosen);
            },
            owner);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog->addRuns(runs);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace

void MainWindow::askAboutMissedRuns(const QList<tasks::RunDecision> &runs)
{
    showWindow();
    askAbout(m_missedDialog, forms::RunDecisionDialog::missedRunTexts(), scheduler(),
             &tasks::Scheduler::runMissed, &tasks::Scheduler::skipMissed, runs, this);
}

void MainWindow::askAboutUncertainRuns(const QList<tasks::RunDecision> &runs)
{
    showWindow();
    askAbout(m_uncertainDialog, forms::RunDecisionDialog::uncertainRunTexts(), scheduler(),
             &tasks::Scheduler::resend, &tasks::Scheduler::markSent, runs, this);
}

// The pending list's right-button menu: a mail that failed or may have gone can be sent
// again by hand. The menu does not wait for its choice: the tasks run on meanwhile, so
// the choice acts on the row the user opened it on, looked up again by its key, and only
// while that row still holds the same task in a state that may be sent again.
void MainWindow::showPendingMenu(const QPoint &pos)
{
    const tasks::TaskRow *row = taskRowOf(m_pendingView, m_pendingView->indexAt(pos));
    if (!row || !isResendable(*row))
        return;
    if (!m_pendingMenu) {
        m_pendingMenu = new QMenu(this);
        m_pendingMenu->setObjectName(QStringLiteral("PendingMenu"));
        QAction *resend = m_pendingMenu->addAction(QStringLiteral("重新发送"));
        resend->setObjectName(QStringLiteral("ResendAction"));
        connect(resend, &QAction::triggered, this, [this] {
            const tasks::TaskList *pending = book()->pending();
            const int now = pending->rowOfKey(m_pendingMenuKey);
            if (now < 0 || pending->line(now) != m_pendingMenuLine ||
                !isResendable(pending->row(now)))
                return;
            scheduler()->resendRow(m_pendingMenuKey);
        });
    }
    m_pendingMenuKey = row->key;
    m_pendingMenuLine = row->line;
    m_pendingMenu->popup(m_pendingView->viewport()->mapToGlobal(pos));
}

bool MainWindow::isResendable(const tasks::TaskRow &row)
{
    return row.entry &&
           (row.status == tasks::TaskStatus::Failed || row.status == tasks::TaskStatus::Uncertain);
}

// The dialogs open without waiting for their close: each does its own work on its buttons.
void MainWindow::showMailSettings()
{
    if (!forms::bringForwardIfOpen(m_mailSettingsDialog))
        m_mailSettingsDialog->show();
}

void MainWindow::showAboutDialog()
{
    if (!forms::bringForwardIfOpen(m_aboutDialog))
        m_aboutDialog->show();
}

void MainWindow::showStartupMessage(const QStringList &earlier)
{
    QStringList parts = earlier;
    parts << m_program->startupMessage();
    parts.removeAll(QString());
    // A box that waited for its OK would block every click on the window while it stood
    // unseen behind it or on another desktop; this one lets the window work around it.
    if (!parts.isEmpty())
        m_notices->showNotice(kCaption, parts.join(QStringLiteral("\n\n")));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closingForExit) {
        event->accept();
        return;
    }
    m_program->saveTasks();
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
    if (!m_placed) {
        m_placed = true;
        if (const QScreen *screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            move(forms::centredInside(area, kOuterSize.boundedTo(area.size())));
        }
    }
    updateClock();
}
