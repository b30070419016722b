#pragma once

#include <QString>

namespace platform {

// Where the program keeps its files: beside the executable, as users of the program
// expect, unless the program is installed or that folder cannot be written, in which
// case the per-user application data folder. Returns an absolute path without a
// trailing slash.
QString dataFolder();

// The choice dataFolder() makes, for a program in `executableFolder`; `perUserFolder`
// is created when it is chosen.
QString dataFolderFor(const QString &executableFolder, const QString &perUserFolder);

// True when `executableFolder` is the bin folder of an installation (a package, or
// "cmake --install" to any prefix): the sibling share/applications holds the program's
// desktop entry. Such a folder is no place for a user's files even when it can be
// written, as /usr/bin can by root.
bool isInstalledLayout(const QString &executableFolder);

// The file name of the desktop entry that an installation puts in share/applications.
inline const QString kDesktopEntryName = QStringLiteral("org.vantoreshel.Vantoreshel.desktop");

// True when a file can be created in `folder` (checked by creating one, since
// permission bits do not tell the whole story on every file system).
bool isWritableFolder(const QString &folder);

} // namespace platform
