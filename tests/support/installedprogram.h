#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The built program installed under a temporary prefix `root`, so that its data folder is
// the per-user one below `dataHome`, with a home, configuration, cache, temporary and
// runtime folder of its own: a child that touches nothing of the user running the tests.
class InstalledProgram
{
public:
    InstalledProgram(const QString &builtProgram, const QString &root, const QString &dataHome);

    QString dataFolder() const { return m_data; }

    // Started with its output forwarded, or appended to `logFile`; run by `wrapper` (its
    // program and arguments) when one is given.
    std::unique_ptr<QProcess> start(const QString &logFile = {},
                                    const QStringList &wrapper = {}) const;

private:
    QString m_program;
    QString m_data;
    QProcessEnvironment m_env;
};
