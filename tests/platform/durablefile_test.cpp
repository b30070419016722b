#include "platform/durablefile.h"

#include "support/specialfiles.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

using namespace platform;

namespace {

#ifndef _WIN32

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode;
}

// Runs `write` with every file this process writes limited to `bytes`: the write fails
// at exactly that byte as it would on a full disk, also for root.
bool withFileSizeLimit(rlim_t bytes, const std::function<bool()> &write)
{
    rlimit old{};
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) {
        ADD_FAILURE() << "getrlimit";
        return false;
    }
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = bytes;
    const bool limited = setrlimit(RLIMIT_FSIZE, &small) == 0;
    const bool written = limited && write();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(limited);
    return written;
}

class DurableFileTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }
    QTemporaryDir m_dir;
};

// A write cut off at any byte leaves the old file whole and no temporary file behind, and
// says so; smaller files than any write buffer included, where a buffered writer only
// learns of the failure when it is too late to keep the old file.
TEST_F(DurableFileTest, ReplaceIsWholeOrNothingAtEveryByte)
{
    const QString file = path(QStringLiteral("Vantortask.ini"));
    const QByteArray old = "old line one\r\nold line two\r\n";
    QByteArray fresh;
    for (int i = 0; i < 12; ++i)
        fresh += "2030-01-02|\xd0\xc7\xc6\xda**|08:30|new " + QByteArray::number(i) + "\r\n";
    TestFiles::write(file, old);
    for (qsizetype limit = 0; limit < fresh.size(); ++limit) {
        SCOPED_TRACE(limit);
        QString error;
        EXPECT_FALSE(withFileSizeLimit(rlim_t(limit),
                                       [&] { return DurableFile::replace(file, fresh, &error); }));
        EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入文件 ") + file + u'：'))
            << error.toStdString();
        ASSERT_EQ(TestFiles::read(file), old);
        ASSERT_EQ(entries(), QStringList{QStringLiteral("Vantortask.ini")});
    }
    EXPECT_TRUE(withFileSizeLimit(rlim_t(fresh.size()),
                                  [&] { return DurableFile::replace(file, fresh, nullptr); }));
    EXPECT_EQ(TestFiles::read(file), fresh);
    EXPECT_EQ(modeOf(file) & 07777, 0600u);
}

// A record that cannot be added whole is not added at all: the file is cut back to where
// it ended, so the next record does not continue a broken line.
TEST_F(DurableFileTest, AppendIsWholeOrNothingAtEveryByte)
{
    const QString file = path(QStringLiteral("Vantorrun.log"));
    const QByteArray old = "2030-01-02T08:30:00+08:00|tested|2030-01-02T08:30:00+08:00\r\n";
    const QByteArray record = "2030-01-02T08:31:00+08:00|begin|N7-203001020831-1|7\r\n";
    TestFiles::write(file, old);
    for (qsizetype limit = old.size(); limit < old.size() + record.size(); ++limit) {
        SCOPED_TRACE(limit);
        QString error;
        EXPECT_FALSE(withFileSizeLimit(rlim_t(limit),
                                       [&] { return DurableFile::append(file, record, &error); }));
        EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入文件 ") + file + u'：'))
            << error.toStdString();
        ASSERT_EQ(TestFiles::read(file), old);
    }
    EXPECT_TRUE(DurableFile::append(file, record, nullptr));
    EXPECT_EQ(TestFiles::read(file), old + record);
}

// What the program writes is the user's alone, whatever the umask and whatever the mode
// of a file it replaces or adds to; a symbolic link is written through and stays a link.
TEST_F(DurableFileTest, FilesAreTheUsersAloneAndLinksAreWrittenThrough)
{
    const mode_t oldMask = ::umask(0);
    const QString created = path(QStringLiteral("new.log"));
    EXPECT_TRUE(DurableFile::append(created, "a\r\n"));
    EXPECT_EQ(modeOf(created) & 07777, 0600u);
    const QString wide = path(QStringLiteral("wide.log"));
    TestFiles::write(wide, "a\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(wide).constData(), 0644), 0);
    EXPECT_TRUE(DurableFile::append(wide, "b\r\n"));
    EXPECT_EQ(modeOf(wide) & 07777, 0600u);
    EXPECT_EQ(TestFiles::read(wide), QByteArray("a\r\nb\r\n"));
    ::umask(oldMask);

    const QString target = path(QStringLiteral("target.ini"));
    const QString link = path(QStringLiteral("link.ini"));
    TestFiles::write(target, "old\r\n");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(DurableFile::replace(link, "new\r\n"));
    EXPECT_TRUE(S_ISLNK(modeOf(link)));
    EXPECT_EQ(TestFiles::read(target), QByteArray("new\r\n"));
}

// Whatever stands where a file is to be written and is not one is left alone, and the
// write ends at once with the reason; nothing waits for a reader of a FIFO.
TEST_F(DurableFileTest, NothingButARegularFileIsWrittenOver)
{
    const QList<SpecialFile> specials = makeSpecialFiles(m_dir.path());
    ASSERT_FALSE(specials.isEmpty());
    FifoWatch watch(specials.first().path);
    for (const SpecialFile &special : specials) {
        // Never risk a device, even as a test of refusing it.
        if (!special.path.startsWith(m_dir.path()))
            continue;
        SCOPED_TRACE(special.label);
        const mode_t before = modeOf(special.path);
        for (const bool replacing : {true, false}) {
            QString error;
            EXPECT_FALSE(replacing ? DurableFile::replace(special.path, "x", &error)
                                   : DurableFile::append(special.path, "x", &error));
            EXPECT_EQ(error, QStringLiteral("无法写入文件 %1：不是普通文件，而是%2")
                                 .arg(special.path, special.kindText));
        }
        EXPECT_EQ(modeOf(special.path), before);
    }
    EXPECT_FALSE(watch.wasOpened());
    EXPECT_EQ(entries().size(), 4) << entries().join(u' ').toStdString();
}

#endif

// What a kill between a replace's temporary file and its rename leaves is removed for the
// names the caller gives, and nothing else: not the file itself, not a file of a name it
// did not give, not one whose ending a replace does not make, not a folder.
TEST(DurableFileLeftovers, OnlyLeftoversOfTheNamesGivenAreRemoved)
{
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        bool removed;
    } files[] = {
        {"list.ini", false},         {"list.ini.aB3dE9", true},   {".hidden.ini.Zz0Yy1", true},
        {"list.ini.aB3dE", false},   {"list.ini.aB3dE9x", false}, {"list.ini.aB-dE9", false},
        {"notes.txt.aB3dE9", false},
    };
    for (const auto &f : files)
        TestFiles::writeIn(dir.path(), QString::fromLatin1(f.name), "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("list.ini.zzzzzz")));

    DurableFile::removeLeftovers(dir.path(), [](const QString &name) {
        return name == QLatin1String("list.ini") || name == QLatin1String(".hidden.ini");
    });
    for (const auto &f : files)
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QString::fromLatin1(f.name))), !f.removed)
            << f.name;
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("list.ini.zzzzzz"))).isDir());
}

} // namespace
