#pragma once

#include <QString>

namespace platform {

// Where the program keeps its files: beside the executable, as users of the program
// expect, unless that folder cannot be written (an installed build), in which case the
// per-user application data folder. Returns an absolute path without a trailing slash.
QString dataFolder();

// True when a file can be created in `folder` (checked by creating one, since
// permission bits do not tell the whole story on every file system).
bool isWritableFolder(const QString &folder);

} // namespace platform
