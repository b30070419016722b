/*
 * Builds the about box and takes the user from its two links to the help page or to a mail to the
 * author. Both links go through m_openUrl, which reports by callback whether the address opened; a
 * false leads to a fallback, the built-in help window or a warning that names the address. The
 * copy of the help page and the help window are each made on first need and then used again.
 */
#include "aboutdialog.h"

#include "formparts.h"
#include "links.h"
#include "plaintext.h"

#include "platform/browser.h"
#include "platform/programtitle.h"
#include "platform/temporaryfile.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTemporaryFile>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace forms {

// Naming the window hints replaces the default set: the box gets a title and a close button but no
// minimize or maximize button, in keeping with its fixed size.
AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
    , m_openUrl([](const QUrl &url, QObject *context, std::function<void(bool)> done) {
        platform::openUrlWatched(url, context, std::move(done));
    })
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(platform::programTitle());
    setModal(true);

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setFixedSize(41, 41);
    picture->setPixmap(QPixmap(QStringLiteral(":/vantoreshel.png"))
                           .scaled(41, 41, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    auto *title = new QLabel(QStringLiteral("Vantor 定时邮件发送"), this);
    title->setObjectName(QStringLiteral("Label1"));
    auto *version = new QLabel(QStringLiteral("版本 1.0"), this);
    version->setObjectName(QStringLiteral("Label2"));

    auto makeLink = [this](const char *name, const QString &caption) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setText(caption);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    QToolButton *help = makeLink("SpeedButton2", QStringLiteral("软件帮助"));
    QToolButton *contact = makeLink("SpeedButton3", QStringLiteral("联系作者"));

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("SpeedButton1"));
    ok->setDefault(true);

    auto *texts = new QHBoxLayout;
    texts->addWidget(title);
    texts->addSpacing(12);
    texts->addWidget(version);
    texts->addStretch();
    auto *links = new QHBoxLayout;
    links->addWidget(help);
    links->addWidget(contact);
    links->addStretch();
    auto *right = new QVBoxLayout;
    right->addLayout(texts);
    right->addLayout(links);
    auto *top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addLayout(right);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(ok);
    bottom->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addLayout(top);
    layout->addSpacing(12);
    layout->addLayout(bottom);
    // Comes after the layout is filled, as the size hint is taken from it. Each dimension is the
    // larger of the two: a hint of 280x150 gives 300x150.
    setFixedSize(sizeHint().expandedTo(QSize(300, 130)));

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(help, &QToolButton::clicked, this, &AboutDialog::openHelpPage);
    connect(contact, &QToolButton::clicked, this, &AboutDialog::writeToAuthor);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::showEvent(QShowEvent *event)
{
    // Centres the box on its parent at each show. A parent frame of 800x600 at (100, 100) has its
    // centre at (499, 399); a 300x130 box then moves to (350, 335).
    if (parentWidget())
        move(parentWidget()->frameGeometry().center() - rect().center());
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore after minimizing, and
    // raises nothing.
    if (!event->spontaneous())
        raiseWhenShown(this);
}

// The help page ships inside the program; a browser cannot read it there, so it gets a
// private copy under a unique name in the temporary folder, kept for the run.
QUrl AboutDialog::helpPageUrl()
{
    // A failed attempt leaves m_helpCopy empty, so the next click tries again; the empty URL
    // returned then is what openHelpPage() tests for.
    if (!m_helpCopy) {
        QFile resource(Links::kHelpResource);
        if (!resource.open(QIODevice::ReadOnly))
            return {};
        m_helpCopy = platform::temporaryCopy(QStringLiteral("vantoreshel-help-XXXXXX.htm"),
                                             resource.readAll());
        if (!m_helpCopy)
            return {};
    }
    return QUrl::fromLocalFile(m_helpCopy->fileName());
}

void AboutDialog::openHelpPage()
{
    const QUrl url = helpPageUrl();
    if (url.isEmpty()) {
        showHelpInside();
        return;
    }
    // A browser that cannot be started, or that says so a moment later, leaves the user
    // with the program's own help window.
    m_openUrl(url, this, [this](bool opened) {
        if (!opened)
            showHelpInside();
    });
}

void AboutDialog::showHelpInside()
{
    if (!m_helpWindow) {
        QFile resource(Links::kHelpResource);
        // Checked before the window is made, so that a failure leaves m_helpWindow null and no
        // empty window is shown later.
        if (!resource.open(QIODevice::ReadOnly)) {
            plainWarning(this, windowTitle(), QStringLiteral("无法打开帮助页面。"));
            return;
        }
        m_helpWindow = new QDialog(this, kDialogFlags);
        m_helpWindow->setObjectName(QStringLiteral("HelpWindow"));
        m_helpWindow->setWindowTitle(QStringLiteral("Vantoreshel 帮助"));
        auto *page = new QTextBrowser(m_helpWindow);
        page->setObjectName(QStringLiteral("HelpBrowser"));
        // The page is the program's own; its links lead out to where a browser would go.
        page->setHtml(QString::fromUtf8(resource.readAll()));
        page->setOpenExternalLinks(true);
        auto *close = new QPushButton(QStringLiteral("关闭"), m_helpWindow);
        close->setObjectName(QStringLiteral("HelpCloseButton"));
        // Accepting only hides the window; it stays a child of the about box and is shown again by
        // the next call.
        connect(close, &QPushButton::clicked, m_helpWindow, &QDialog::accept);
        auto *layout = new QVBoxLayout(m_helpWindow);
        layout->addWidget(page);
        layout->addWidget(close, 0, Qt::AlignRight);
        QSize size(640, 520);
        // Shrinks the window to leave a margin on a small screen: 1024x560 available allows
        // 984x480, so 640x520 becomes 640x480.
        if (const QScreen *screen = this->screen())
            size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 80));
        m_helpWindow->resize(size);
    }
    // show() does nothing for a window already open, perhaps behind others, hence the raise and
    // activation. Being a child of the modal about box, it still takes input.
    m_helpWindow->show();
    m_helpWindow->raise();
    m_helpWindow->activateWindow();
}

void AboutDialog::writeToAuthor()
{
    m_openUrl(QUrl(Links::kContact), this, [this](bool opened) {
        // path() drops the scheme, so of a mailto link the text shows the bare address to write
        // to.
        if (!opened)
            plainWarning(this, windowTitle(),
                         QStringLiteral("无法启动邮件程序，请直接写信给 %1。")
                             .arg(QUrl(Links::kContact).path()));
    });
}

} // namespace forms
