/*
 * Decides whether a path names a regular file within a size limit and, if asked, opens it for
 * reading. QString paths are first encoded to bytes, so both ways in end at the same byte-path
 * code. Opening judges twice, first by name and then by the open descriptor, since the name can
 * come to mean another file in between. The caller's FileCheck is filled in either way and tells
 * why when the result is null.
 */
#include "checkedfile.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

FileCheck unreadable(int error)
{
    FileCheck check;
    check.problem = FileCheck::Problem::Unreadable;
    check.systemError = QString::fromLocal8Bit(std::strerror(error));
    return check;
}

FileCheck judge(const struct stat &info, qint64 limit)
{
    FileCheck check;
    if (!S_ISREG(info.st_mode)) {
        check.problem = FileCheck::Problem::NotRegular;
        check.type = S_ISDIR(info.st_mode)                            ? FileCheck::Type::Directory
                     : S_ISFIFO(info.st_mode)                         ? FileCheck::Type::Fifo
                     : S_ISSOCK(info.st_mode)                         ? FileCheck::Type::Socket
                     : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? FileCheck::Type::Device
                                                                      : FileCheck::Type::Other;
    } else if (limit >= 0 && info.st_size > limit) {
        // A size equal to the limit passes: with a limit of 4096, 4096 bytes are accepted and 4097
        // refused. A negative limit switches the test off.
        check.problem = FileCheck::Problem::TooLarge;
        check.limit = limit;
    }
    return check;
}

FileCheck checkNative(const QByteArray &path, qint64 limit)
{
    struct stat info = {};
    if (::stat(path.constData(), &info) == 0)
        return judge(info, limit);
    const int error = errno;
    if (error != ENOENT)
        return unreadable(error);
    FileCheck check;
    // A link whose target is gone names something that once was there: it is not a file
    // that never existed, and writing through it would put one where no one looks.
    struct stat link = {};
    // stat() follows links and lstat() does not, so only lstat() can still see a link whose target
    // is gone.
    if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        check.problem = FileCheck::Problem::NotRegular;
        check.type = FileCheck::Type::DanglingLink;
    } else {
        check.problem = FileCheck::Problem::Missing;
    }
    return check;
}

} // namespace

namespace CheckedFile {

FileCheck check(const QString &path, qint64 limit)
{
    return checkNative(QFile::encodeName(path), limit);
}

std::unique_ptr<QFile> open(const QString &path, qint64 limit, FileCheck *check)
{
    return openNative(QFile::encodeName(path), limit, check);
}

std::unique_ptr<QFile> openNative(const QByteArray &path, qint64 limit, FileCheck *check)
{
    *check = checkNative(path, limit);
    if (!check->ok())
        return nullptr;
    int fd = -1;
    do {
        // Without O_NONBLOCK, a FIFO put at the path after the check would hang this open until a
        // writer came. O_NOCTTY keeps a terminal from becoming the controlling one.
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // The file can vanish between the check and the open.
        if (errno == ENOENT)
            check->problem = FileCheck::Problem::Missing;
        else
            *check = unreadable(errno);
        return nullptr;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        *check = unreadable(errno);
        ::close(fd);
        return nullptr;
    }
    *check = judge(info, limit);
    if (!check->ok()) {
        ::close(fd);
        return nullptr;
    }
    // Only the open had to be kept from blocking; reads of a regular file never block.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    // On success the QFile takes over the descriptor and closes it when it is closed or destroyed.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        check->problem = FileCheck::Problem::Unreadable;
        check->systemError = file->errorString();
        ::close(fd);
        return nullptr;
    }
    return file;
}

} // namespace CheckedFile

} // namespace platform
