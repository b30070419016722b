#pragma once

#include "support/fakesmtpserver.h"
#include "support/realsmtpserver.h"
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

// The stored message as Python's email parser sees it (see inspectmessage.py).
QJsonObject inspectMessage(const QString &emlPath, QString *error);

// Deterministic bytes for attachment files.
QByteArray patternBytes(qsizetype size, quint32 seed);
