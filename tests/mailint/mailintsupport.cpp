#include "mailintsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

QString ChildResult::describe() const
{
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

ChildResult runProgram(const QString &program, const QStringList &args, const QByteArray &stdinData,
                       int killAfterMs)
{
    ChildResult result;
    QTemporaryDir dir;
    const QString inPath = dir.filePath(QStringLiteral("stdin"));
    const QString outPath = dir.filePath(QStringLiteral("stdout"));
    const QString errPath = dir.filePath(QStringLiteral("stderr"));
    {
        QFile in(inPath);
        if (!in.open(QIODevice::WriteOnly) || in.write(stdinData) != stdinData.size())
            return result;
    }

    // Files rather than pipes: a chatty child can never block on a full pipe while the
    // test is busy serving it.
    const QByteArray inName = QFile::encodeName(inPath);
    const QByteArray outName = QFile::encodeName(outPath);
    const QByteArray errName = QFile::encodeName(errPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inName.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outName.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errName.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);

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
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid || (done < 0 && errno != EINTR))
            loop.quit();
        else if (clock.elapsed() > killAfterMs) {
            result.killedAsHung = true;
            ::kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    result.elapsedMs = clock.elapsed();

    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.maxRssKiB = usage.ru_maxrss;
    QFile out(outPath);
    if (out.open(QIODevice::ReadOnly))
        result.out = out.readAll();
    QFile err(errPath);
    if (err.open(QIODevice::ReadOnly))
        result.err = err.readAll();
    return result;
}

ChildResult runSend(const QStringList &args, const QByteArray &stdinData, int killAfterMs)
{
    return runProgram(QStringLiteral(MAILINT_SEND_BINARY), args, stdinData, killAfterMs);
}

QJsonObject inspectMessage(const QString &emlPath, QString *error)
{
    QProcess p;
    p.start(QStringLiteral(MAILINT_PYTHON3),
            {QStringLiteral(MAILINT_SCRIPT_DIR "/inspectmessage.py"), emlPath});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        *error = parseError.errorString();
    return doc.object();
}

QByteArray patternBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x & 0xff);
    }
    return data;
}
