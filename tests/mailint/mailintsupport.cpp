/*
 * Runs a program as a child process with its standard streams tied to temporary files, and gathers
 * its exit state, output, elapsed time and peak memory into one result. There is one
 * implementation for Windows and one for POSIX; both write the input file, start the child, poll
 * it from a timer inside a nested event loop and read the output files once it has ended. The
 * nested loop matters: servers living in the calling process go on answering the child while the
 * caller waits. The remaining helpers start the sender binary, have a Python script turn a message
 * file into JSON, and generate reproducible filler bytes.
 */
#include "mailintsupport.h"

#include "support/hostpath.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

#include <vector>

#ifdef _WIN32
#include <windows.h>

// After windows.h, which it needs.
#include <psapi.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;
#endif

QString ChildResult::describe() const
{
    // Both texts go into a single arg call, so a "%8" printed by the child is not taken for a
    // placeholder. Each stream is cut to its first 2000 bytes.
    return QStringLiteral(
               "exited=%1 code=%2 signal=%3 hung=%4 rss=%5KiB ms=%6\nstdout: %7\nstderr: %8")
        .arg(exited)
        .arg(exitCode)
        .arg(termSignal)
        .arg(killedAsHung)
        .arg(maxRssKiB)
        .arg(elapsedMs)
        .arg(QString::fromUtf8(out.left(2000)), QString::fromUtf8(err.left(2000)));
}

namespace {

// Files rather than pipes: a chatty child can never block on a full pipe while the test
// is busy serving it.
struct ChildFiles
{
    // Must stay the first member: the three paths below are initialised from it, in order of
    // declaration. The directory and its files go when this object does, so output has to be read
    // before then.
    QTemporaryDir dir;
    QString in = dir.filePath(QStringLiteral("stdin"));
    QString out = dir.filePath(QStringLiteral("stdout"));
    QString err = dir.filePath(QStringLiteral("stderr"));

    bool writeInput(const QByteArray &data) const
    {
        QFile file(in);
        // A short write counts as failure, so the child is not started on truncated input.
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

    void readOutput(ChildResult &result) const
    {
        QFile outFile(out);
        if (outFile.open(QIODevice::ReadOnly))
            result.out = outFile.readAll();
        QFile errFile(err);
        if (errFile.open(QIODevice::ReadOnly))
            result.err = errFile.readAll();
    }
};

} // namespace

#ifdef _WIN32

namespace {

// One argument as the C runtime's command-line parser reads it back.
QString quoteArgument(const QString &arg)
{
    // An empty argument has to be quoted too, or it would vanish from the command line.
    if (!arg.isEmpty() && !arg.contains(QLatin1Char(' ')) && !arg.contains(QLatin1Char('\t')) &&
        !arg.contains(QLatin1Char('"')))
        return arg;
    QString quoted = QStringLiteral("\"");
    // Backslashes are special only in front of a quote, so a run is held back until the next
    // character is known. One backslash before a quote becomes 1 * 2 + 1 = 3 and then the quote;
    // one before a letter stays one.
    int backslashes = 0;
    for (const QChar c : arg) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            quoted += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows this run, so it is doubled: a quoted path ending in one backslash
    // ends in two, and the quote still closes the argument.
    quoted += QString(backslashes * 2, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

HANDLE openInherited(const QString &path, DWORD access, DWORD disposition)
{
    // The TRUE makes the handle inheritable, without which the child could not use it as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ChildResult runProgram(const QString &program, const QStringList &args, const QByteArray &stdinData,
                       int killAfterMs)
{
    ChildResult result;
    const ChildFiles files;
    if (!files.writeInput(stdinData))
        return result;
    const HANDLE in = openInherited(files.in, GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = openInherited(files.out, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = openInherited(files.err, GENERIC_WRITE, CREATE_ALWAYS);
    const auto closeFiles = [&] {
        for (const HANDLE h : {in, out, err}) {
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
    };
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        closeFiles();
        return result;
    }

    const QString nativeProgram = QDir::toNativeSeparators(program);
    QString commandLine = quoteArgument(nativeProgram);
    for (const QString &a : args)
        commandLine += QLatin1Char(' ') + quoteArgument(a);
    // CreateProcessW may write to its command line, hence a mutable copy. The extra element is the
    // terminator, which toWCharArray does not add.
    std::vector<wchar_t> commandBuffer(static_cast<size_t>(commandLine.size()) + 1, L'\0');
    commandLine.toWCharArray(commandBuffer.data());

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    QElapsedTimer clock;
    clock.start();
    const bool started = CreateProcessW(reinterpret_cast<const wchar_t *>(nativeProgram.utf16()),
                                        commandBuffer.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // The child holds its own inherited handles by now; these are closed whether or not it
    // started.
    closeFiles();
    if (!started)
        return result;
    CloseHandle(process.hThread);
    result.started = true;

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Anything but a time-out ends the loop, a failed wait included, so an error cannot keep
        // it polling.
        if (WaitForSingleObject(process.hProcess, 0) != WAIT_TIMEOUT) {
            loop.quit();
        } else if (clock.elapsed() > killAfterMs) {
            result.killedAsHung = true;
            TerminateProcess(process.hProcess, 1);
            // Termination is asynchronous; the exit has to be complete before memory and output
            // are read.
            WaitForSingleObject(process.hProcess, INFINITE);
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    result.elapsedMs = clock.elapsed();

    // Windows has no signals: a child killed as hung is the only one that did not exit.
    DWORD code = 0;
    result.exited = !result.killedAsHung && GetExitCodeProcess(process.hProcess, &code);
    // A child killed as hung reports -1, not the 1 passed to TerminateProcess.
    result.exitCode = result.exited ? static_cast<int>(code) : -1;
    PROCESS_MEMORY_COUNTERS memory{};
    if (K32GetProcessMemoryInfo(process.hProcess, &memory, sizeof(memory)))
        result.maxRssKiB = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    CloseHandle(process.hProcess);
    files.readOutput(result);
    // A Windows program writes its lines to a console's streams with CR LF.
    result.out.replace("\r\n", "\n");
    result.err.replace("\r\n", "\n");
    return result;
}

#else

ChildResult runProgram(const QString &program, const QStringList &args, const QByteArray &stdinData,
                       int killAfterMs)
{
    ChildResult result;
    const ChildFiles files;
    if (!files.writeInput(stdinData))
        return result;

    const QByteArray inName = QFile::encodeName(files.in);
    const QByteArray outName = QFile::encodeName(files.out);
    const QByteArray errName = QFile::encodeName(files.err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inName.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outName.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errName.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);

    // Filled completely before argv takes pointers into it, and left alone until the spawn.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    // No PATH search is done, so the program must be given as a path. Failure comes back as the
    // return value, not through errno.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return result;
    result.started = true;

    int status = 0;
    rusage usage{};
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Returns 0 while the child runs. Once it has ended, this reaps it and yields the usage of
        // this child alone, not a maximum over earlier ones.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid || (done < 0 && errno != EINTR))
            loop.quit();
        else if (clock.elapsed() > killAfterMs) {
            result.killedAsHung = true;
            ::kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, which leaves no zombie and fills in status
            // and usage.
            wait4(pid, &status, 0, &usage);
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    result.elapsedMs = clock.elapsed();

    result.exited = WIFEXITED(status);
    // A child ended by SIGKILL gives exited false, code -1 and signal 9.
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.maxRssKiB = usage.ru_maxrss;
    files.readOutput(result);
    return result;
}

#endif

ChildResult runSend(const QStringList &args, const QByteArray &stdinData, int killAfterMs)
{
    return runProgram(QStringLiteral(MAILINT_SEND_BINARY), args, stdinData, killAfterMs);
}

QJsonObject inspectMessage(const QString &emlPath, QString *error)
{
    const HostRun python = runOnHost(
        QStringLiteral(MAILINT_PYTHON3),
        {QStringLiteral(MAILINT_SCRIPT_DIR "/inspectmessage.py"), hostPath(emlPath)}, 30000);
    if (!python.succeeded()) {
        *error = QString::fromUtf8(python.err) + python.error;
        // The error text is written only on failure, so the caller should pass in an empty string.
        return {};
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(python.out, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        *error = parseError.errorString();
    // Empty if parsing failed, and also if the valid JSON is not an object.
    return doc.object();
}

QByteArray patternBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // The same seed gives the same bytes on every run. Seed 0 starts x at 1; the first round makes
    // it 8193, then 270369 (0x42021), so the first byte is 0x21.
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x & 0xff);
    }
    return data;
}
