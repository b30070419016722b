#include "poweroff.h"

#include <windows.h>

namespace platform {

namespace {

class WindowsPowerOff final : public PowerOff
{
public:
    bool powerOff(QString *error) override
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
            if (error)
                *error = QStringLiteral("无法关闭计算机：没有关机的权限。");
            return false;
        }
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        CloseHandle(token);
        // The system shuts down on its own from here; the outcome is not ours to wait for.
        ExitWindowsEx(EWX_POWEROFF | EWX_FORCE, 0);
        return true;
    }
};

} // namespace

std::unique_ptr<PowerOff> createPlatformPowerOff()
{
    return std::make_unique<WindowsPowerOff>();
}

} // namespace platform
