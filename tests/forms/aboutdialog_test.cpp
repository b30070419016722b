#include "forms/aboutdialog.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using forms::AboutDialog;

namespace {

TEST(AboutDialog, ShowsTitleVersionAndLinks)
{
    AboutDialog box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Vantoreshel V1.0"));
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(box.findChild<QLabel *>(QStringLiteral("Label1"))->text(),
              QStringLiteral("Vantor 定时邮件发送"));
    EXPECT_EQ(box.findChild<QLabel *>(QStringLiteral("Label2"))->text(),
              QStringLiteral("版本 1.0"));
    EXPECT_EQ(box.findChild<QLabel *>(QStringLiteral("Image1"))->size(), QSize(41, 41));
    auto *help = box.findChild<QToolButton *>(QStringLiteral("SpeedButton2"));
    auto *contact = box.findChild<QToolButton *>(QStringLiteral("SpeedButton3"));
    ASSERT_TRUE(help && contact);
    EXPECT_EQ(help->text(), QStringLiteral("软件帮助"));
    EXPECT_EQ(contact->text(), QStringLiteral("联系作者"));
    EXPECT_EQ(help->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(box.findChild<QPushButton *>(QStringLiteral("SpeedButton1"))->text(),
              QStringLiteral("确定"));
}

TEST(AboutDialog, LinksOpenTheHelpPageAndTheMailbox)
{
    AboutDialog box;
    QList<QUrl> opened;
    box.setUrlOpener([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    box.findChild<QToolButton *>(QStringLiteral("SpeedButton2"))->click();
    box.findChild<QToolButton *>(QStringLiteral("SpeedButton3"))->click();

    ASSERT_EQ(opened.size(), 2);
    // The browser gets a real file with the bundled page in it.
    ASSERT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(opened[0].toLocalFile().endsWith(QStringLiteral(".htm")));
    QFile page(opened[0].toLocalFile());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(page.readAll()).contains(QStringLiteral("帮助")));
    EXPECT_EQ(opened[1].scheme(), QStringLiteral("mailto"));
    EXPECT_FALSE(opened[1].path().isEmpty());
}

// Without a browser the page is shown in a window of the program's own, as text of its
// own making, and "联系作者" still tells where to write.
TEST(AboutDialog, WithoutABrowserTheHelpIsShownInsideTheProgram)
{
    AboutDialog box;
    box.setUrlOpener([](const QUrl &) { return false; });
    box.findChild<QToolButton *>(QStringLiteral("SpeedButton2"))->click();
    QDialog *help = box.helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    auto *page = help->findChild<QTextBrowser *>(QStringLiteral("HelpBrowser"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->toPlainText().contains(QStringLiteral("开始使用")));
    EXPECT_FALSE(page->toPlainText().contains(u'<'));
    help->findChild<QPushButton *>(QStringLiteral("HelpCloseButton"))->click();
    EXPECT_FALSE(help->isVisible());
    // A second click shows the same window again.
    box.findChild<QToolButton *>(QStringLiteral("SpeedButton2"))->click();
    EXPECT_EQ(box.helpWindow(), help);
    EXPECT_TRUE(help->isVisible());
}

TEST(AboutDialog, OkClosesTheBox)
{
    AboutDialog box;
    QTimer::singleShot(
        0, &box, [&box] { box.findChild<QPushButton *>(QStringLiteral("SpeedButton1"))->click(); });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
}

} // namespace
