/*
 * Runs host programs for the tests and translates paths for them, in one of two ways chosen by
 * whether kernel32.dll exports Wine's path function. Without that export, and in builds for other
 * systems, paths stay as they are and QProcess reports the program's end and output. With it, a
 * shell on the host writes the outcome to files in a temporary folder, which are read back. Both
 * ways wait in waitUntil(), so the calling thread's events go on being handled.
 */
#include "hostpath.h"

#include "fakesmtpserver.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#ifdef _WIN32
#include <QDir>

#include <windows.h>

namespace {

// Wine's own export: the Unix name of a Windows path, allocated on the process heap.
using UnixNameOf = char *(CDECL *)(const wchar_t *);

UnixNameOf unixNameOf()
{
    // Looked up once and kept; a null result is what tells real Windows from Wine.
    static const auto function = reinterpret_cast<UnixNameOf>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return function;
}

} // namespace

QString hostPath(const QString &path)
{
    const UnixNameOf convert = unixNameOf();
    if (!convert || path.isEmpty())
        return path;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    char *unixName = convert(native.c_str());
    if (!unixName)
        return path;
    const QString result = QString::fromLocal8Bit(unixName);
    // The name was allocated for the caller on the process heap, so it is given back there once
    // the QString holds its own copy.
    HeapFree(GetProcessHeap(), 0, unixName);
    return result;
}

bool runsUnderWine()
{
    return unixNameOf() != nullptr;
}

#else

QString hostPath(const QString &path)
{
    return path;
}

bool runsUnderWine()
{
    return false;
}

#endif

namespace {

HostRun runDirectly(const QString &program, const QStringList &args, int timeoutMs,
                    const QString &workingDir)
{
    HostRun run;
    QProcess process;
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, args);
    // A program that could not be started also leaves the state at NotRunning, so the error is
    // checked too before the run counts as ended.
    run.ended = waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs) &&
                process.error() != QProcess::FailedToStart;
    if (!run.ended) {
        run.error = process.errorString();
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        // After a crash exitCode keeps its -1 while ended is true, so succeeded() is still false.
        run.exitCode = process.exitCode();
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Under Wine the program runs behind a shell that leaves its output, its process id and at
// last its exit code in files; the status file appears whole, by a rename, when it ended.
HostRun runThroughFiles(const QString &program, const QStringList &args, int timeoutMs,
                        const QString &workingDir)
{
    HostRun run;
    QTemporaryDir files;
    const auto file = [&files](const char *name) {
        return files.filePath(QString::fromLatin1(name));
    };
    // $1 is the working folder and $2 the folder for the result files; after the shift, "$@" is
    // the program with its arguments, each kept whole even with blanks in it. The process id is
    // written before the wait, so it can be read while the program still runs.
    const QString script = QStringLiteral(
        "cd \"$1\" || exit 125; files=$2; shift 2; "
        "\"$@\" >\"$files/out\" 2>\"$files/err\" </dev/null & child=$!; "
        "echo $child >\"$files/pid\"; wait $child; "
        "echo $? >\"$files/status.part\"; mv \"$files/status.part\" \"$files/status\"");
    QProcess shell;
    // With -c the first argument after the script becomes $0, so the extra "sh" is needed to make
    // the working folder $1.
    shell.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"),
                            hostPath(workingDir.isEmpty() ? files.path() : workingDir),
                            hostPath(files.path()), program} +
                    args);
    if (!shell.waitForStarted(10000)) {
        run.error = QStringLiteral("cannot start /bin/sh: %1").arg(shell.errorString());
        return run;
    }
    run.ended = waitUntil([&] { return QFile::exists(file("status")); }, timeoutMs);
    if (run.ended) {
        bool ok = false;
        run.exitCode = readAll(file("status")).trimmed().toInt(&ok);
        // toInt() returns 0 on unreadable text, which would pass for success.
        if (!ok)
            run.exitCode = -1;
    } else {
        run.error = QStringLiteral("did not end within %1 ms").arg(timeoutMs);
        // The program is the shell's child, so it is killed by the process id the shell noted, not
        // through the QProcess object.
        const QByteArray pid = readAll(file("pid")).trimmed();
        if (!pid.isEmpty())
            runDirectly(QStringLiteral("/bin/kill"),
                        {QStringLiteral("-KILL"), QString::fromLatin1(pid)}, 5000, {});
    }
    // Read after a timeout as well, so a failure message can show what the program had printed; a
    // file that does not exist reads as empty.
    run.out = readAll(file("out"));
    run.err = readAll(file("err"));
    return run;
}

} // namespace

HostRun runOnHost(const QString &program, const QStringList &args, int timeoutMs,
                  const QString &workingDir)
{
    if (runsUnderWine())
        return runThroughFiles(program, args, timeoutMs, workingDir);
    return runDirectly(program, args, timeoutMs, workingDir);
}
