#pragma once

#include <QDateTime>

namespace tasks {

// Where the scheduler reads the time. Tests set "now" to any minute instead of waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

// The local time of the machine.
class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace tasks
