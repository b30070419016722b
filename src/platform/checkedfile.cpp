/*
 * Reads a whole file into memory under a size limit and words failures in Chinese for the user.
 * read() and readNative() differ only in how the name is given: after the matching open call,
 * readAll() either passes on that call's FileCheck or runs the chunked loop of readOpened(). A
 * failed read leaves the byte buffer empty, and the FileCheck carries what reason() needs for its
 * text.
 */
#include "checkedfile.h"

#include <QFile>

#include <algorithm>

namespace platform {

namespace {

QString typeText(FileCheck::Type type)
{
    switch (type) {
    case FileCheck::Type::Directory:
        return QStringLiteral("文件夹");
    case FileCheck::Type::Fifo:
        return QStringLiteral("命名管道（FIFO）");
    case FileCheck::Type::Socket:
        return QStringLiteral("套接字");
    case FileCheck::Type::Device:
        return QStringLiteral("设备文件");
    case FileCheck::Type::DanglingLink:
        return QStringLiteral("指向不存在的文件的符号链接");
    case FileCheck::Type::Other:
    case FileCheck::Type::Regular:
        break;
    }
    return QStringLiteral("特殊文件");
}

// Reads what is left of `file`, at most `limit` bytes and one more to see whether there is
// more: the size it had when opened does not bound a file that grows, or one that lies.
FileCheck readOpened(QFile *file, qint64 limit, QByteArray *bytes)
{
    FileCheck check;
    constexpr qint64 kChunk = 64 * 1024;
    bytes->clear();
    for (;;) {
        // With a limit of 100 the first room is 101. A file of exactly 100 bytes leaves room 1,
        // reads 0 and passes; one that yields 101 leaves room 0, ends the loop and is too large.
        const qint64 room = limit < 0 ? kChunk : std::min(kChunk, limit + 1 - bytes->size());
        if (room <= 0)
            break;
        const qsizetype before = bytes->size();
        // Grown by the full room first, then cut to what arrived, so a short read just leads to
        // another round.
        bytes->resize(before + room);
        const qint64 got = file->read(bytes->data() + before, room);
        if (got < 0) {
            // Drops the chunks read so far: a partial file must not pass for a whole one.
            bytes->clear();
            check.problem = FileCheck::Problem::Unreadable;
            check.systemError = file->errorString();
            return check;
        }
        bytes->resize(before + got);
        if (got == 0)
            break;
    }
    if (limit >= 0 && bytes->size() > limit) {
        bytes->clear();
        check.problem = FileCheck::Problem::TooLarge;
        check.limit = limit;
    }
    return check;
}

} // namespace

QString sizeLimitText(qint64 bytes)
{
    // Uses a larger unit only when it divides evenly, so no limit is rounded: 1572864 shows as
    // 1536 KiB, and 1536 in plain bytes.
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 字节").arg(bytes);
}

QString FileCheck::reason() const
{
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::Missing:
        return QStringLiteral("文件不存在");
    case Problem::NotRegular:
        return QStringLiteral("不是普通文件，而是") + typeText(type);
    case Problem::TooLarge:
        return QStringLiteral("文件太大（超过 %1）").arg(sizeLimitText(limit));
    case Problem::Unreadable:
        break;
    }
    return systemError;
}

QString FileCheck::text(const QString &path) const
{
    return QStringLiteral("无法读取文件 %1：%2。").arg(path, reason());
}

namespace CheckedFile {

namespace {

// The whole of a file open() or openNative() gave, or why there is none.
FileCheck readAll(const std::unique_ptr<QFile> &file, const FileCheck &check, qint64 limit,
                  QByteArray *bytes)
{
    if (!file) {
        // Clears whatever the caller's buffer held before, as readOpened() does on its own path.
        bytes->clear();
        return check;
    }
    return readOpened(file.get(), limit, bytes);
}

} // namespace

FileCheck read(const QString &path, qint64 limit, QByteArray *bytes)
{
    FileCheck check;
    const std::unique_ptr<QFile> file = open(path, limit, &check);
    return readAll(file, check, limit, bytes);
}

FileCheck readNative(const QByteArray &path, qint64 limit, QByteArray *bytes)
{
    FileCheck check;
    const std::unique_ptr<QFile> file = openNative(path, limit, &check);
    return readAll(file, check, limit, bytes);
}

} // namespace CheckedFile

} // namespace platform
