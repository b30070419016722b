#pragma once

#include <QRect>
#include <QSize>
#include <Qt>

class QFrame;
class QWidget;

namespace forms {

// A dialog with a title bar, a system menu and a close box, and no minimise or maximise
// box (without the "customize" hint window managers add those anyway).
inline constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint |
                                                Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                Qt::WindowCloseButtonHint;

// A panel with a lowered outer and a raised inner bevel, as every panel of the program.
QFrame *makePanel(QWidget *parent, const char *objectName);

// Gives the top-level `window` the outer size `outer`, frame and title bar included.
// The frame is known only once the window manager has framed the window, a moment
// after it shows, so the size is set at the showing and set again when the frame turns
// up. `fixed`: the user cannot resize the window; otherwise `outer` is only where it
// starts, and no larger than the screen's available area. `shrinkToScreen`: a fixed
// window is made smaller than `outer` where the screen's free area is, for a window whose
// content scrolls. Called again, it changes the size the window keeps.
void setOuterSize(QWidget *window, QSize outer, bool fixed, bool shrinkToScreen = false);

// Where a window of outer size `outer` stands centred in `area`; when it is larger, its
// top left corner stays inside, so its title bar can be reached.
QPoint centredInside(const QRect &area, QSize outer);

// Brings `window` to the front and gives it the focus once the window system has shown
// it. A window manager may otherwise put a modal dialog behind the main window, where it
// blocks every click without being seen.
void raiseWhenShown(QWidget *window);

// When `dialog` is open already, brings it to the front with the focus and returns true.
// Setting up an open dialog again would throw away what the user has typed into it, so
// every command that opens a dialog asks this first and leaves the open one as it is.
bool bringForwardIfOpen(QWidget *dialog);

} // namespace forms
