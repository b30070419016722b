/*
 * Thin wrappers over Qt's file classes for work by path or name; no state is kept between calls.
 */
#include "filesystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {

namespace FileSystem {

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

bool remove(const QString &path)
{
    // QFile::remove also fails when the file is already gone, so a failure counts only while
    // something is still there.
    return QFile::remove(path) || !QFileInfo::exists(path);
}

bool makeFolder(const QString &path)
{
    return QDir().mkpath(path);
}

QStringList filesIn(const QString &folder, const FileNameFilter &wanted)
{
    QStringList found;
    // Calling an empty std::function would throw.
    if (!wanted)
        return found;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : entries) {
        if (wanted(name))
            found << name;
    }
    return found;
}

} // namespace FileSystem

} // namespace platform
