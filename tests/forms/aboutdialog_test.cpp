#include "forms/aboutdialog.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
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

TEST(AboutDialog, OkClosesTheBox)
{
    AboutDialog box;
    QTimer::singleShot(
        0, &box, [&box] { box.findChild<QPushButton *>(QStringLiteral("SpeedButton1"))->click(); });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
}

} // namespace
