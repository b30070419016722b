#pragma once

#include <QSize>

class QFrame;
class QWidget;

namespace forms {

// A panel with a lowered outer and a raised inner bevel, as every panel of the program.
QFrame *makePanel(QWidget *parent, const char *objectName);

// Makes `window` exactly `outer` in size, frame and title bar included, and keeps it
// so. The frame is known only once the window manager has framed the window, so this
// runs when the window shows and again whenever the frame it reports changes.
void keepOuterSize(QWidget *window, QSize outer);

} // namespace forms
