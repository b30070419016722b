#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// Tells the program's files in a folder by their names. The names belong to the code that
// keeps the files (src/tasks its task files and the run journal, the single-instance lock
// its own): this layer is told them, and never spells them.
using FileNameFilter = std::function<bool(const QString &name)>;

// Looking at, removing and making entries of the file system by name, for the code outside
// this layer, which opens, writes and removes no file itself.
namespace FileSystem {

// Whether anything is at `path`, a file or a folder; a dangling symbolic link is nothing.
bool exists(const QString &path);

// Removes the file at `path`. True when no file is there any more, also when none was.
bool remove(const QString &path);

// Makes the folder `path` and every missing folder above it. True when it is there.
bool makeFolder(const QString &path);

// The names of the files in `folder` (hidden ones too) that `wanted` takes, sorted; none
// when `wanted` is empty.
QStringList filesIn(const QString &folder, const FileNameFilter &wanted);

} // namespace FileSystem

} // namespace platform
