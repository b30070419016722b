/*
 * Lays out a private install tree for the built program and starts children from it. The
 * constructor makes the folders, copies the program in and prepares an environment that points
 * home, data, configuration, cache, temporary and runtime folders into that tree. Each start()
 * works on a copy of that environment, adds the clock if one is set, and puts the wrapper in front
 * of the program. killedAtSystemCall() builds such a wrapper. Failures are recorded as test
 * expectations and do not stop the code, so start() returns a process object even when the child
 * did not start.
 */
#include "installedprogram.h"

#include "support/childclock.h"
#include "support/testfiles.h"

#include "platform/datafolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

InstalledProgram::InstalledProgram(const QString &builtProgram, const QString &root,
                                   const QString &dataHome)
    : m_program(root + QStringLiteral("/prefix/bin/vantoreshel"))
    , m_data(dataHome + QStringLiteral("/Vantoreshel"))
{
    // The desktop entry beside the prefix is what makes the program take itself for
    // installed and keep its data in the per-user folder.
    const QString applications = root + QStringLiteral("/prefix/share/applications");
    const QString runtime = root + QStringLiteral("/runtime");
    for (const QString &folder :
         {root + QStringLiteral("/prefix/bin"), applications, runtime, m_data,
          root + QStringLiteral("/tmp"), root + QStringLiteral("/home")})
        EXPECT_TRUE(QDir().mkpath(folder)) << folder.toStdString();
    // QFile::copy() does not overwrite, so a root that already holds the program fails here; each
    // object needs a fresh root.
    EXPECT_TRUE(QFile::copy(builtProgram, m_program));
    TestFiles::write(applications + u'/' + platform::kDesktopEntryName, "[Desktop Entry]\n");
    // The runtime folder must be open to its owner alone, as the XDG rules for XDG_RUNTIME_DIR
    // demand.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Starts from the test's own environment so that PATH and the like stay; the inserts below
    // replace the values that would lead to the user's folders.
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    m_env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
}

std::unique_ptr<QProcess> InstalledProgram::start(const QString &logFile,
                                                  const QStringList &wrapper) const
{
    auto process = std::make_unique<QProcess>();
    // A copy, so the clock settings of one start do not carry over to the next, which may have
    // another clock or none.
    QProcessEnvironment env = m_env;
    QStringList command = wrapper;
    if (m_clock) {
        ChildClock::removeLeftovers();
        env.insert(m_clock->clockEnvironment());
        // Given to the program alone: a tracer between it and the test keeps its own clock
        // and runtime.
        if (wrapper.isEmpty())
            env.insert(QStringLiteral("LD_PRELOAD"), m_clock->preloadList());
        else
            command << QStandardPaths::findExecutable(QStringLiteral("env"))
                    << QStringLiteral("LD_PRELOAD=") + m_clock->preloadList();
    }
    process->setProcessEnvironment(env);
    if (logFile.isEmpty()) {
        process->setProcessChannelMode(QProcess::ForwardedChannels);
    } else {
        // Appending keeps what earlier children wrote when several starts share one log, and lets
        // both streams go to the same file.
        process->setStandardOutputFile(logFile, QIODevice::Append);
        process->setStandardErrorFile(logFile, QIODevice::Append);
    }
    // With a wrapper and a clock the full command reads: wrapper, env, LD_PRELOAD=..., program.
    if (command.isEmpty())
        process->start(m_program, {});
    else
        process->start(command.first(), command.mid(1) + QStringList{m_program});
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
}

QStringList InstalledProgram::killedAtSystemCall(const QString &path, const QString &calls, int nth)
{
    // -f follows threads and child processes too, and -o /dev/null drops the trace itself. For
    // calls "rename,link" and nth 2 the rule becomes "inject=rename,link:signal=SIGKILL:when=2".
    // The closing "--" ends strace's options, so what start() appends is taken as the command to
    // run.
    return {QStandardPaths::findExecutable(QStringLiteral("strace")),
            QStringLiteral("-f"),
            QStringLiteral("-qq"),
            QStringLiteral("-o"),
            QStringLiteral("/dev/null"),
            QStringLiteral("-P"),
            path,
            QStringLiteral("-e"),
            QStringLiteral("trace=") + calls,
            QStringLiteral("-e"),
            QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(calls).arg(nth),
            QStringLiteral("--")};
}
