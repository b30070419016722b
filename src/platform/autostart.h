#pragma once

#include <QString>

#include <memory>

namespace platform {

// Starting the program when the user logs on. The entry is named "Vantoreshel" and
// holds the full path of the executable.
class Autostart
{
public:
    virtual ~Autostart() = default;

    // Writes (or rewrites) the entry for `executablePath`. On failure returns false and
    // sets `error` to "Failed to set data for 'Vantoreshel'".
    virtual bool enable(const QString &executablePath, QString *error) = 0;
    virtual bool disable(QString *error) = 0;
    virtual bool isEnabled() const = 0;
};

inline const QString kAutostartName = QStringLiteral("Vantoreshel");

// Windows: the Run value under HKEY_LOCAL_MACHINE. Linux: an XDG autostart entry in
// `configFolder`/autostart (empty: the user's configuration folder).
std::unique_ptr<Autostart> createPlatformAutostart(const QString &configFolder = {});

} // namespace platform
