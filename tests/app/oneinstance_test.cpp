// Two real copies of the program on one data folder: only one may run, whatever the
// disk and whatever a file in the folder claims.
#ifndef _WIN32

#include "platform/datafolder.h"
#include "support/installedprogram.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <iostream>
#include <memory>

namespace {

// True once `pid` holds a flock() on `folder`, as the kernel's lock table shows it.
bool holdsFolderLock(qint64 pid, const QString &folder)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    const QString inode = u':' + QString::number(static_cast<qulonglong>(info.st_ino)) + u' ';
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    for (const QString &line : QString::fromLatin1(locks.readAll()).split(u'\n')) {
        const QStringList fields = line.simplified().split(u' ');
        if (fields.size() >= 6 && fields.at(1) == u"FLOCK" && fields.at(4).toLongLong() == pid &&
            (fields.at(5) + u' ').endsWith(inode))
            return true;
    }
    return false;
}

bool waitForFolderLock(const QProcess &process, const QString &folder)
{
    for (int waited = 0; waited < 60000; waited += 100) {
        if (holdsFolderLock(process.processId(), folder))
            return true;
        if (process.state() != QProcess::Running)
            return false;
        QThread::msleep(100);
    }
    return false;
}

void kill(QProcess &process)
{
    process.kill();
    process.waitForFinished(10000);
}

// A small file system filled to the last byte and inode, removed again at the end.
class FullFileSystem
{
public:
    explicit FullFileSystem(const QString &mountPoint)
        : m_mountPoint(mountPoint)
    {
        QDir().mkpath(m_mountPoint);
        const QByteArray target = QFile::encodeName(m_mountPoint);
        m_mounted = ::mount("tmpfs", target.constData(), "tmpfs", 0, "size=128k,nr_inodes=64") == 0;
    }
    ~FullFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

    // Uses up what is left; true when not one more file or byte fits.
    bool fill() const
    {
        for (int i = 0;; ++i) {
            QFile file(m_mountPoint + QStringLiteral("/filler%1").arg(i));
            if (!file.open(QIODevice::WriteOnly))
                break;
            const QByteArray block(4096, 'x');
            while (file.write(block) == block.size() && file.flush()) {
            }
        }
        QFile probe(m_mountPoint + QStringLiteral("/probe"));
        return !probe.open(QIODevice::WriteOnly) || (probe.write("x") != 1 || !probe.flush());
    }

private:
    QString m_mountPoint;
    bool m_mounted = false;
};

// Each case starts a first copy and, once it holds the data folder, a second one that
// must give way at once with status 0 (it asks the first to show itself). The first is
// then killed, as a crash would end it: a third start must find the folder free.
TEST(OneInstance, SecondCopyGivesWayAndACrashLeavesNoLock)
{
    struct Case
    {
        const char *name;
        bool fullDisk;
        bool holderFileNamesALiveProcess;
    };
    const Case cases[] = {
        {"ordinary folder", false, false},
        {"holder file naming a live process of another program", false, true},
        {"data folder on a full file system", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        std::unique_ptr<FullFileSystem> full;
        QString dataHome = root.filePath(QStringLiteral("data"));
        if (c.fullDisk) {
            dataHome = root.filePath(QStringLiteral("full"));
            full = std::make_unique<FullFileSystem>(dataHome);
            if (!full->mounted()) {
                std::cout << "[  SKIPPED ] " << c.name << ": mounting a tmpfs is not permitted\n";
                continue;
            }
        }
        const InstalledProgram program(QStringLiteral(VANTORESHEL_BINARY), root.path(), dataHome);
        const QString data = program.dataFolder();

        QProcess unrelated;
        if (c.holderFileNamesALiveProcess) {
            unrelated.start(QStringLiteral("sleep"), {QStringLiteral("600")});
            ASSERT_TRUE(unrelated.waitForStarted(10000));
            TestFiles::writeIn(data, QStringLiteral(".vantoreshel.lock"),
                               QByteArray::number(unrelated.processId()) + "\nVantoreshel\n" +
                                   QSysInfo::machineHostName().toUtf8() + "\n");
        }
        if (full) {
            ASSERT_TRUE(full->fill());
        }

        const auto first = program.start();
        ASSERT_TRUE(waitForFolderLock(*first, data));

        const auto second = program.start();
        ASSERT_TRUE(second->waitForFinished(30000));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_EQ(first->state(), QProcess::Running);

        kill(*first);
        const auto third = program.start();
        EXPECT_TRUE(waitForFolderLock(*third, data));
        kill(*third);
        if (c.holderFileNamesALiveProcess)
            kill(unrelated);
    }
}

} // namespace

#endif
