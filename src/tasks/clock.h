#pragma once

#include <QDateTime>

#include <chrono>

namespace tasks {

// Where the program reads the time. Tests set "now" to any minute instead of waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    // The machine's local time.
    virtual QDateTime now() const = 0;
    // Milliseconds that passed while the machine ran: it neither jumps when the clock is
    // set nor counts time the machine slept, so comparing it with now() tells a suspend
    // or a clock set forward from a long wait.
    virtual qint64 runningMs() const = 0;
};

// The local time of the machine.
class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 runningMs() const override
    {
        // steady_clock is CLOCK_MONOTONIC on Linux, which stops while the machine sleeps.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace tasks
