// Who besides the user can reach the key and the data files, checked at start.
#ifndef _WIN32

#include "platform/filesafety.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// lstat reads the entry itself, so a link would give its own mode and not its target's. A failure
// returns 0, which no expectation here equals, so a file that has vanished shows up as a mismatch.
mode_t modeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // The file type bits are masked off, so the result compares directly with octal values such as
    // 0600.
    return info.st_mode & 07777;
}

// A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

TEST(FileSafety, KeyFileOpenToOthersIsReportedAndClosed)
{
    // Only bits for group or others count as open: 0400 has none and is not widened to 0600, while
    // the single write bit in 0602 is enough for a notice.
    const struct
    {
        mode_t before;
        bool reported;
        mode_t after;
    } cases[] = {
        {0600, false, 0600}, {0400, false, 0400}, {0644, true, 0600},
        {0660, true, 0600},  {0602, true, 0600},  {0777, true, 0600},
    };
    for (const auto &c : cases) {
        // The trace prints the mode in decimal, so the 0644 case appears as 420.
        SCOPED_TRACE(c.before);
        QTemporaryDir dir;
        const QString key =
            TestFiles::writeIn(dir.path(), QStringLiteral("secret.key"), QByteArray(32, 'k'));
        setMode(key, c.before);
        const QStringList notices = FileSafety::checkKeyFile(key);
        EXPECT_EQ(modeOf(key), c.after);
        // This must stop the test on a mismatch, because first() below needs a non-empty list.
        ASSERT_EQ(notices.size(), c.reported ? 1 : 0) << notices.join(u'\n').toStdString();
        if (c.reported) {
            EXPECT_TRUE(notices.first().contains(key));
            // The notice has to give the mode found, not the one set afterwards: 0644 is formatted
            // in base 8, padded to four digits, as "0644".
            EXPECT_TRUE(
                notices.first().contains(QStringLiteral("%1").arg(c.before, 4, 8, QChar(u'0'))));
        }
    }
    QTemporaryDir dir;
    // A key file that does not exist is no cause for a notice.
    EXPECT_TRUE(FileSafety::checkKeyFile(dir.filePath(QStringLiteral("none"))).isEmpty());
}

// The folder itself is only reported; the program's own files in it are closed, and
// nothing else in it is touched, not even through a link.
// A folder of a thousand loose task files (copied from a stick, unpacked from an archive)
// gives one short sentence that names a few of them and counts the rest, every file closed.
TEST(FileSafety, ManyLooseFilesAreCountedNotAllNamed)
{
    QTemporaryDir folder;
    QStringList names;
    for (int i = 0; i < 1000; ++i) {
        names << QStringLiteral("Task%1.ini").arg(i);
        setMode(TestFiles::writeIn(folder.path(), names.last(), "x"), 0644);
    }
    const FileNameFilter programFiles = [](const QString &name) {
        return name.startsWith(QStringLiteral("Task"));
    };
    const QStringList notices = FileSafety::checkDataFolder(folder.path(), programFiles);
    // A single notice also shows that the temporary folder, which Qt creates for its owner alone,
    // adds none of its own.
    ASSERT_EQ(notices.size(), 1) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(
        notices.at(0).contains(QStringLiteral(" 等 1000 个文件 曾经允许其他用户读取或修改")))
        << notices.at(0).toStdString();
    // The thousand names alone would take 10890 characters, so this limit fails if they are all
    // listed.
    EXPECT_LT(notices.at(0).size(), 200);
    // Files that the notice only counts must be closed too, so each one is checked.
    for (const QString &name : std::as_const(names))
        EXPECT_EQ(modeOf(QDir(folder.path()).filePath(name)), 0600u) << name.toStdString();
}

TEST(FileSafety, DataFolderOpenToOthersIsReportedAndItsTaskFilesClosed)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString outside = TestFiles::writeIn(root.path(), QStringLiteral("outside"), "x");
    // This file is the target of the link made below; its wide mode would drop to 0600 if the
    // check followed the link.
    setMode(outside, 0666);
    const struct
    {
        const char *name;
        mode_t before;
        mode_t after;
    } files[] = {
        {"Vantortask.ini", 0666, 0600},  {"Havingtask.ini", 0644, 0600},
        {"Vantoreshel.tim", 0600, 0600}, {"Task12.ini", 0664, 0600},
        {"notes.txt", 0666, 0666},       {"Task12.ini.bak", 0666, 0666},
        {"Vantorrun.log", 0644, 0600},   {".vantoreshel.lock", 0644, 0600},
    };
    for (const auto &f : files) {
        const QString path = TestFiles::writeIn(folder, QString::fromLatin1(f.name), "x");
        setMode(path, f.before);
    }
    // The link's name passes the filter, so only its being a link keeps the target from being
    // changed.
    ASSERT_TRUE(QFile::link(outside, QDir(folder).filePath(QStringLiteral("Task13.ini"))));
    // The names the caller tells: its own files, the link among them.
    const QStringList ours = {QStringLiteral("Vantortask.ini"),   QStringLiteral("Havingtask.ini"),
                              QStringLiteral("Vantoreshel.tim"),  QStringLiteral("Task12.ini"),
                              QStringLiteral("Task13.ini"),       QStringLiteral("Vantorrun.log"),
                              QStringLiteral(".vantoreshel.lock")};
    const FileNameFilter programFiles = [&ours](const QString &name) {
        return ours.contains(name);
    };

    setMode(folder, 0777);
    const QStringList notices = FileSafety::checkDataFolder(folder, programFiles);
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(modeOf(QDir(folder).filePath(QString::fromLatin1(f.name))), f.after);
    }
    EXPECT_EQ(modeOf(outside), 0666u);
    EXPECT_EQ(modeOf(folder), 0777u);
    // The folder's notice comes first, then one for all the loose files together.
    ASSERT_EQ(notices.size(), 2) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(notices.at(0).contains(folder));
    EXPECT_TRUE(notices.at(0).contains(QStringLiteral("0777")));
    for (const char *named :
         {"Vantortask.ini", "Havingtask.ini", "Task12.ini", "Vantorrun.log", ".vantoreshel.lock"})
        EXPECT_TRUE(notices.at(1).contains(QString::fromLatin1(named))) << named;
    // It was already 0600, so there was nothing to report.
    EXPECT_FALSE(notices.at(1).contains(QStringLiteral("Vantoreshel.tim")));

    // Once closed, a folder the user's own group may write says nothing more.
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), static_cast<uid_t>(-1), ::getgid()),
              0);
    // The files were closed by the first call, so only the folder's mode can matter now. The chown
    // makes its group the process's own, with -1 leaving the owner as it is; 0775 is accepted on
    // that condition.
    for (const mode_t mode : {0700, 0755, 0775}) {
        SCOPED_TRACE(mode);
        setMode(folder, mode);
        EXPECT_TRUE(FileSafety::checkDataFolder(folder, programFiles).isEmpty());
    }
    // Here others may write while the group may not, which brings back the folder's notice alone.
    setMode(folder, 0757);
    EXPECT_EQ(FileSafety::checkDataFolder(folder, programFiles).size(), 1);
}

} // namespace

#endif
