#include "durablefile.h"

#include "checkedfile.h"

#include <QFile>
#include <QSaveFile>

#include <io.h>

namespace platform {

namespace {

bool fail(const QString &path, const QString &reason, QString *error)
{
    if (error)
        *error = QStringLiteral("无法写入文件 %1：%2").arg(path, reason);
    return false;
}

bool refuseNonRegular(const QString &path, QString *error)
{
    const FileCheck check = CheckedFile::check(path, CheckedFile::kNoLimit);
    if (check.ok() || check.problem == FileCheck::Problem::Missing)
        return false;
    if (check.problem == FileCheck::Problem::NotRegular)
        return !fail(path, check.reason(), error);
    return false;
}

} // namespace

namespace DurableFile {

bool replace(const QString &path, const QByteArray &bytes, QString *error)
{
    if (refuseNonRegular(path, error))
        return false;
    QSaveFile file(path);
    // commit() does not look at what its own flush reports: a write that a full disk
    // refused would still replace the old file with an empty one. So every byte is
    // flushed and checked before the commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(path, reason, error);
    }
    return true;
}

bool append(const QString &path, const QByteArray &bytes, QString *error)
{
    if (refuseNonRegular(path, error))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return fail(path, file.errorString(), error);
    const qint64 before = file.size();
    if (file.write(bytes) != bytes.size() || !file.flush() || _commit(file.handle()) != 0) {
        const QString reason = file.errorString();
        file.resize(before);
        return fail(path, reason, error);
    }
    return true;
}

} // namespace DurableFile

} // namespace platform
