#include "app/singleinstance.h"

#include "support/hostpath.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Claim = SingleInstance::Claim;

// A second copy on the same folder gives way and brings the first one forward; a copy
// on another folder runs beside it.
TEST(SingleInstance, SecondCopyOnOneFolderAsksTheFirstToShow)
{
    if (runsUnderWine())
        GTEST_SKIP() << "under Wine a copy does not hear a second one in its own thread; two "
                        "processes do (OneInstance)";
    QTemporaryDir folder;
    QTemporaryDir other;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim(), Claim::Claimed);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    SingleInstance second(folder.path());
    EXPECT_EQ(second.claim(), Claim::HeldByAnother);
    EXPECT_TRUE(shown.wait(30000));

    SingleInstance elsewhere(other.path());
    EXPECT_EQ(elsewhere.claim(), Claim::Claimed);
}

TEST(SingleInstance, FolderIsFreeAgainOnceTheFirstCopyEnds)
{
    QTemporaryDir folder;
    const QString holder = QDir(folder.path()).filePath(SingleInstance::holderFileName());
    {
        SingleInstance first(folder.path());
        ASSERT_EQ(first.claim(), Claim::Claimed);
        EXPECT_TRUE(QFile::exists(holder));
    }
    EXPECT_FALSE(QFile::exists(holder));
    SingleInstance next(folder.path());
    EXPECT_EQ(next.claim(), Claim::Claimed);
}

#ifndef _WIN32
// The lock follows the folder, not the way it is named.
TEST(SingleInstance, FolderReachedThroughALinkIsTheSameFolder)
{
    QTemporaryDir root;
    const QString real = root.filePath(QStringLiteral("real"));
    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, link));
    SingleInstance first(real);
    ASSERT_EQ(first.claim(), Claim::Claimed);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    SingleInstance second(link);
    EXPECT_EQ(second.claim(), Claim::HeldByAnother);
    EXPECT_TRUE(shown.wait(30000));
}
#endif

// A holder file left by an older copy on this machine, naming a process id that now
// belongs to some other program (this test, say), holds nothing.
TEST(SingleInstance, LeftoverHolderFileNamingALiveProcessIsIgnored)
{
    if (runsUnderWine())
        GTEST_SKIP() << "under Wine a lock file naming a live process of another name is not "
                        "taken for stale; not yet tried on Windows itself";
    QTemporaryDir folder;
    TestFiles::writeIn(folder.path(), SingleInstance::holderFileName(),
                       QByteArray::number(QCoreApplication::applicationPid()) + "\nvantoreshel\n" +
                           QSysInfo::machineHostName().toUtf8() + "\n");
    SingleInstance first(folder.path());
    EXPECT_EQ(first.claim(), Claim::Claimed);
}

TEST(SingleInstance, AFolderThatCannotBeLockedIsAFailureWithAReason)
{
    QTemporaryDir root;
    const QString missing = root.filePath(QStringLiteral("missing"));
    SingleInstance instance(missing);
    EXPECT_EQ(instance.claim(), Claim::Failed);
    EXPECT_TRUE(instance.errorString().contains(missing)) << instance.errorString().toStdString();
}

} // namespace
