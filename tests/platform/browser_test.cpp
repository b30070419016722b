#include "platform/browser.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

// What the desktop's helper does decides what the caller hears: a helper that ends well or
// is still holding its browser has opened the address; one that fails, or is not there,
// has not.
TEST(OpenUrlWatched, TellsWhetherTheHelperOpenedTheAddress)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows' shell answers at once; there is no helper to stand in for";
#endif
    struct Case
    {
        const char *name;
        const char *script; // the stand-in xdg-open; null: there is none
        bool opened;
    };
    const Case cases[] = {
        {"ends well", "exit 0", true},
        {"finds no browser", "echo 'no method available' >&2; exit 3", false},
        {"fails to open it", "exit 4", false},
        {"holds its browser", "exec sleep 3", true},
        {"is not installed", nullptr, false},
    };
    const QByteArray path = qgetenv("PATH");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir bin;
        if (c.script) {
            QFile opener(bin.filePath(QStringLiteral("xdg-open")));
            ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
            opener.write(QByteArray("#!/bin/sh\n") + c.script + '\n');
            opener.close();
            opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
        if (!c.script)
            qputenv("PATH", QFile::encodeName(bin.path()));
        QObject context;
        std::optional<bool> opened;
        platform::openUrlWatched(
            QUrl(QStringLiteral("https://example.invalid/help")), &context,
            [&opened](bool result) { opened = result; }, 200);
        const bool answered = QTest::qWaitFor([&] { return opened.has_value(); }, 30000);
        qputenv("PATH", path);
        ASSERT_TRUE(answered);
        EXPECT_EQ(*opened, c.opened);
    }
}

} // namespace
