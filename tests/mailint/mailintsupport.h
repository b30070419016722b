#pragma once

#include "support/fakesmtpserver.h"
#include "support/testfiles.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// What a finished child process left behind.
struct ChildResult
{
    bool started = false;
    bool exited = false; // ended by exit(), not by a signal
    int exitCode = -1;
    int termSignal = 0;
    bool killedAsHung = false;
    QByteArray out;
    QByteArray err;
    long maxRssKiB = 0; // the child's own peak resident set
    qint64 elapsedMs = 0;

    QString describe() const;
};

// Runs a program to its end while this thread's event loop keeps running, so that peers
// living in the test process go on serving it. A child still running after killAfterMs
// is killed and reported as hung.
ChildResult runProgram(const QString &program, const QStringList &args, const QByteArray &stdinData,
                       int killAfterMs);

// The built vantoreshel-send.
ChildResult runSend(const QStringList &args, const QByteArray &stdinData = {},
                    int killAfterMs = 60000);

// aiosmtpd on 127.0.0.1 with AUTH PLAIN and LOGIN for one user, storing each accepted
// message in a spool folder and counting the QUITs it was sent.
class RealSmtpServer
{
public:
    static constexpr const char *User = "vantor";
    static constexpr const char *Password = "s3cret-Pa55";

    RealSmtpServer();
    ~RealSmtpServer();
    RealSmtpServer(const RealSmtpServer &) = delete;
    RealSmtpServer &operator=(const RealSmtpServer &) = delete;

    // Offer SIZE with this limit (set before start()); 0, the default: no SIZE.
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    // Empty on success, else why the server did not come up.
    QString start();
    quint16 port() const { return m_port; }
    int storedCount() const;
    int quitCount() const;

    // Waits for message number n (1, 2, ...) and returns the path of its stem (add ".eml"
    // or ".json"); empty when it does not arrive within the time given.
    QString waitForMessage(int n, int ms = 10000) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    qint64 m_sizeLimit = 0;
};

// The stored message as Python's email parser sees it (see inspectmessage.py).
QJsonObject inspectMessage(const QString &emlPath, QString *error);
QJsonObject readJsonFile(const QString &path);

// Deterministic bytes for attachment files.
QByteArray patternBytes(qsizetype size, quint32 seed);
