#include "formparts.h"

#include <QEvent>
#include <QFrame>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace forms {

namespace {

// The frame the window manager last put around one of the program's windows. A window
// about to be framed reports none yet; the others' frame is the best guess until then.
QMargins g_knownFrame;

class OuterSizeKeeper : public QObject
{
public:
    OuterSizeKeeper(QWidget *window, QSize outer, bool fixed, bool shrinkToScreen)
        : QObject(window)
        , m_window(window)
        , m_outer(outer)
        , m_fixed(fixed)
        , m_shrinkToScreen(shrinkToScreen)
    {
        setObjectName(QStringLiteral("OuterSizeKeeper"));
        // Framing ends with a move of the client area, which is not always delivered
        // after the frame can be read: look again a few times after each showing.
        m_poll.setInterval(50);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            if (++m_polls >= 20)
                m_poll.stop();
            fit();
        });
        window->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::Show) {
            fit();
            m_polls = 0;
            m_poll.start();
        } else if (event->type() == QEvent::Move) {
            fit();
        }
        return false;
    }

    // A window whose parts come and go keeps one keeper and changes its size.
    void setOuter(QSize outer, bool fixed, bool shrinkToScreen)
    {
        m_outer = outer;
        m_fixed = fixed;
        m_shrinkToScreen = shrinkToScreen;
        m_done = false;
        fit();
    }

private:
    void fit()
    {
        if (m_done)
            return;
        QMargins frame;
        if (const QWindow *handle = m_window->windowHandle())
            frame = handle->frameMargins();
        const bool framed = !frame.isNull();
        if (framed)
            g_knownFrame = frame;
        else
            frame = g_knownFrame;
        QSize outer = m_outer;
        // A window the user may resize starts no larger than the screen's free area, so
        // that at a large scale its title bar and toolbar are still on the screen.
        if (!m_fixed || m_shrinkToScreen) {
            if (const QScreen *screen = m_window->screen())
                outer = outer.boundedTo(screen->availableGeometry().size());
        }
        const QSize inner(outer.width() - frame.left() - frame.right(),
                          outer.height() - frame.top() - frame.bottom());
        if (m_fixed) {
            if (m_window->minimumSize() != inner || m_window->maximumSize() != inner)
                m_window->setFixedSize(inner);
            return;
        }
        if (m_window->size() != inner)
            m_window->resize(inner);
        // A window the user may resize keeps whatever size the user gives it later.
        if (framed || (m_window->isVisible() && m_polls >= 20)) {
            m_done = true;
            m_poll.stop();
        }
    }

    QWidget *m_window;
    QSize m_outer;
    bool m_fixed;
    bool m_shrinkToScreen;
    bool m_done = false;
    int m_polls = 0;
    QTimer m_poll;
};

} // namespace

QFrame *makePanel(QWidget *parent, const char *objectName)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(objectName));
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    return panel;
}

void setOuterSize(QWidget *window, QSize outer, bool fixed, bool shrinkToScreen)
{
    const QList<QObject *> keepers = window->findChildren<QObject *>(
        QStringLiteral("OuterSizeKeeper"), Qt::FindDirectChildrenOnly);
    if (!keepers.isEmpty()) {
        static_cast<OuterSizeKeeper *>(keepers.first())->setOuter(outer, fixed, shrinkToScreen);
        return;
    }
    new OuterSizeKeeper(window, outer, fixed, shrinkToScreen);
}

QPoint centredInside(const QRect &area, QSize outer)
{
    const int x = area.left() + std::max(0, (area.width() - outer.width()) / 2);
    const int y = area.top() + std::max(0, (area.height() - outer.height()) / 2);
    return {x, y};
}

void raiseWhenShown(QWidget *window)
{
    QTimer::singleShot(0, window, [window] {
        if (!window->isVisible())
            return;
        window->raise();
        window->activateWindow();
    });
}

bool bringForwardIfOpen(QWidget *dialog)
{
    if (!dialog->isVisible())
        return false;
    if (dialog->isMinimized())
        dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
    dialog->raise();
    dialog->activateWindow();
    return true;
}

} // namespace forms
