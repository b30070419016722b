#pragma once

#include <QString>

namespace platform {

// The program's name and version as its windows, its tray and its mail show them.
inline QString programTitle()
{
    return QStringLiteral("Vantoreshel V" VANTORESHEL_VERSION);
}

} // namespace platform
