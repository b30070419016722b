#include "filesafety.h"

namespace platform {

namespace FileSafety {

// Windows keeps the key in DPAPI and the files under the folder's access list, which
// the user's profile already restricts; mode bits mean nothing there.
QStringList checkKeyFile(const QString &)
{
    return {};
}

QStringList checkDataFolder(const QString &, const FileNameFilter &)
{
    return {};
}

QStringList check(const QString &, const FileNameFilter &, const QString &)
{
    return {};
}

} // namespace FileSafety

} // namespace platform
