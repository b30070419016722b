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
