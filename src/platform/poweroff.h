#pragma once

#include <QString>

#include <memory>

namespace platform {

// Powers the machine off at once, without waiting for other programs to agree. Callers
// save everything first: nothing runs after a successful request for long.
class PowerOff
{
public:
    virtual ~PowerOff() = default;

    // Asks the system to power off and returns at once. False with the reason when the
    // request was refused (no right to power off, no service to ask).
    virtual bool powerOff(QString *error) = 0;
};

// Windows: the shutdown privilege and ExitWindowsEx(EWX_POWEROFF | EWX_FORCE). Linux:
// logind's PowerOff over the system bus, else "systemctl poweroff".
std::unique_ptr<PowerOff> createPlatformPowerOff();

} // namespace platform
