#include "app/singleinstance.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A second copy on the same folder gives way and brings the first one forward; a copy
// on another folder runs beside it.
TEST(SingleInstance, SecondCopyOnOneFolderAsksTheFirstToShow)
{
    QTemporaryDir folder;
    QTemporaryDir other;
    SingleInstance first(folder.path());
    ASSERT_TRUE(first.claim());
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    SingleInstance second(folder.path());
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(shown.wait(2000));

    SingleInstance elsewhere(other.path());
    EXPECT_TRUE(elsewhere.claim());
}

TEST(SingleInstance, FolderIsFreeAgainOnceTheFirstCopyEnds)
{
    QTemporaryDir folder;
    {
        SingleInstance first(folder.path());
        ASSERT_TRUE(first.claim());
    }
    SingleInstance next(folder.path());
    EXPECT_TRUE(next.claim());
}

} // namespace
