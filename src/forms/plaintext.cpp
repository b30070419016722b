#include "plaintext.h"

#include "platform/visibletext.h"

#include <QLabel>

namespace forms {

QString withVisibleBidiControls(const QString &text)
{
    return platform::withVisibleBidiControls(text);
}

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString flat = withVisibleBidiControls(text);
    flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Written out as rich text, so a tooltip cannot guess otherwise, and with pre-wrap so
    // runs of blanks and every break stay.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + flat.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void makePlainText(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
}

void makePlainText(QMessageBox *box)
{
    // Set again only where a mark is due: a box is laid out anew with each text it takes.
    const auto markIn = [box](QString (QMessageBox::*text)() const,
                              void (QMessageBox::*setText)(const QString &)) {
        const QString shown = withVisibleBidiControls((box->*text)());
        if (shown != (box->*text)())
            (box->*setText)(shown);
    };
    markIn(&QMessageBox::text, &QMessageBox::setText);
    markIn(&QMessageBox::informativeText, &QMessageBox::setInformativeText);
    markIn(&QMessageBox::detailedText, &QMessageBox::setDetailedText);
    box->setTextFormat(Qt::PlainText);
    // The informative text's label takes its format only if it exists when the format is
    // set, and is made with the text: every label is set here, whenever it came.
    for (QLabel *label : box->findChildren<QLabel *>())
        makePlainText(label);
}

QMessageBox *openPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                              const QString &text, QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton defaultButton, QObject *context,
                              std::function<void(QMessageBox::StandardButton)> answered)
{
    auto *box = new QMessageBox(icon, title, text, buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    makePlainText(box);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    if (answered) {
        QObject::connect(box, &QDialog::finished, context ? context : box,
                         [box, answered = std::move(answered)] {
                             answered(box->standardButton(box->clickedButton()));
                         });
    }
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->show();
    return box;
}

QMessageBox *plainWarning(QWidget *parent, const QString &title, const QString &text)
{
    return openPlainMessage(parent, QMessageBox::Warning, title, text);
}

QMessageBox *plainCritical(QWidget *parent, const QString &title, const QString &text)
{
    return openPlainMessage(parent, QMessageBox::Critical, title, text);
}

QMessageBox *plainInformation(QWidget *parent, const QString &title, const QString &text)
{
    return openPlainMessage(parent, QMessageBox::Information, title, text);
}

QMessageBox *askPlainQuestion(QWidget *parent, const QString &title, const QString &text,
                              QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton defaultButton, QObject *context,
                              std::function<void(QMessageBox::StandardButton)> answered)
{
    return openPlainMessage(parent, QMessageBox::Question, title, text, buttons, defaultButton,
                            context, std::move(answered));
}

} // namespace forms
