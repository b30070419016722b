#pragma once

#include "filesystem.h"

#include <QByteArray>
#include <QString>

namespace platform {

// The one way the program writes a file: the lists, the detail files, the settings, the
// run journal, the lock file, the recovery copy, the autostart entry and the key. Each is
// readable and writable by the user alone (0600), also when it replaces a file with a
// wider mode, and each write is whole or not at all: a full disk, a failing device or a
// kill leaves the old content, never an empty or cut file. Every write, sync and close
// is checked; a failure returns false with "无法写入文件 <path>：<reason>".
namespace DurableFile {

// Replaces the content of `path`: the bytes go to a temporary file beside it, which is
// synced and renamed over the old one, and then the folder is synced so the new name
// survives a power cut. A symbolic link is written through to its target. Anything at
// `path` that is not a regular file (a folder, a FIFO, a dangling link) is left alone
// and refused.
bool replace(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Adds `bytes` at the end of `path` and syncs it before returning; a file it creates has
// its name synced into the folder too. When the write cannot finish, the file is cut back
// to its old length, so no half record stays behind.
bool append(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// A replace() stopped by a kill between writing its temporary file and the rename leaves
// that file behind as "<name>.XXXXXX" (six letters or digits); it holds nothing the file
// named lacks. Removes those in `folder` whose <name> `names` takes.
void removeLeftovers(const QString &folder, const FileNameFilter &names);

} // namespace DurableFile

} // namespace platform
