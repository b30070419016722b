/*
 * Drives the about box through its child widgets, found by object name, and through a replaceable
 * URL opener. The opener receives a URL and a callback that reports whether opening worked, and
 * the tests vary that answer: success at once, failure after a delay, or the real opener running a
 * fake xdg-open. A success leaves helpWindow() null, while a failure brings up the help window
 * inside the program. Since results may arrive through the event loop, the failure tests poll with
 * a timeout instead of checking straight after the click.
 */
#include "forms/aboutdialog.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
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
    // Stops the test here if either button is absent, as both pointers are dereferenced below.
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
    box.setUrlOpener([&opened](const QUrl &url, QObject *, std::function<void(bool)> done) {
        opened << url;
        // Answering inside the call means the outcome is settled before click() returns, so the
        // checks below need no waiting.
        done(true);
    });
    box.findChild<QToolButton *>(QStringLiteral("SpeedButton2"))->click();
    box.findChild<QToolButton *>(QStringLiteral("SpeedButton3"))->click();

    // Fatal on a mismatch, because the indexing below needs both entries; the click order makes
    // entry 0 the help page and entry 1 the mailbox.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(box.helpWindow(), nullptr);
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
// own making: whether the opener says so at once or only when the desktop's helper has
// failed a moment later.
TEST(AboutDialog, WithoutABrowserTheHelpIsShownInsideTheProgram)
{
    AboutDialog box;
    box.setUrlOpener([](const QUrl &, QObject *context, std::function<void(bool)> done) {
        // The callback is captured by copy because it runs about 50 ms after the opener has
        // returned. Using the context object as receiver drops the timer if that object is
        // destroyed first.
        QTimer::singleShot(50, context, [done] { done(false); });
    });
    box.findChild<QToolButton *>(QStringLiteral("SpeedButton2"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&box] { return box.helpWindow() != nullptr; }, 10000));
    QDialog *help = box.helpWindow();
    EXPECT_TRUE(help->isVisible());
    auto *page = help->findChild<QTextBrowser *>(QStringLiteral("HelpBrowser"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->toPlainText().contains(QStringLiteral("开始使用")));
    // A '<' in the plain text would mean that markup had leaked through as visible characters.
    EXPECT_FALSE(page->toPlainText().contains(u'<'));
    help->findChild<QPushButton *>(QStringLiteral("HelpCloseButton"))->click();
    EXPECT_FALSE(help->isVisible());
    // A second click shows the same window again.
    box.findChild<QToolButton *>(QStringLiteral("SpeedButton2"))->click();
    ASSERT_TRUE(QTest::qWaitFor([help] { return help->isVisible(); }, 10000));
    EXPECT_EQ(box.helpWindow(), help);
}

// The desktop's own helper, xdg-open, starts and then finds no browser: the program's help
// window appears all the same.
TEST(AboutDialog, AHelperThatFindsNoBrowserLeavesTheHelpInsideTheProgram)
{
#ifdef _WIN32
    // GTEST_SKIP returns from the test body, so nothing below it runs on Windows.
    GTEST_SKIP() << "Windows' shell answers at once; there is no xdg-open to stand in for";
#endif
    QTemporaryDir bin;
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
    opener.close();
    // The script needs both rights: execute to be started, and read so that /bin/sh can load it.
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // With the temporary directory as the whole PATH, a lookup of xdg-open can find only the stub.
    // The script still runs, since it names /bin/sh in full and uses shell builtins.
    qputenv("PATH", QFile::encodeName(bin.path()));

    AboutDialog box;
    box.findChild<QToolButton *>(QStringLiteral("SpeedButton2"))->click();
    // The result is kept so that PATH, which is shared by the whole process, is restored before
    // the outcome is reported.
    const bool shown = QTest::qWaitFor(
        [&box] { return box.helpWindow() && box.helpWindow()->isVisible(); }, 30000);
    qputenv("PATH", path);
    EXPECT_TRUE(shown);
}

TEST(AboutDialog, OkClosesTheBox)
{
    AboutDialog box;
    // exec() blocks until the dialog ends, so the click is queued beforehand and runs once the
    // dialog's own event loop is turning.
    QTimer::singleShot(
        0, &box, [&box] { box.findChild<QPushButton *>(QStringLiteral("SpeedButton1"))->click(); });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
}

} // namespace
