#pragma once

#include "tasks/clock.h"

// A clock that shows whatever the test sets. Moving it forward with set() counts as time
// the machine ran; sleepUntil() moves it without running time, as a suspend does; moving
// it back is a clock set back.
class FakeClock final : public tasks::Clock
{
public:
    explicit FakeClock(QDateTime start = {})
        : current(std::move(start))
    {}
    QDateTime now() const override { return current; }
    qint64 runningMs() const override { return running; }

    void set(const QDate &date, const QTime &time) { moveTo(QDateTime(date, time)); }
    void moveTo(const QDateTime &to)
    {
        if (current.isValid() && to > current)
            running += current.msecsTo(to);
        current = to;
    }
    void sleepUntil(const QDate &date, const QTime &time) { current = QDateTime(date, time); }

    QDateTime current;
    qint64 running = 0;
};

// A clock that stands at one moment, for tests whose outcome does not hang on the time:
// they still never read the machine's, so none of them passes or fails by the hour it runs.
inline const tasks::Clock &standingClock()
{
    static const FakeClock clock(QDateTime(QDate(2026, 12, 18), QTime(9, 0)));
    return clock;
}
