/*
 * Checks how lists of lines are read from and written to disk, each test using real files in its
 * own temporary folder. Contents are set up and compared as raw bytes through TestFiles, so the
 * encoding and line ends on disk are tested apart from the code that produces them. Reading is
 * checked for its result, its lines, the error text and the reported encoding. Writing is checked
 * for replacing the old content, for the file mode, and for leaving things as they were when it
 * fails.
 */
#include "platform/textfile.h"

#include "support/testfiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace platform;

namespace {

// GoogleTest builds a new fixture for each test, so names such as "f" can be reused without one
// test seeing another's files.
class TextFileTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(TextFileTest, ReadTellsMissingFromUnreadable)
{
    // Starts filled, so the check below proves that a missing file empties the list rather than
    // leaving it untouched.
    QStringList lines{QStringLiteral("stale")};
    QString error;
    EXPECT_EQ(TextFile::readLines(path(QStringLiteral("none")), &lines, &error),
              TextFile::ReadResult::Missing);
    EXPECT_TRUE(lines.isEmpty());

    // A folder is there but has no content to read as a file, which must count as Failed and not
    // as Missing.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    EXPECT_EQ(TextFile::readLines(path(QStringLiteral("folder")), &lines, &error),
              TextFile::ReadResult::Failed);
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法读取文件 "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("folder"))) << error.toStdString();

    // The last line has no line end and must still be returned.
    TestFiles::write(path(QStringLiteral("f")), "\xd6\xdc\r\nx");
    EXPECT_EQ(TextFile::readLines(path(QStringLiteral("f")), &lines), TextFile::ReadResult::Ok);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("周"), QStringLiteral("x")}));
}

// A list saved by an editor as UTF-8 with a mark: its first line keeps its date, and
// the next write is GB18030.
TEST_F(TextFileTest, Utf8FileIsReadAsUtf8AndTheCallerIsTold)
{
    const QString f = path(QStringLiteral("Vantortask.ini"));
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows: "\xbf2030" would be read as one oversized number.
    TestFiles::write(f, "\xef\xbb\xbf"
                        "2030-01-02|\xe6\x98\x9f\xe6\x9c\x9f**|08:30\r\n");
    QStringList lines;
    TextCodec::FileEncoding encoding = TextCodec::FileEncoding::Gb18030;
    ASSERT_EQ(TextFile::readLines(f, &lines, nullptr, &encoding), TextFile::ReadResult::Ok);
    EXPECT_EQ(encoding, TextCodec::FileEncoding::Utf8);
    EXPECT_EQ(lines, QStringList{QStringLiteral("2030-01-02|星期**|08:30")});
    ASSERT_TRUE(TextFile::writeLines(f, lines));
    EXPECT_EQ(TestFiles::read(f), QByteArray("2030-01-02|\xd0\xc7\xc6\xda**|08:30\r\n"));
    // encoding still holds Utf8 from the first read, so this also proves that a GB18030 file sets
    // it back.
    ASSERT_EQ(TextFile::readLines(f, &lines, nullptr, &encoding), TextFile::ReadResult::Ok);
    EXPECT_EQ(encoding, TextCodec::FileEncoding::Gb18030);

    EXPECT_EQ(TextFile::utf8Notice({}), QString());
    const QString notice =
        TextFile::utf8Notice({QStringLiteral("Vantortask.ini"), QStringLiteral("Task3.ini")});
    EXPECT_TRUE(notice.contains(QStringLiteral("Vantortask.ini、Task3.ini")))
        << notice.toStdString();
}

TEST_F(TextFileTest, WriteReplacesTheWholeFile)
{
    // Longer than the four bytes written next, so a write that did not drop the old tail would
    // show.
    TestFiles::write(path(QStringLiteral("f")), "a much longer old content\r\nline 2\r\n");
    ASSERT_TRUE(TextFile::writeLines(path(QStringLiteral("f")), {QStringLiteral("周")}));
    EXPECT_EQ(TestFiles::read(path(QStringLiteral("f"))), QByteArray("\xd6\xdc\r\n"));
    // An empty list leaves an empty file in place; it does not remove it.
    ASSERT_TRUE(TextFile::writeLines(path(QStringLiteral("f")), {}));
    EXPECT_EQ(TestFiles::read(path(QStringLiteral("f"))), QByteArray());
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("f"))));
}

#ifndef _WIN32
// Whatever mode a file had, and whatever the umask, what the program writes is the
// user's alone.
TEST_F(TextFileTest, WrittenFilesAreReadableByTheUserAlone)
{
    // With no umask, a file created with too wide a mode keeps it and fails the check, instead of
    // being narrowed by the tester's own setting.
    const mode_t oldMask = ::umask(0);
    // -1 stands for no file beforehand; 0400 is a file that even its owner may not open for
    // writing.
    for (const int before : {-1, 0666, 0644, 0600, 0400}) {
        SCOPED_TRACE(before);
        const QString f = path(QStringLiteral("f%1").arg(before));
        if (before >= 0) {
            TestFiles::write(f, "old\r\n");
            ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), static_cast<mode_t>(before)), 0);
        }
        ASSERT_TRUE(TextFile::writeLines(f, {QStringLiteral("new")}));
        struct stat info = {};
        ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(TestFiles::read(f), QByteArray("new\r\n"));
    }
    ::umask(oldMask);
}
#endif

TEST_F(TextFileTest, FailedWriteSaysWhereAndWhyAndLeavesTheOldFile)
{
    TestFiles::write(path(QStringLiteral("f")), "old\r\n");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    // Two ways to fail: a parent that is a regular file, and a target that is a folder.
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
