#include "platform/datafolder.h"

#include "support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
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

} // namespace
