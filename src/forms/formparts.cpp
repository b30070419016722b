#include "formparts.h"

#include <QEvent>
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace forms {

namespace {

// Watches a top-level window for the moments its frame may have become known: the
// first showing and every move (framing the window moves its client area).
class OuterSizeKeeper : public QObject
{
public:
    OuterSizeKeeper(QWidget *window, QSize outer)
        : QObject(window)
        , m_window(window)
        , m_outer(outer)
    {
        window->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Move))
            fit();
        return false;
    }

private:
    void fit()
    {
        QMargins frame;
        if (const QWindow *handle = m_window->windowHandle())
            frame = handle->frameMargins();
        const QSize inner(m_outer.width() - frame.left() - frame.right(),
                          m_outer.height() - frame.top() - frame.bottom());
        if (m_window->minimumSize() != inner || m_window->maximumSize() != inner)
            m_window->setFixedSize(inner);
    }

    QPointer<QWidget> m_window;
    QSize m_outer;
};

} // namespace

QFrame *makePanel(QWidget *parent, const char *objectName)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(objectName));
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    return panel;
}

void keepOuterSize(QWidget *window, QSize outer)
{
    new OuterSizeKeeper(window, outer);
}

} // namespace forms
