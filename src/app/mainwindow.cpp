#include "mainwindow.h"

#include "forms/aboutbox.h"
#include "mail/syncsmtpclient.h"
#include "platform/autostart.h"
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

namespace {

const QString kCaption = QStringLiteral("Vantoreshel V1.0");

QFrame *makePanel(QWidget *parent, const char *name)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    return panel;
}

} // namespace

TForm1::TForm1(const MainWindowServices &services, QWidget *parent)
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

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(10000);
    connect(m_timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    m_timer2 = new QTimer(this);
    m_timer2->setObjectName(QStringLiteral("Timer2"));
    m_timer2->setInterval(10000);
    connect(m_timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    m_timer2->start();
    m_timer3 = new QTimer(this);
    m_timer3->setObjectName(QStringLiteral("Timer3"));
    m_timer3->setInterval(30000);
    m_timer4 = new QTimer(this);
    m_timer4->setObjectName(QStringLiteral("Timer4"));
    m_timer4->setInterval(100);
    m_timer4->setSingleShot(true);

    m_form4 = new TForm4(this);

    // What stays the same for every mail; the sender, recipients, text and login are set
    // before each send.
    m_syncSmtpCli1 = new TSyncSmtpCli(this);
    m_syncSmtpCli1->setObjectName(QStringLiteral("SyncSmtpCli1"));
    m_syncSmtpCli1->setLocalAddr(QStringLiteral("0.0.0.0"));
    m_syncSmtpCli1->setPort(QStringLiteral("25"));
    m_syncSmtpCli1->setAuthType(smtpAuthNone);
    m_syncSmtpCli1->setCharSet(QStringLiteral("GB2312"));
    m_syncSmtpCli1->setContentType(smtpPlainText);
    m_syncSmtpCli1->setOwnHeaders(false);
    m_syncSmtpCli1->setTimeout(15);
    m_syncSmtpCli1->setMultiThreaded(true);

    FormCreate();
}

TForm1::~TForm1()
{
    // A run that ends without the tray's "关闭" (the session closing, say) still keeps
    // what memory holds; there is no one left to show a message to.
    if (!m_exitDone) {
        QString error;
        m_store->save(&error);
    }
}

void TForm1::buildToolbar()
{
    m_panel1 = makePanel(this, "Panel1");
    m_panel1->setFixedHeight(49);
    auto *layout = new QHBoxLayout(m_panel1);
    // Positions count from the panel's outer edge, bevel included.
    const int bevel = m_panel1->frameWidth();
    layout->setContentsMargins(6 - bevel, 8 - bevel, 0, 8 - bevel);
    layout->setSpacing(4);

    auto makeButton = [this](const char *name, const QString &caption, QStyle::StandardPixmap icon,
                             QSize size) {
        auto *button = new QToolButton(m_panel1);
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
    connect(help, &QToolButton::clicked, this, &TForm1::SpeedButton5Click);

    // Ends the program. Hidden while the tray's menu offers "关闭"; without a tray it is
    // the only way out, so it shows.
    m_speedButton6 = makeButton("SpeedButton6", QStringLiteral("退出定时"),
                                QStyle::SP_DialogCloseButton, buttonSize);
    layout->addWidget(m_speedButton6);
    m_speedButton6->setVisible(!m_services.trayAvailable);
    connect(m_speedButton6, &QToolButton::clicked, this, &TForm1::N3Click);

    QToolButton *mail =
        makeButton("SpeedButton3", QStringLiteral("邮件"), QStyle::SP_DirIcon, QSize(43, 25));
    mail->move(430, 8);
    mail->hide();

    layout->addStretch(1);
    m_label6 = new QLabel(m_panel1);
    m_label6->setObjectName(QStringLiteral("Label6"));
    m_label6->setFixedWidth(180);
    m_label6->setAlignment(Qt::AlignCenter);
    QPalette red = m_label6->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_label6->setPalette(red);
    layout->addWidget(m_label6);
    layout->setAlignment(m_label6, Qt::AlignVCenter);
}

QTreeView *TForm1::makeListView(const char *name, TaskList *model)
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

void TForm1::buildPages()
{
    m_pageControl1 = new QTabWidget;
    m_pageControl1->setObjectName(QStringLiteral("PageControl1"));
    m_pageControl1->setDocumentMode(true);

    // Tab "定时任务列表": the pending list above the banner strip.
    auto *pending = new QWidget;
    pending->setObjectName(QStringLiteral("TabSheet1"));
    auto *pendingLayout = new QVBoxLayout(pending);
    pendingLayout->setContentsMargins(0, 0, 0, 0);
    pendingLayout->setSpacing(0);
    m_listView1 = makeListView("ListView1", m_store->pending());
    pendingLayout->addWidget(m_listView1, 1);
    QFrame *banner = makePanel(pending, "Panel2");
    banner->setFixedHeight(52);
    auto *bannerLayout = new QVBoxLayout(banner);
    bannerLayout->setContentsMargins(1, 1, 1, 1);
    m_webBrowser1 = new QTextBrowser(banner);
    m_webBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    m_webBrowser1->setFrameStyle(QFrame::NoFrame);
    m_webBrowser1->setOpenExternalLinks(true);
    m_webBrowser1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_webBrowser1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bannerLayout->addWidget(m_webBrowser1);
    pendingLayout->addWidget(banner);
    auto *button1 = new QPushButton(QStringLiteral("转到已完成"), pending);
    button1->setObjectName(QStringLiteral("Button1"));
    button1->hide();
    auto *button2 = new QPushButton(QStringLiteral("save"), pending);
    button2->setObjectName(QStringLiteral("Button2"));
    button2->hide();
    connect(button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    m_pageControl1->addTab(pending, QStringLiteral("定时任务列表"));

    // Tab "已完成任务".
    m_popupMenu2 = new QMenu(this);
    m_popupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    m_popupMenu2->addAction(QStringLiteral("清空已完成任务"))->setObjectName(QStringLiteral("N5"));
    m_listView2 = makeListView("ListView2", m_store->completed());
    m_listView2->setToolTip(QStringLiteral("按鼠标右键可清空任务"));
    m_listView2->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listView2, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_popupMenu2->popup(m_listView2->viewport()->mapToGlobal(pos));
    });
    m_pageControl1->addTab(m_listView2, QStringLiteral("已完成任务"));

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
    m_spinEdit1 = new QSpinBox(strip);
    m_spinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    m_spinEdit1->setRange(2000, 2050);
    m_spinEdit1->setValue(2008);
    auto *monthLabel = new QLabel(QStringLiteral("月"), strip);
    m_spinEdit2 = new QSpinBox(strip);
    m_spinEdit2->setObjectName(QStringLiteral("SpinEdit2"));
    m_spinEdit2->setRange(1, 12);
    m_spinEdit2->setValue(1);
    m_calendar1 = new QCalendarWidget(strip);
    m_calendar1->setObjectName(QStringLiteral("Calendar1"));
    m_calendar1->setFixedSize(320, 120);
    m_calendar1->setFirstDayOfWeek(Qt::Sunday);
    m_calendar1->setNavigationBarVisible(false);
    m_calendar1->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar1->setToolTip(QStringLiteral("选定日期后双击开始检索"));
    for (QWidget *w : {static_cast<QWidget *>(yearLabel), static_cast<QWidget *>(m_spinEdit1),
                       static_cast<QWidget *>(monthLabel), static_cast<QWidget *>(m_spinEdit2)})
        stripLayout->addWidget(w, 0, Qt::AlignTop);
    stripLayout->addSpacing(12);
    stripLayout->addWidget(m_calendar1, 0, Qt::AlignTop);
    stripLayout->addStretch(1);
    agendaLayout->addWidget(strip);
    m_listView3 = makeListView("ListView3", m_dayList);
    m_listView3->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listView3, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_popupMenu2->popup(m_listView3->viewport()->mapToGlobal(pos));
    });
    agendaLayout->addWidget(m_listView3, 1);
    m_pageControl1->addTab(agenda, QStringLiteral("每日行事历"));

    m_pageControl1->setCurrentIndex(0);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_panel1);
    layout->addWidget(m_pageControl1, 1);
    setCentralWidget(central);
}

void TForm1::buildStatusBar()
{
    auto *bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setFixedHeight(19);
    bar->setSizeGripEnabled(false);
    m_statusPanel0 = new QLabel(bar);
    m_statusPanel0->setObjectName(QStringLiteral("StatusBar1Panel0"));
    m_statusPanel0->setFixedWidth(300);
    m_statusPanel1 = new QLabel(bar);
    m_statusPanel1->setObjectName(QStringLiteral("StatusBar1Panel1"));
    bar->addWidget(m_statusPanel0);
    bar->addWidget(m_statusPanel1, 1);
    setStatusBar(bar);
}

void TForm1::buildTray()
{
    m_popupMenu1 = new QMenu(this);
    m_popupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    m_n1 = m_popupMenu1->addAction(QStringLiteral("显示主界面"));
    m_n1->setObjectName(QStringLiteral("N1"));
    m_n1->setEnabled(false);
    m_n2 = m_popupMenu1->addAction(QStringLiteral("最小化"));
    m_n2->setObjectName(QStringLiteral("N2"));
    m_n3 = m_popupMenu1->addAction(QStringLiteral("关闭"));
    m_n3->setObjectName(QStringLiteral("N3"));
    connect(m_n1, &QAction::triggered, this, &TForm1::N1Click);
    connect(m_n2, &QAction::triggered, this, &TForm1::N2Click);
    connect(m_n3, &QAction::triggered, this, &TForm1::N3Click);

    if (!m_services.trayAvailable)
        return;
    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/vantoreshel.png")), this);
    m_tray->setObjectName(QStringLiteral("antTaskbarIcon1"));
    m_tray->setToolTip(kCaption);
    m_tray->setContextMenu(m_popupMenu1);
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { trayActivated(reason); });
    m_tray->show();
}

// A left click shows the window; the double-click that may follow adds nothing, and the
// right button only opens the menu (the tray does that itself).
void TForm1::trayActivated(int reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        N1Click();
}

void TForm1::FormCreate()
{
    QPalette hints = QToolTip::palette();
    hints.setColor(QPalette::ToolTipBase, QColor(0, 255, 0));
    hints.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(hints);

    const TaskStore::LoadReport report = m_store->load();
    m_startupMessage = report.message();

    m_timer1->setSingleShot(true);
    m_timer1->start();
}

QString TForm1::clockText(const QDateTime &now)
{
    return now.toString(QStringLiteral("yyyy-MM-dd ")) + WeekdayName(now.date()) +
           now.toString(QStringLiteral(" HH:mm "));
}

void TForm1::Timer2Timer()
{
    m_label6->setText(clockText(QDateTime::currentDateTime()));
}

void TForm1::Timer1Timer()
{
    m_timer1->stop();
    navigateBanner();
    m_timer3->start();
}

// The banner is shown once per run. Any failure (no network, a missing page) leaves
// the strip empty and says nothing: it is decoration, not function.
void TForm1::navigateBanner()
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
                m_webBrowser1->setHtml(QString::fromUtf8(reply->readAll()));
        });
        return;
    }
    if (url.isValid() && !url.isEmpty())
        m_webBrowser1->setSource(url);
}

bool TForm1::Button2Click()
{
    QString error;
    if (m_store->save(&error))
        return true;
    QMessageBox::critical(this, kCaption, error);
    return false;
}

void TForm1::N1Click()
{
    m_n2->setEnabled(true);
    m_n1->setEnabled(false);
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::N2Click()
{
    if (!m_services.trayAvailable) {
        showMinimized();
        return;
    }
    m_n2->setEnabled(false);
    m_n1->setEnabled(true);
    hide();
}

void TForm1::N3Click()
{
    m_exitRequested = true;
    close();
}

void TForm1::SpeedButton5Click()
{
    m_form4->exec();
}

void TForm1::showStartupMessage()
{
    if (!m_startupMessage.isEmpty())
        QMessageBox::warning(this, kCaption, m_startupMessage);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_exitRequested) {
        if (!FormDestroy()) {
            m_exitRequested = false;
            event->ignore();
            return;
        }
        event->accept();
        Q_EMIT exitFinished();
        return;
    }
    Button2Click();
    event->ignore();
    N2Click();
}

void TForm1::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Minimising hides the window to the tray. Deferred, because hiding inside the
    // state change confuses some window managers.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_services.trayAvailable)
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                N2Click();
        });
}

void TForm1::showEvent(QShowEvent *event)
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
    Timer2Timer();
}

// The exit steps: renew the autostart entry while the user wants it, then save. When
// the save fails the user may stay, so the tasks in memory are not thrown away unasked.
// Returns false when the program is to keep running.
bool TForm1::FormDestroy()
{
    if (m_exitDone)
        return true;
    if (m_store->mailSettings().winrun && m_services.autostart) {
        QString error;
        if (!m_services.autostart->enable(m_services.executablePath, &error))
            QMessageBox::critical(this, kCaption, error);
    }
    if (!Button2Click() &&
        QMessageBox::question(
            this, kCaption,
            QStringLiteral("任务没有保存成功，退出后未保存的修改将会丢失。仍然退出吗?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    m_exitDone = true;
    return true;
}
