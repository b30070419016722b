#pragma once

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>

// The wall clock of a child program, set by the test: libfaketime (Debian's libfaketime)
// preloaded into the child reads its time from a file the test writes, so a test chooses
// the minute a child runs in, and moves it while the child runs, instead of waiting for
// the real one. The monotonic clock stays real: the child's timers run as they would.
class ChildClock
{
public:
    // The clock's setting lives in `file`; the child shows the real time until set().
    explicit ChildClock(const QString &file);

    // From now on the child's clock shows `moment` and runs on with real time. Takes
    // effect at the child's next reading of the clock, also while it runs.
    void set(const QDateTime &moment);
    // What the child's clock shows now.
    QDateTime now() const;

    // The variables that put a child started by `env` on this clock. The preload is kept
    // apart (preloadList()), for a child started by a tracer that must not load it itself.
    QProcessEnvironment clockEnvironment() const;
    QString preloadList() const;

    // Empty when the library is there, else what is missing.
    static QString missing();
    // A child killed on the set clock leaves its shared memory behind, and a later child
    // given the same process id would refuse to start; removes what dead processes left.
    static void removeLeftovers();

private:
    QString m_file;
    qint64 m_offsetSecs = 0;
};
