#include "platform/datafolder.h"

#include "support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

using namespace platform;

namespace {

// The names the caller tells this layer; it knows none of its own.
FileNameFilter namedIn(const QStringList &names)
{
    return [names](const QString &name) {
        return names.contains(name);
    };
}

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

#ifndef _WIN32
// Root writes anywhere by CAP_DAC_OVERRIDE: without it in the calling thread's effective
// set the mode bits bind root too. It stays permitted, so it can come back.
bool setDacOverride(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const __u32 bit = 1u << (CAP_DAC_OVERRIDE % 32);
    __u32 &effective = data[CAP_DAC_OVERRIDE / 32].effective;
    effective = on ? effective | bit : effective & ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Makes `folder` read-only for this thread, root included: a read-only bind mount where
// mounting is allowed, else the mode bits, with root's right to override them laid down
// meanwhile. why() says what failed when neither holds.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        if (::mount(m_folder.constData(), m_folder.constData(), nullptr, MS_BIND, nullptr) == 0) {
            m_mounted = true;
            if (::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) == 0)
                return;
            m_why = QStringLiteral("a read-only remount failed: %1; ").arg(errnoText());
        } else {
            m_why = QStringLiteral("a bind mount failed: %1; ").arg(errnoText());
        }
        ::chmod(m_folder.constData(), 0555);
        if (::geteuid() == 0) {
            m_overrideDropped = setDacOverride(false);
            if (!m_overrideDropped)
                m_why +=
                    QStringLiteral("CAP_DAC_OVERRIDE could not be dropped: %1; ").arg(errnoText());
        }
        m_why += QStringLiteral("mode 0555 does not stop this process");
    }
    ~ReadOnlyFolder()
    {
        if (m_overrideDropped)
            setDacOverride(true);
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
        ::chmod(m_folder.constData(), 0755);
    }
    bool holds() const { return !isWritableFolder(QFile::decodeName(m_folder)); }
    QString why() const { return m_why; }

private:
    static QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

    QByteArray m_folder;
    bool m_mounted = false;
    bool m_overrideDropped = false;
    QString m_why;
};

// A copy of the program in a folder that cannot be written, with its tasks beside it:
// the per-user folder is chosen and the tasks come along, byte for byte, for the user
// alone; once they are there, nothing is copied again.
TEST(DataFolder, TasksBesideAnUnwritableProgramAreCarriedOver)
{
    QTemporaryDir root;
    const QString exe = root.filePath(QStringLiteral("Vantoreshel"));
    const QString perUser = root.filePath(QStringLiteral("home/.local/share/Vantoreshel"));
    ASSERT_TRUE(QDir().mkpath(exe));
    const QMap<QString, QByteArray> files = {
        {QStringLiteral("Vantortask.ini"), "2030-01-02|\xd0\xc7\xc6\xda**|08:30|\r\n"},
        {QStringLiteral("Havingtask.ini"), ""},
        {QStringLiteral("Vantoreshel.tim"), "[smtpconfig]\r\ntaskco=8\r\n"},
        {QStringLiteral("Task7.ini"), "a@b\r\n\r\n\r\n\xd6\xdc\r\n"},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        TestFiles::writeIn(exe, it.key(), it.value());
    TestFiles::writeIn(exe, QStringLiteral("notes.txt"), "not ours");
    const FileNameFilter taskFiles = namedIn(files.keys());
    EXPECT_EQ(FileSystem::filesIn(exe, taskFiles), QStringList(files.keys()));

    const ReadOnlyFolder readOnly(exe);
    if (!readOnly.holds())
        GTEST_SKIP() << "no way to make a folder read-only here: " << readOnly.why().toStdString();
    const DataFolderChoice choice = chooseDataFolderFor(exe, perUser, taskFiles);
    EXPECT_EQ(choice.folder, perUser);
    EXPECT_EQ(choice.carryOverFrom, exe);

    const QString notice = carryOverTaskFiles(choice.carryOverFrom, choice.folder, taskFiles);
    EXPECT_TRUE(notice.contains(exe) && notice.contains(perUser)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("已复制"))) << notice.toStdString();
    EXPECT_EQ(FileSystem::filesIn(perUser, taskFiles), QStringList(files.keys()));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QString copy = QDir(perUser).filePath(it.key());
        EXPECT_EQ(TestFiles::read(copy), it.value());
        EXPECT_EQ(QFile::permissions(copy) & 0x0077, QFileDevice::Permissions());
    }
    EXPECT_FALSE(QFile::exists(QDir(perUser).filePath(QStringLiteral("notes.txt"))));

    // The next start: the tasks are there, their changes must not be overwritten.
    TestFiles::writeIn(perUser, QStringLiteral("Vantortask.ini"), "changed\r\n");
    EXPECT_EQ(chooseDataFolderFor(exe, perUser, taskFiles).carryOverFrom, exe);
    EXPECT_EQ(carryOverTaskFiles(exe, perUser, taskFiles), QString());
    EXPECT_EQ(TestFiles::read(QDir(perUser).filePath(QStringLiteral("Vantortask.ini"))),
              QByteArray("changed\r\n"));
}
#endif

// What is carried over where: only into a folder with no task files of its own, and
// all files or none.
TEST(DataFolder, CarryingOverCopiesAllOrNothing)
{
    QTemporaryDir root;
    const QString from = root.filePath(QStringLiteral("from"));
    ASSERT_TRUE(QDir().mkpath(from));
    TestFiles::writeIn(from, QStringLiteral("Vantortask.ini"), "x\r\n");
    TestFiles::writeIn(from, QStringLiteral("Task1.ini"), "y\r\n");
    const FileNameFilter taskFiles =
        namedIn({QStringLiteral("Vantortask.ini"), QStringLiteral("Task1.ini")});

    EXPECT_EQ(carryOverTaskFiles(QString(), root.path(), taskFiles), QString());
    const QString empty = root.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    EXPECT_EQ(carryOverTaskFiles(empty, from, taskFiles), QString());

    // One file that cannot be written (a folder stands in its place): none stays.
    const QString to = root.filePath(QStringLiteral("to"));
    ASSERT_TRUE(QDir().mkpath(to + QStringLiteral("/Vantortask.ini")));
    TestFiles::writeIn(to, QStringLiteral("unrelated"), "z");
    const QString notice = carryOverTaskFiles(from, to, taskFiles);
    EXPECT_TRUE(notice.contains(QStringLiteral("无法把原文件夹中的任务复制过来")))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("Vantortask.ini"))) << notice.toStdString();
    EXPECT_FALSE(QFile::exists(to + QStringLiteral("/Task1.ini")));
}

} // namespace
