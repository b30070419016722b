#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;

namespace platform {

// What a file named for reading turned out to be.
struct FileCheck
{
    enum class Problem {
        None,
        Missing,    // nothing of that name
        NotRegular, // a folder, FIFO, device, socket or dangling symbolic link
        TooLarge,   // beyond the limit the caller gave
        Unreadable, // the system refused (no permission, a loop of links, ...)
    };
    enum class Type {
        Regular,
        Directory,
        Fifo,
        Socket,
        Device,
        DanglingLink,
        Other,
    };

    Problem problem = Problem::None;
    Type type = Type::Regular;
    qint64 limit = -1;   // TooLarge: the limit it exceeds
    QString systemError; // Unreadable: the system's reason

    bool ok() const { return problem == Problem::None; }
    // Why the file cannot be read, in Chinese, without the file's name: "不是普通文件，而是
    // 命名管道（FIFO）", "文件太大（超过 4 MiB）". Empty when ok().
    QString reason() const;
    // The sentence for the user: "无法读取文件 <path>：<reason>。"
    QString text(const QString &path) const;
};

// "4 MiB", "4 KiB": a limit as the messages show it.
QString sizeLimitText(qint64 bytes);

// Opening files by name without ever hanging: each file is looked at first (after
// symbolic links) and only a regular file within its limit is opened, without blocking,
// and looked at again once open, so one swapped for a FIFO in between is caught too. A
// FIFO would block the open until a writer came, /dev/zero would never end, a folder
// would read as an empty file.
namespace CheckedFile {

inline constexpr qint64 kNoLimit = -1;

// Looks at `path` without opening it.
FileCheck check(const QString &path, qint64 limit);

// The file opened for reading, or null with `check` saying why. `limit` in bytes, or
// kNoLimit.
std::unique_ptr<QFile> open(const QString &path, qint64 limit, FileCheck *check);
// The same for a name given as the system's own bytes (a command-line argument that is
// not UTF-8). On Windows, whose names are UTF-16, the bytes are its UTF-8.
std::unique_ptr<QFile> openNative(const QByteArray &path, qint64 limit, FileCheck *check);

// The whole file, read by open()'s rules; never more than `limit` bytes, even from a
// file that grows while it is read.
FileCheck read(const QString &path, qint64 limit, QByteArray *bytes);
FileCheck readNative(const QByteArray &path, qint64 limit, QByteArray *bytes);

} // namespace CheckedFile

} // namespace platform
