#include "platform/textfile.h"

#include "support/testfiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

namespace {

class TextFileTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(TextFileTest, ReadTellsMissingFromUnreadable)
{
    QStringList lines{QStringLiteral("stale")};
    QString error;
    EXPECT_EQ(TextFile::readLines(path(QStringLiteral("none")), &lines, &error),
              TextFile::ReadResult::Missing);
    EXPECT_TRUE(lines.isEmpty());

    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    EXPECT_EQ(TextFile::readLines(path(QStringLiteral("folder")), &lines, &error),
              TextFile::ReadResult::Failed);
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法读取文件 "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("folder"))) << error.toStdString();

    TestFiles::write(path(QStringLiteral("f")), "\xd6\xdc\r\nx");
    EXPECT_EQ(TextFile::readLines(path(QStringLiteral("f")), &lines), TextFile::ReadResult::Ok);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("周"), QStringLiteral("x")}));
}

TEST_F(TextFileTest, WriteReplacesTheWholeFile)
{
    TestFiles::write(path(QStringLiteral("f")), "a much longer old content\r\nline 2\r\n");
    ASSERT_TRUE(TextFile::writeLines(path(QStringLiteral("f")), {QStringLiteral("周")}));
    EXPECT_EQ(TestFiles::read(path(QStringLiteral("f"))), QByteArray("\xd6\xdc\r\n"));
    ASSERT_TRUE(TextFile::writeLines(path(QStringLiteral("f")), {}));
    EXPECT_EQ(TestFiles::read(path(QStringLiteral("f"))), QByteArray());
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("f"))));
}

TEST_F(TextFileTest, FailedWriteSaysWhereAndWhyAndLeavesTheOldFile)
{
    TestFiles::write(path(QStringLiteral("f")), "old\r\n");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    const QString targets[] = {
        path(QStringLiteral("f/under-a-file")),
        path(QStringLiteral("folder")),
    };
    for (const QString &target : targets) {
        SCOPED_TRACE(target.toStdString());
        QString error;
        EXPECT_FALSE(TextFile::writeLines(target, {QStringLiteral("new")}, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入文件 ") + target + u'：'))
            << error.toStdString();
    }
    EXPECT_EQ(TestFiles::read(path(QStringLiteral("f"))), QByteArray("old\r\n"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder"))).isDir());
}

} // namespace
