#pragma once

#include "filesystem.h"

#include <QString>
#include <QStringList>

namespace platform {

// Where the program keeps its files: beside the executable, as users of the program
// expect, unless the program is installed or that folder cannot be written, in which
// case the per-user application data folder.
struct DataFolderChoice
{
    QString folder; // absolute, without a trailing slash
    // Set to the executable's folder when it cannot be written but holds task files:
    // main() carries them over into `folder` with carryOverTaskFiles() once it holds the
    // folder, so those tasks are still shown and run.
    QString carryOverFrom;
};
// `taskFiles` tells the files that make up the user's tasks, which are carried over.
DataFolderChoice chooseDataFolder(const FileNameFilter &taskFiles);

// The user's own data folder for the program on this machine: ~/.local/share/Vantoreshel
// on Linux, %LOCALAPPDATA%\Vantoreshel on Windows. Local, not roaming: the run journal and
// the sealed secrets belong to the machine whose clock runs the tasks, and a profile that
// roams them to a second machine would run every task there too.
QString perUserDataFolder();

// The choice chooseDataFolder() makes, for a program in `executableFolder`;
// `perUserFolder` is created when it is chosen.
DataFolderChoice chooseDataFolderFor(const QString &executableFolder, const QString &perUserFolder,
                                     const FileNameFilter &taskFiles);

// The folder alone, for callers that carry nothing over.
QString dataFolder();
QString dataFolderFor(const QString &executableFolder, const QString &perUserFolder);

// Copies the task files (those `taskFiles` takes) of `from` into `to` when `to` holds
// none of them yet, each file whole and atomically; when one cannot be copied, none stays
// copied. Returns what to tell the user, in Chinese: where the data is kept now and
// whether the tasks came along. Empty when `from` is empty or there was nothing to copy.
QString carryOverTaskFiles(const QString &from, const QString &to, const FileNameFilter &taskFiles);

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
