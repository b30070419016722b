/*
 * Judges a path through QFileInfo and opens it for reading if it names a regular file within the
 * limit. check() stops at the verdict, open() goes on to a QFile, and openNative() only decodes
 * its bytes before handing over to open().
 */
#include "checkedfile.h"

#include <QFile>
#include <QFileInfo>

namespace platform {

namespace {

FileCheck judge(const QFileInfo &info, qint64 limit)
{
    FileCheck check;
    // exists() follows links, so a link with a missing target lands here too; isSymLink() tells it
    // from an absent name.
    if (!info.exists()) {
        check.problem =
            info.isSymLink() ? FileCheck::Problem::NotRegular : FileCheck::Problem::Missing;
        // Meant for the link alone: the test after the chain puts Regular back for an absent name.
        check.type = FileCheck::Type::DanglingLink;
    } else if (info.isDir()) {
        check.problem = FileCheck::Problem::NotRegular;
        check.type = FileCheck::Type::Directory;
    } else if (!info.isFile()) {
        check.problem = FileCheck::Problem::NotRegular;
        check.type = FileCheck::Type::Other;
    } else if (limit >= 0 && info.size() > limit) {
        check.problem = FileCheck::Problem::TooLarge;
        check.limit = limit;
    }
    if (check.problem == FileCheck::Problem::Missing)
        check.type = FileCheck::Type::Regular;
    return check;
}

} // namespace

namespace CheckedFile {

FileCheck check(const QString &path, qint64 limit)
{
    return judge(QFileInfo(path), limit);
}

std::unique_ptr<QFile> open(const QString &path, qint64 limit, FileCheck *check)
{
    *check = judge(QFileInfo(path), limit);
    if (!check->ok())
        return nullptr;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        // judge() had accepted the file, so it is the open itself that failed.
        check->problem = FileCheck::Problem::Unreadable;
        check->systemError = file->errorString();
        return nullptr;
    }
    return file;
}

std::unique_ptr<QFile> openNative(const QByteArray &path, qint64 limit, FileCheck *check)
{
    // Windows names files in UTF-16, which UTF-8 carries whole; the ANSI code page would
    // turn every character outside it (a Chinese name on a Western system) into "?".
    return open(QString::fromUtf8(path), limit, check);
}

} // namespace CheckedFile

} // namespace platform
