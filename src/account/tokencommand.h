#pragma once

// A token helper the user already runs (oauth2l, a password manager's OAuth plug-in, a
// script of their own): a command line whose standard output is an OAuth 2.0 access
// token. The command is split into words as a POSIX shell splits them (blanks, '...',
// "...", backslashes) but run without a shell, so nothing in it is expanded or
// redirected. Its run is bounded in time and in output, and it runs in a process group of
// its own, which is ended whole when the run is ended early (its time limit, too much
// output, the program ending). Every way it can fail ends in one sentence for the user,
// naming the program but never its arguments, which may hold a secret.

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

class QProcess;

namespace account {

struct TokenCommandResult
{
    QString token;     // the trimmed standard output, when it is a usable token
    QString errorText; // otherwise: what went wrong, in Chinese, naming the program only

    bool ok() const { return errorText.isEmpty(); }
};

class TokenCommand : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeLimitSeconds = 30;
    // An access token is a few KiB at most (Microsoft's are the longest, about 3 KiB).
    static constexpr qint64 OutputLimitBytes = 64 * 1024;

    explicit TokenCommand(QObject *parent = nullptr);
    ~TokenCommand() override;

    void setTimeLimit(int seconds) { m_timeLimitSeconds = seconds; }

    // Runs `commandLine`. finished() follows, queued, exactly once, also for a command
    // line that cannot be run at all. False (and nothing follows) while a run is going on.
    bool start(const QString &commandLine);
    bool isRunning() const { return m_process != nullptr; }
    // Stops a run without a report.
    void cancel();

Q_SIGNALS:
    void finished(const account::TokenCommandResult &result);

private:
    void readOutput();
    void onFinished();
    void onTimeLimit();
    void fail(const QString &text);
    void report(const TokenCommandResult &result);
    void stopProcess();

    int m_timeLimitSeconds = DefaultTimeLimitSeconds;
    QProcess *m_process = nullptr;
    QString m_program; // as the user wrote it, for the sentences
    QByteArray m_output;
    QByteArray m_errors; // the start of standard error, for the sentence
    QTimer m_timeLimit;
};

} // namespace account

Q_DECLARE_METATYPE(account::TokenCommandResult)
