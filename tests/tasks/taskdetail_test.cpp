/*
 * Pins down how one task's detail is stored on disk: the path made from folder and number, the GBK
 * bytes, three header lines and then the body. Some tests go through SaveTaskDetail and compare
 * the raw bytes, others write raw bytes and look at what LoadTaskDetail makes of them, so a
 * mistake shared by both functions cannot cancel itself out. The rest cover what comes back when
 * the file is missing, short, unreadable or impossible to write.
 */
#include "tasks/taskdetail.h"

#include "support/testfiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tasks;

namespace {

// GoogleTest builds a new fixture object for each test, so the folder starts empty and is deleted
// with m_dir. Numbers used in one test cannot collide with those in another.
class TaskDetailFile : public ::testing::Test
{
protected:
    QString path(int number) const { return taskDetailPath(m_dir.path(), number); }
    QTemporaryDir m_dir;
};

TEST_F(TaskDetailFile, NamedByThePlainDecimalNumber)
{
    EXPECT_EQ(path(0), m_dir.path() + QStringLiteral("/Task0.ini"));
    EXPECT_EQ(path(17), m_dir.path() + QStringLiteral("/Task17.ini"));
}

TEST_F(TaskDetailFile, WrittenAsGbkLinesEachEndedByCrLf)
{
    const TaskDetail detail{QStringLiteral("a@b.cn"),
                            QString(),
                            QStringLiteral("/tmp/周报.doc"),
                            {QStringLiteral("测试"), QString(), QStringLiteral("end")}};
    ASSERT_TRUE(SaveTaskDetail(m_dir.path(), 5, detail));
    // The empty second header and the empty body line must both survive as a bare CRLF. Dropping
    // either would move the lines after it up by one.
    EXPECT_EQ(TestFiles::read(path(5)), QByteArray("a@b.cn\r\n"
                                                   "\r\n"
                                                   "/tmp/\xd6\xdc\xb1\xa8"
                                                   ".doc\r\n"
                                                   "\xb2\xe2\xca\xd4\r\n"
                                                   "\r\n"
                                                   "end\r\n"));
    EXPECT_EQ(LoadTaskDetail(m_dir.path(), 5), detail);
    // bodyText() ends the last line too, so three body lines give three line ends.
    EXPECT_EQ(detail.bodyText(), QStringLiteral("测试\r\n\r\nend\r\n"));
}

TEST_F(TaskDetailFile, EmptyBodyStillHasItsThreeHeaderLines)
{
    ASSERT_TRUE(SaveTaskDetail(m_dir.path(), 1, TaskDetail{}));
    // The three line ends belong to the empty headers; an empty body list adds none of its own.
    EXPECT_EQ(TestFiles::read(path(1)), QByteArray("\r\n\r\n\r\n"));
    const TaskDetail loaded = LoadTaskDetail(m_dir.path(), 1);
    EXPECT_EQ(loaded, TaskDetail{});
    EXPECT_TRUE(loaded.body.isEmpty());
    EXPECT_EQ(loaded.bodyText(), QString());
}

TEST_F(TaskDetailFile, AHeaderWithALineBreakCannotShiftTheBody)
{
    const TaskDetail detail{QStringLiteral("a@b"),
                            QString(),
                            QStringLiteral("/tmp/odd\nname.txt"),
                            {QStringLiteral("body")}};
    ASSERT_TRUE(SaveTaskDetail(m_dir.path(), 6, detail));
    const TaskDetail loaded = LoadTaskDetail(m_dir.path(), 6);
    // The line feed is stored as one space. Written as it stands, it would make "name.txt" the
    // first body line.
    EXPECT_EQ(loaded.attachment, QStringLiteral("/tmp/odd name.txt"));
    EXPECT_EQ(loaded.body, QStringList{QStringLiteral("body")});
}

TEST_F(TaskDetailFile, ReadersAcceptEveryLineEnd)
{
    const TaskDetail expected{QStringLiteral("to@x"),
                              QStringLiteral("cc@x"),
                              QString(),
                              {QStringLiteral("第一行"), QStringLiteral("second")}};
    const QByteArray body = "\xb5\xda\xd2\xbb\xd0\xd0";
    // One content in four spellings. In the mixed one, "\n\r" is two line ends: the first closes
    // the cc line, the second is the empty attachment line.
    const QByteArray files[] = {
        "to@x\r\ncc@x\r\n\r\n" + body + "\r\nsecond\r\n", "to@x\ncc@x\n\n" + body + "\nsecond\n",
        "to@x\rcc@x\r\r" + body + "\rsecond\r",
        "to@x\r\ncc@x\n\r" + body + "\r\nsecond", // mixed, no final line end
    };
    for (const QByteArray &bytes : files) {
        // Traced as hex because line ends and GBK bytes would not be readable in a failure
        // message.
        SCOPED_TRACE(bytes.toHex(' ').toStdString());
        TestFiles::write(path(2), bytes);
        EXPECT_EQ(LoadTaskDetail(m_dir.path(), 2), expected);
    }
}

TEST_F(TaskDetailFile, ShortOrMissingFilesGiveEmptyParts)
{
    EXPECT_EQ(LoadTaskDetail(m_dir.path(), 42), TaskDetail{});

    TestFiles::write(path(3), "only@recipient\r\n");
    EXPECT_EQ(LoadTaskDetail(m_dir.path(), 3),
              (TaskDetail{QStringLiteral("only@recipient"), {}, {}, {}}));

    TestFiles::write(path(3), "");
    EXPECT_EQ(LoadTaskDetail(m_dir.path(), 3), TaskDetail{});
}

TEST_F(TaskDetailFile, UnreadableFileGivesAnEmptyDetailAndSaysWhy)
{
    // A folder where the file should be: readable by no one, root included.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("Task9.ini")));
    QString error;
    EXPECT_EQ(LoadTaskDetail(m_dir.path(), 9, &error), TaskDetail{});
    EXPECT_TRUE(error.contains(QStringLiteral("Task9.ini"))) << error.toStdString();
}

TEST_F(TaskDetailFile, SaveReplacesTheWholeFileOrReportsWhyNot)
{
    TestFiles::write(path(4), "old\r\nold\r\nold\r\nline 4\r\nline 5\r\nline 6\r\n");
    ASSERT_TRUE(SaveTaskDetail(m_dir.path(), 4, TaskDetail{QStringLiteral("new"), {}, {}, {}}));
    EXPECT_EQ(TestFiles::read(path(4)), QByteArray("new\r\n\r\n\r\n"));

    QString error;
    // An existing file used as the folder: nothing can be created below it, whatever rights the
    // user has.
    const QString underAFile = path(4);
    EXPECT_FALSE(SaveTaskDetail(underAFile, 1, TaskDetail{}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("无法写入文件"))) << error.toStdString();
    EXPECT_EQ(TestFiles::read(path(4)), QByteArray("new\r\n\r\n\r\n"));
}

} // namespace
