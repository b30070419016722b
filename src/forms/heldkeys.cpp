#include "heldkeys.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace forms {

HeldKeyGuard::HeldKeyGuard(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("HeldKeyGuard"));
}

HeldKeyGuard *HeldKeyGuard::install()
{
    auto *guard = new HeldKeyGuard(qApp);
    qApp->installEventFilter(guard);
    return guard;
}

bool HeldKeyGuard::isRepeat(const QKeyEvent *key) const
{
    if (key->isAutoRepeat())
        return true;
    // The display repeats a key it holds down as a release and a press with one time stamp;
    // the toolkit flags the pair only when both are already waiting, which a busy program
    // does not always see. A press with no release since the last is a repeat as well.
    if (key->key() != m_lastKey)
        return false;
    return !m_releasedSince || (key->timestamp() != 0 && key->timestamp() == m_releasedAt);
}

bool HeldKeyGuard::pressWaitsForRelease(const QWidget *receiver, const QKeyEvent *key) const
{
    if (!qobject_cast<const QDialog *>(receiver->window()))
        return false;
    switch (key->key()) {
    case Qt::Key_Escape:
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return !qobject_cast<const QPlainTextEdit *>(receiver) &&
               !qobject_cast<const QTextEdit *>(receiver);
    default:
        return false;
    }
}

bool HeldKeyGuard::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Hide:
        // A window that closes takes the held key with it: shown again, it is a new
        // showing that the press never reached.
        if (watched == m_window)
            m_window = nullptr;
        return false;
    case QEvent::KeyRelease:
        if (widget)
            onRelease(widget, static_cast<QKeyEvent *>(event));
        return false;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        return widget && !m_delivering && onPress(widget, event);
    default:
        return false;
    }
}

bool HeldKeyGuard::onPress(QWidget *receiver, QEvent *event)
{
    const auto *key = static_cast<QKeyEvent *>(event);
    QWidget *window = receiver->window();
    const bool repeat = isRepeat(key);
    // A shortcut is asked about first, with the press itself still to come: only the press
    // counts, but a repeat that may not act here is kept from the shortcuts as well.
    if (event->type() == QEvent::ShortcutOverride) {
        if (!repeat || (key->key() == m_lastKey && window == m_window))
            return false;
        event->ignore();
        return true;
    }
    if (!repeat) {
        m_lastKey = key->key();
        m_window = window;
    } else if (key->key() != m_lastKey) {
        // Repeats of a key whose press came before this program saw any.
        m_lastKey = key->key();
        m_window = nullptr;
    }
    m_releasedSince = false;
    const bool waits = pressWaitsForRelease(receiver, key);
    if (!repeat && waits)
        m_waiting = {key->key(), key->modifiers(), key->text(), receiver};
    if (!waits && (!repeat || window == m_window))
        return false;
    event->ignore();
    return true;
}

void HeldKeyGuard::onRelease(QWidget *receiver, const QKeyEvent *key)
{
    if (key->key() != m_lastKey)
        return;
    m_releasedSince = true;
    m_releasedAt = key->timestamp();
    const Waiting waiting = m_waiting;
    if (waiting.key != key->key() || !waiting.receiver)
        return;
    m_waiting = {};
    // Only where the press went, and while that window is still the one it went to.
    if (receiver->window() != m_window || waiting.receiver->window() != m_window ||
        !m_window->isVisible())
        return;
    QKeyEvent press(QEvent::KeyPress, waiting.key, waiting.modifiers, waiting.text);
    m_delivering = true;
    QCoreApplication::sendEvent(waiting.receiver, &press);
    m_delivering = false;
}

} // namespace forms
