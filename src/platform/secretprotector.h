#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace platform {

// Keeps the mail password off the disk in clear. A protected value starts with a marker
// so a value written in clear by an older settings file is still recognised as plain.
class SecretProtector
{
public:
    virtual ~SecretProtector() = default;

    // The stored form of `plain`. An empty password stays empty. nullopt when the
    // facility cannot protect it (no key can be made): the caller must not store it then.
    virtual std::optional<QString> protect(const QString &plain) = 0;

    // The plain password from a stored value. A value without the marker is returned as
    // it is; a protected value that cannot be opened (key gone, value damaged) gives
    // nullopt, never a crash.
    virtual std::optional<QString> unprotect(const QString &stored) = 0;

    virtual bool isProtected(const QString &stored) const = 0;
};

// The platform's facility: libsodium secretbox with a per-user key file on Linux, DPAPI
// on Windows. `keyFolder` overrides where the Linux key lives (tests use a temporary
// folder); empty means the user's configuration folder.
std::unique_ptr<SecretProtector> createPlatformSecretProtector(const QString &keyFolder = {});

// The key file that createPlatformSecretProtector(keyFolder) uses; empty where the
// platform keeps no key file (Windows).
QString secretKeyFilePath(const QString &keyFolder = {});

} // namespace platform
