#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>

class QToolButton;
class QPushButton;
class QTemporaryFile;
class QTextBrowser;

namespace forms {

// The about box: title, version, a link to the help page and one to the author's
// mailbox. Created once with the main window and shown modally from "帮助".
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    // Opens an address with the desktop's default handler and tells `done` whether it
    // opened (at once or later); tests replace it.
    using UrlOpener =
        std::function<void(const QUrl &, QObject *context, std::function<void(bool opened)> done)>;

    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    // The help page inside the program, once shown; null before.
    QDialog *helpWindow() const { return m_helpWindow; }

public Q_SLOTS:
    void openHelpPage();  // "软件帮助"
    void writeToAuthor(); // "联系作者"

protected:
    void showEvent(QShowEvent *event) override;

private:
    QUrl helpPageUrl();
    // Where no browser opens the page, the program shows it itself.
    void showHelpInside();

    UrlOpener m_openUrl;
    std::unique_ptr<QTemporaryFile> m_helpCopy;
    QDialog *m_helpWindow = nullptr;
};

} // namespace forms
