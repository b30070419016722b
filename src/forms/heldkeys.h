#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QKeyEvent;
class QWidget;

namespace forms {

// How keys reach the program's windows, watched for the whole application.
//
// Enter and Escape answer a dialog or a message box when they are released, not when they
// are pressed: a window that closed on the press would be gone before the release, and
// automation tools and on-screen keyboards, which send the release to the window that had
// the press only while it still has the focus, then never release the key at all, so the
// display holds it down and repeats it. In a text field of several lines Enter is a line
// break and acts at once, as ever.
//
// A key held down acts only in the window its press went to, for as long as that window
// stays open: its repeats are kept from any window that came up or took the focus while it
// was held, and from the same window shown again. A box that appears while Enter is still
// down would otherwise take a repeat for the user's answer and close before anyone saw it.
class HeldKeyGuard : public QObject
{
    Q_OBJECT
public:
    explicit HeldKeyGuard(QObject *parent = nullptr);

    // Watches every key event of the application from now on.
    static HeldKeyGuard *install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isRepeat(const QKeyEvent *key) const;
    bool pressWaitsForRelease(const QWidget *receiver, const QKeyEvent *key) const;
    bool onPress(QWidget *receiver, QEvent *event);
    void onRelease(QWidget *receiver, const QKeyEvent *key);

    int m_lastKey = 0;
    QPointer<QWidget> m_window; // where the first press of m_lastKey went
    bool m_releasedSince = true;
    quint64 m_releasedAt = 0;

    // A press held back until its release.
    struct Waiting
    {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QPointer<QWidget> receiver;
    } m_waiting;
    bool m_delivering = false;
};

} // namespace forms
