#include "durablefile.h"

#include "checkedfile.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr mode_t kUserOnly = S_IRUSR | S_IWUSR;

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool fail(const QString &path, const QString &reason, QString *error)
{
    if (error)
        *error = QStringLiteral("无法写入文件 %1：%2").arg(path, reason);
    return false;
}

// Short writes go on where they stopped; a write that makes no progress is out of room.
int writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data += n;
        left -= n;
    }
    return 0;
}

// A file system that cannot sync (EINVAL) keeps nothing back that a sync would save.
int syncData(int fd)
{
    int result = 0;
    do {
        result = ::fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL ? 0 : errno;
}

int closeChecked(int fd)
{
    // Linux frees the descriptor even when close reports an error; never retry it.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// A rename or a new name is only as durable as the folder that holds it.
int syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    const int error = result == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Where the bytes for `path` go: the path itself, or the target of a symbolic link. Empty
// with the reason when something that is not a regular file stands there.
QByteArray writeTarget(const QString &path, bool *exists, QString *reason)
{
    const QByteArray native = QFile::encodeName(path);
    *exists = true;
    struct stat link = {};
    if (::lstat(native.constData(), &link) != 0) {
        *exists = errno != ENOENT;
        if (!*exists)
            return native;
        *reason = systemText(errno);
        return {};
    }
    if (S_ISREG(link.st_mode))
        return native;
    const FileCheck check = CheckedFile::check(path, CheckedFile::kNoLimit);
    if (!check.ok()) {
        *reason = check.reason();
        return {};
    }
    char resolved[PATH_MAX];
    if (!::realpath(native.constData(), resolved)) {
        *reason = systemText(errno);
        return {};
    }
    return QByteArray(resolved);
}

// A new file gets its name by a link, so only a replacement is a rename and a trace of
// renames shows the replacements alone (the crash tests stop the program at one). An old
// file, a name that appeared meanwhile or a file system without links takes the rename.
int moveIntoPlace(const QByteArray &temporary, const QByteArray &target, bool exists)
{
    if (!exists && ::link(temporary.constData(), target.constData()) == 0) {
        ::unlink(temporary.constData());
        return 0;
    }
    return ::rename(temporary.constData(), target.constData()) == 0 ? 0 : errno;
}

} // namespace

namespace DurableFile {

bool replace(const QString &path, const QByteArray &bytes, QString *error)
{
    QString reason;
    bool exists = false;
    const QByteArray target = writeTarget(path, &exists, &reason);
    if (target.isEmpty())
        return fail(path, reason, error);

    // The name a save interrupted by a kill leaves behind, which removeLeftovers() knows.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(path, systemText(errno), error);
    // mkostemp makes it 0600 already, less what the umask takes; the user must be able
    // to read the file back whatever the umask says.
    int problem = ::fchmod(fd, kUserOnly) == 0 ? 0 : errno;
    if (problem == 0)
        problem = writeAll(fd, bytes);
    if (problem == 0)
        problem = syncData(fd);
    if (problem == 0) {
        problem = closeChecked(fd);
    } else {
        ::close(fd);
    }
    if (problem == 0)
        problem = moveIntoPlace(temporary, target, exists);
    if (problem != 0) {
        ::unlink(temporary.constData());
        return fail(path, systemText(problem), error);
    }
    if (const int folderProblem = syncFolder(folderOf(target)); folderProblem != 0)
        return fail(path, systemText(folderProblem), error);
    return true;
}

bool append(const QString &path, const QByteArray &bytes, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    const FileCheck check = CheckedFile::check(path, CheckedFile::kNoLimit);
    if (!check.ok() && check.problem != FileCheck::Problem::Missing)
        return fail(path, check.reason(), error);

    // O_EXCL tells a file made now from one that was there: only a new name needs the
    // folder synced.
    bool created = false;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 2; ++tries) {
        fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = ::open(native.constData(),
                    O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    kUserOnly);
        created = fd >= 0;
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(path, systemText(errno), error);

    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        const int statProblem = errno;
        ::close(fd);
        return fail(path, systemText(statProblem), error);
    }
    if (!S_ISREG(info.st_mode)) {
        // Swapped for something else between the look and the open.
        ::close(fd);
        FileCheck swapped;
        swapped.problem = FileCheck::Problem::NotRegular;
        swapped.type = S_ISFIFO(info.st_mode)                           ? FileCheck::Type::Fifo
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? FileCheck::Type::Device
                                                                        : FileCheck::Type::Other;
        return fail(path, swapped.reason(), error);
    }
    // An older file open to others is closed now; one owned by someone else keeps its mode.
    if ((info.st_mode & 07777) != kUserOnly)
        ::fchmod(fd, kUserOnly);
    int problem = writeAll(fd, bytes);
    if (problem == 0)
        problem = syncData(fd);
    if (problem != 0) {
        // Cut back whatever part of the record reached the file; a file made for it goes.
        if (created)
            ::unlink(native.constData());
        else if (::ftruncate(fd, info.st_size) == 0)
            syncData(fd);
        ::close(fd);
        return fail(path, systemText(problem), error);
    }
    if (const int closeProblem = closeChecked(fd); closeProblem != 0)
        return fail(path, systemText(closeProblem), error);
    if (created) {
        if (const int folderProblem = syncFolder(folderOf(native)); folderProblem != 0)
            return fail(path, systemText(folderProblem), error);
    }
    return true;
}

} // namespace DurableFile

} // namespace platform
