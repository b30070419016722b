/*
 * Keeps the logon entry as one value under the machine-wide Run key, named kAutostartName and
 * holding the executable's path. Each method opens the key with just the access it needs and
 * closes it again, so the object has no state and the registry is the only record.
 */
#include "autostart.h"

#include <windows.h>

namespace platform {

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryAutostart final : public Autostart
{
public:
    bool enable(const QString &executablePath, QString *error) override
    {
        HKEY key = nullptr;
        // Opens the key, or creates it if absent. Writing under HKEY_LOCAL_MACHINE normally takes
        // administrator rights, so an ordinary user's call ends in the error text.
        bool ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr) == ERROR_SUCCESS;
        if (ok) {
            const std::wstring data = executablePath.toStdWString();
            // The size is in bytes and includes the terminating null: a path of 10 characters
            // gives (10 + 1) * 2 = 22.
            ok = RegSetValueExW(key, reinterpret_cast<LPCWSTR>(kAutostartName.utf16()), 0, REG_SZ,
                                reinterpret_cast<const BYTE *>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) ==
                 ERROR_SUCCESS;
            RegCloseKey(key);
        }
        if (!ok && error)
            *error = QStringLiteral("Failed to set data for '%1'").arg(kAutostartName);
        return ok;
    }

    bool disable(QString *error) override
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return true;
        const LONG rc = RegDeleteValueW(key, reinterpret_cast<LPCWSTR>(kAutostartName.utf16()));
        RegCloseKey(key);
        // A value that is already absent counts as disabled, so a second call succeeds too.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            if (error)
                *error = QStringLiteral("Failed to delete '%1'").arg(kAutostartName);
            return false;
        }
        return true;
    }

    bool isEnabled() const override
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return false;
        // Asks only whether the value exists; the path stored in it is not compared with anything.
        const bool found = RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(kAutostartName.utf16()),
                                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
        return found;
    }
};

} // namespace

std::unique_ptr<Autostart> createPlatformAutostart(const QString &)
{
    return std::make_unique<RegistryAutostart>();
}

} // namespace platform
