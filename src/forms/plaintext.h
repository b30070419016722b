#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QLabel;

namespace forms {

// Texts that come from a task, a file, a server or the user are shown as written: never
// read as markup, their line breaks kept. Qt guesses rich text from anything that looks
// like a tag, so every such text goes through one of these.

// `text` with each bidirectional control character (embeddings, overrides, isolates and
// the direction marks) replaced by a visible "[U+202E]": one hidden in a subject or a
// task's text could otherwise turn the rest of the line around and make it read as
// something else.
QString withVisibleBidiControls(const QString &text);

// A tooltip that shows `text` literally, line breaks included, its direction controls
// made visible.
QString plainToolTip(const QString &text);

// A label, or every label of a message box (its text, informative and detailed text),
// set to plain text; a message box's texts also get their direction controls made
// visible, so no box shows a text turned around.
void makePlainText(QLabel *label);
void makePlainText(QMessageBox *box);

// Message boxes with the text as plain text. None of them waits: each opens, returns at
// once and deletes itself when it closes, so the event loop, the scheduler's ticks and
// every other window go on meanwhile. A box with a parent keeps the parent's window (and
// the windows above it) waiting until it is answered; one without stands on its own.
// `answered`, when given, gets the button that closed the box (NoButton when it closed
// without one); it is not called once `context` is gone, nor when the box goes with its
// parent.
QMessageBox *openPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                              const QString &text,
                              QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                              QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                              QObject *context = nullptr,
                              std::function<void(QMessageBox::StandardButton)> answered = {});
QMessageBox *plainWarning(QWidget *parent, const QString &title, const QString &text);
QMessageBox *plainCritical(QWidget *parent, const QString &title, const QString &text);
QMessageBox *plainInformation(QWidget *parent, const QString &title, const QString &text);
// A question: whatever is to follow the answer goes into `answered`, which must look again
// at what it acts on, since anything may have changed while the box stood open.
QMessageBox *askPlainQuestion(QWidget *parent, const QString &title, const QString &text,
                              QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton defaultButton, QObject *context,
                              std::function<void(QMessageBox::StandardButton)> answered);

} // namespace forms
