// Enter and Escape answer a box or a dialog when released, and a key held down acts only in
// the window its press went to: its repeats close no box or dialog that came up while it
// was down, nor the same dialog shown again.

#include "forms/heldkeys.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using forms::HeldKeyGuard;

namespace {

// A key event as the display sends it, at time `at` (milliseconds).
void send(QWidget *target, QEvent::Type type, Qt::Key key, bool repeat, quint64 at)
{
    const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : QString();
    QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
    event.setTimestamp(at);
    QApplication::sendEvent(target, &event);
}

// Key events as the display sends them. A key it holds down repeats as a release and a press
// with one time stamp, flagged as a repeat by the toolkit only when it sees both at once.
struct Display
{
    quint64 now = 1000;
    void press(QWidget *w, Qt::Key key) { send(w, QEvent::KeyPress, key, false, now += 50); }
    void release(QWidget *w, Qt::Key key) { send(w, QEvent::KeyRelease, key, false, now += 50); }
    void repeat(QWidget *w, Qt::Key key, bool flagged)
    {
        now += 40;
        send(w, QEvent::KeyRelease, key, flagged, now);
        send(w, QEvent::KeyPress, key, flagged, now);
    }
    // What automation sends to a window: no time stamp at all.
    void untimed(QWidget *w, Qt::Key key)
    {
        send(w, QEvent::KeyPress, key, false, 0);
        send(w, QEvent::KeyRelease, key, false, 0);
    }
};

class HeldKeys : public ::testing::Test
{
protected:
    void SetUp() override { qApp->installEventFilter(&guard); }
    void TearDown() override { qApp->removeEventFilter(&guard); }

    HeldKeyGuard guard;
    Display display;
};

// Enter and Escape answer a box or a dialog at their release: the window is still there for
// the release, whichever way it is sent.
TEST_F(HeldKeys, AnswerKeysActOnTheirRelease)
{
    QDialog dialog;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("提醒"));
    const struct
    {
        QWidget *window;
        Qt::Key key;
    } cases[] = {{&dialog, Qt::Key_Escape}, {&box, Qt::Key_Return}, {&box, Qt::Key_Escape}};
    for (const auto &c : cases) {
        c.window->show();
        display.press(c.window, c.key);
        EXPECT_TRUE(c.window->isVisible()) << c.key;
        display.release(c.window, c.key);
        EXPECT_FALSE(c.window->isVisible()) << c.key;
        c.window->show();
        display.untimed(c.window, c.key);
        EXPECT_FALSE(c.window->isVisible()) << c.key;
    }
}

TEST_F(HeldKeys, RepeatsOfAKeyPressedElsewhereCloseNothing)
{
    QWidget window;
    window.show();
    QDialog dialog;
    dialog.show();
    display.press(&dialog, Qt::Key_Escape);
    display.repeat(&dialog, Qt::Key_Escape, false);
    display.repeat(&dialog, Qt::Key_Escape, true);
    ASSERT_FALSE(dialog.isVisible());

    // Opened again while Escape is still down: its repeats are not the user's answer.
    dialog.show();
    for (const bool flagged : {false, true, false})
        display.repeat(&dialog, Qt::Key_Escape, flagged);
    display.release(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());

    // A box that came up while Enter was held since the window before.
    display.press(&window, Qt::Key_Return);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("提醒"));
    box.show();
    for (const bool flagged : {false, true})
        display.repeat(&box, Qt::Key_Return, flagged);
    display.release(&box, Qt::Key_Return);
    EXPECT_TRUE(box.isVisible());
    // A press of its own answers it.
    display.press(&box, Qt::Key_Return);
    display.release(&box, Qt::Key_Return);
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(dialog.isVisible());
}

// Where the key went down, holding it does what it always did.
TEST_F(HeldKeys, RepeatsInTheWindowOfThePressActAsEver)
{
    QPlainTextEdit edit;
    edit.show();
    display.press(&edit, Qt::Key_Return);
    display.repeat(&edit, Qt::Key_Return, false);
    display.repeat(&edit, Qt::Key_Return, true);
    display.release(&edit, Qt::Key_Return);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("\n\n\n"));
}

} // namespace
