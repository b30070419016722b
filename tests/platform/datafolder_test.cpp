#include "platform/datafolder.h"

#include "support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(DataFolder, WritableIsCheckedByMakingAFileAndLeavesNoneBehind)
{
    QTemporaryDir dir;
    EXPECT_TRUE(isWritableFolder(dir.path()));
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    TestFiles::write(dir.filePath(QStringLiteral("file")), "x");
    EXPECT_FALSE(isWritableFolder(dir.filePath(QStringLiteral("file"))));
    EXPECT_FALSE(isWritableFolder(dir.filePath(QStringLiteral("missing"))));
}

TEST(DataFolder, IsTheExecutablesFolderWhenThatCanBeWritten)
{
    const QString exeFolder = QCoreApplication::applicationDirPath();
    ASSERT_TRUE(isWritableFolder(exeFolder));
    EXPECT_EQ(dataFolder(), QDir(exeFolder).absolutePath());
    EXPECT_FALSE(dataFolder().endsWith(u'/'));
}

// Which folder a program keeps its files in, by where its executable lies. Every
// executable folder below can be written, except the missing one; only an installed
// program or an unwritable folder sends the files to the per-user folder.
TEST(DataFolder, InstalledOrUnwritableProgramsUseThePerUserFolder)
{
    struct Case
    {
        const char *name;
        const char *executableFolder;
        const char *desktopEntry; // created when set
        bool perUser;
        bool exists = true;
    };
    const Case cases[] = {
        {"build tree", "build/bin", nullptr, false},
        {"copy in a folder of its own", "Vantoreshel", nullptr, false},
        {"installed to a prefix", "prefix/bin", "prefix/share/applications/", true},
        {"entry of another program", "other/bin", "other/share/applications/other.desktop", false},
        {"entry beside a folder not named bin", "opt/libexec", "opt/share/applications/", false},
        {"folder that cannot be written", "missing/bin", nullptr, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QDir dir(root.path());
        const QString executableFolder = dir.filePath(QString::fromUtf8(c.executableFolder));
        if (c.exists) {
            ASSERT_TRUE(QDir().mkpath(executableFolder));
        }
        if (c.desktopEntry) {
            QString entry = dir.filePath(QString::fromUtf8(c.desktopEntry));
            if (entry.endsWith(u'/'))
                entry += kDesktopEntryName;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).path()));
            TestFiles::write(entry, "[Desktop Entry]\n");
        }
        const QString perUser = dir.filePath(QStringLiteral("home/.local/share/Vantoreshel"));

        EXPECT_EQ(isInstalledLayout(executableFolder), c.perUser && c.desktopEntry);
        const QString chosen = dataFolderFor(executableFolder, perUser);
        EXPECT_EQ(chosen, c.perUser ? perUser : executableFolder);
        EXPECT_TRUE(QFileInfo(chosen).isDir());
        // The probe of the executable's folder leaves nothing behind.
        if (!c.perUser) {
            EXPECT_TRUE(QDir(executableFolder)
                            .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        }
    }
}

} // namespace
