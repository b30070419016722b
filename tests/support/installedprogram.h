#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class ChildClock;

// The built program installed under a temporary prefix `root`, so that its data folder is
// the per-user one below `dataHome`, with a home, configuration, cache, temporary and
// runtime folder of its own: a child that touches nothing of the user running the tests.
class InstalledProgram
{
public:
    InstalledProgram(const QString &builtProgram, const QString &root, const QString &dataHome);

    QString dataFolder() const { return m_data; }

    // Children started from now on run on `clock` (which must outlive them); none: the
    // real clock.
    void setClock(const ChildClock *clock) { m_clock = clock; }

    // Started with its output forwarded, or appended to `logFile`; run by `wrapper` (its
    // program and arguments) when one is given.
    std::unique_ptr<QProcess> start(const QString &logFile = {},
                                    const QStringList &wrapper = {}) const;

    // A wrapper that kills the program with SIGKILL as it makes the `nth` of the system
    // calls `calls` (strace's names, comma-separated) that touch `path`, whatever the
    // program does with other files, before the call has any effect. strace sees both
    // paths of a link, linkat or renameat2, but only the source of a rename.
    static QStringList killedAtSystemCall(const QString &path, const QString &calls, int nth = 1);

private:
    QString m_program;
    QString m_data;
    QProcessEnvironment m_env;
    const ChildClock *m_clock = nullptr;
};
