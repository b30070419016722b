#pragma once

#include <QMessageBox>
#include <QString>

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

// QMessageBox's own static boxes, with the text as plain text. Returns the button that
// closed the box.
QMessageBox::StandardButton
showPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
void plainWarning(QWidget *parent, const QString &title, const QString &text);
void plainCritical(QWidget *parent, const QString &title, const QString &text);
void plainInformation(QWidget *parent, const QString &title, const QString &text);
QMessageBox::StandardButton plainQuestion(QWidget *parent, const QString &title,
                                          const QString &text, QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton defaultButton);

} // namespace forms
