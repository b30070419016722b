#pragma once

#include "filesystem.h"

#include <QString>
#include <QStringList>

namespace platform {

// Start-up checks of who besides the user can read or change the program's files. A task
// names a file to attach and whether to power the machine off, and the key opens the
// mail password, so anyone who can change these acts as the user. Each function returns
// the texts to tell the user (Chinese, one sentence each); empty when all is well.
namespace FileSafety {

// A key file that others can read or write is tightened to 0600 and reported: the
// password it guards may have been read already.
QStringList checkKeyFile(const QString &path);

// A data folder that others can write is reported (their files could replace the
// user's); it is left as it is, since it may be shared on purpose. The program's own
// files in it (those `programFiles` takes) that others can read or write are tightened
// to 0600 and reported.
QStringList checkDataFolder(const QString &folder, const FileNameFilter &programFiles);

// Both of the above, as the program's start calls them.
QStringList check(const QString &dataFolder, const FileNameFilter &programFiles,
                  const QString &keyFile);

} // namespace FileSafety

} // namespace platform
