#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>

class QToolButton;
class QPushButton;
class QTemporaryFile;

// The about box: title, version, a link to the help page and one to the author's
// mailbox. Created once with the main window and shown modally from "帮助".
class TForm4 : public QDialog
{
    Q_OBJECT
public:
    // Opens an address with the desktop's default handler; tests replace it.
    using UrlOpener = std::function<bool(const QUrl &)>;

    explicit TForm4(QWidget *parent = nullptr);
    ~TForm4() override;

    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

public Q_SLOTS:
    void SpeedButton1Click(); // "确定"
    void SpeedButton2Click(); // "软件帮助"
    void SpeedButton3Click(); // "联系作者"

protected:
    void showEvent(QShowEvent *event) override;

private:
    QUrl helpPageUrl();

    UrlOpener m_openUrl;
    std::unique_ptr<QTemporaryFile> m_helpCopy;
};
