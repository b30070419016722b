#pragma once

#include "platform/autostart.h"

#include <QStringList>

// Records what the program asks of the autostart entry; can be told to fail.
class FakeAutostart final : public platform::Autostart
{
public:
    bool enable(const QString &executablePath, QString *error) override
    {
        calls << QStringLiteral("enable ") + executablePath;
        if (fail) {
            if (error)
                *error = QStringLiteral("Failed to set data for 'Vantoreshel'");
            return false;
        }
        enabled = true;
        return true;
    }
    bool disable(QString *error) override
    {
        calls << QStringLiteral("disable");
        if (failDisable) {
            if (error)
                *error = QStringLiteral("Failed to delete 'Vantoreshel'");
            return false;
        }
        enabled = false;
        return true;
    }
    bool isEnabled() const override { return enabled; }

    QStringList calls;
    bool enabled = false;
    bool fail = false;        // enable fails
    bool failDisable = false; // disable fails and the entry stays
};
