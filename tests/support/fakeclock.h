#pragma once

#include "tasks/clock.h"

// A clock that shows whatever the test sets.
class FakeClock final : public tasks::Clock
{
public:
    explicit FakeClock(QDateTime start = {})
        : current(std::move(start))
    {}
    QDateTime now() const override { return current; }

    void set(const QDate &date, const QTime &time) { current = QDateTime(date, time); }

    QDateTime current;
};
