/*
 * Puts FIFOs, folders, a socket and a dangling link where a test expects a file, and watches
 * whether a FIFO gets opened. What is made stays on disk until the caller removes it. The watcher
 * polls from its own thread and shares two atomic flags with the test's thread: one ends the loop,
 * the other records an open and is never reset.
 */
#include "specialfiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

bool putUnwritableAt(const QString &path)
{
#ifdef _WIN32
    return QDir().mkdir(path);
#else
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#endif
}

bool clearUnwritable(const QString &path)
{
    // Removing a file by name does not open it, so a FIFO cannot block here; a folder fails that
    // call and goes to rmdir, which takes only an empty one.
    return QFile::remove(path) || QDir().rmdir(path);
}

QList<SpecialFile> makeSpecialFiles(const QString &folder)
{
#ifdef _WIN32
    Q_UNUSED(folder);
    return {};
#else
    const QDir dir(folder);
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    const QString sub = dir.filePath(QStringLiteral("folder"));
    const QString socket = dir.filePath(QStringLiteral("socket"));
    const QString dangling = dir.filePath(QStringLiteral("dangling"));

    bool made = ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 && dir.mkdir(sub) &&
                QFile::link(dir.filePath(QStringLiteral("gone")), dangling);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketName = QFile::encodeName(socket);
    // Strictly less, so that a zero byte from the cleared address still ends the name; a folder
    // with a very long path therefore fails here.
    made = made && fd >= 0 && size_t(socketName.size()) < sizeof address.sun_path;
    if (made) {
        std::memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
        made = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    if (fd >= 0)
        ::close(fd); // the socket's name stays in the folder
    if (!made) {
        ADD_FAILURE() << "cannot make the special files in " << folder.toStdString();
        return {};
    }
    return {
        {"FIFO", fifo, QStringLiteral("命名管道（FIFO）")},
        {"folder", sub, QStringLiteral("文件夹")},
        {"/dev/zero", QStringLiteral("/dev/zero"), QStringLiteral("设备文件")},
        {"socket", socket, QStringLiteral("套接字")},
        {"dangling link", dangling, QStringLiteral("指向不存在的文件的符号链接")},
    };
#endif
}

FifoWatch::FifoWatch(const QString &path)
    : m_path(QFile::encodeName(path))
{
#ifndef _WIN32
    m_thread = std::thread([this] {
        while (!m_stop) {
            // A writer's open without waiting succeeds only while a reader has it open
            // (or waits in open() for a writer): exactly what must never happen.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // Set before the close: a reader waiting for end of file gets it only afterwards,
                // so wasOpened() is already true by then.
                m_opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
#endif
}

FifoWatch::~FifoWatch()
{
    m_stop = true;
    // Destroying a thread that is still joinable would end the program; where no thread was
    // started, there is nothing to join.
    if (m_thread.joinable())
        m_thread.join();
}
