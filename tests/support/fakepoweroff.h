#pragma once

#include "platform/poweroff.h"

#include <functional>

// Counts power-off requests instead of powering anything off; can be told to refuse.
// `onPowerOff` runs at the moment of the request, so a test can see what was on disk then.
class FakePowerOff final : public platform::PowerOff
{
public:
    bool powerOff(QString *error) override
    {
        ++calls;
        if (onPowerOff)
            onPowerOff();
        if (refuse && error)
            *error = QStringLiteral("refused by the test");
        return !refuse;
    }

    int calls = 0;
    bool refuse = false;
    std::function<void()> onPowerOff;
};
