#include "account/tokencommand.h"

#include "mail/accesstoken.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <optional>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

namespace account {

namespace {

// Enough of standard error to say why, not a whole log.
constexpr qsizetype ErrorTextBytes = 300;

// The first line of what the command wrote to standard error, for the sentence.
QString firstErrorLine(const QByteArray &errors)
{
    const QString text = QString::fromLocal8Bit(errors).trimmed();
    return text.section(u'\n', 0, 0).trimmed();
}

// The words of `commandLine` as a POSIX shell would split them, without expanding
// anything: blanks separate, '...' is taken as it stands, "..." too except that a
// backslash there escapes " \ $ and `, and a backslash elsewhere escapes the next
// character. On Windows a backslash separates folders and '...' quotes nothing, so both are
// taken as they stand, and in "..." only \" is a quote. Nothing when a quote is not closed.
std::optional<QStringList> splitCommandLine(const QString &commandLine)
{
#ifdef _WIN32
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'\\' && !windows) {
            if (++i < commandLine.size())
                word += commandLine.at(i);
        } else if (c == u'\'' && !windows) {
            const qsizetype end = commandLine.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            word += commandLine.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'"') {
            for (++i;; ++i) {
                if (i >= commandLine.size())
                    return std::nullopt;
                const QChar d = commandLine.at(i);
                if (d == u'"')
                    break;
                if (d == u'\\' && i + 1 < commandLine.size() &&
                    QStringView(windows ? u"\"" : u"\"\\$`").contains(commandLine.at(i + 1)))
                    ++i;
                word += commandLine.at(i);
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

// Why `program` could not be started, in the user's words rather than the system call's
// ("execvp: …"). Looked at after the failure, as the system looked for it: a name without
// a folder is searched on PATH.
QString startFailureText(const QString &program)
{
    const bool hasFolder = program.contains(u'/') || program.contains(u'\\');
    const QString path = hasFolder ? program : QStandardPaths::findExecutable(program);
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists()) {
        return hasFolder ? QStringLiteral("找不到令牌命令的程序 %1，请检查它的路径。").arg(program)
                         : QStringLiteral("找不到令牌命令的程序 %1：它不在程序搜索路径（PATH）"
                                          "中，请写出它的完整路径。")
                               .arg(program);
    }
    if (file.isDir())
        return QStringLiteral("令牌命令的 %1 是一个文件夹，不是程序。").arg(program);
    if (!file.isExecutable())
        return QStringLiteral("令牌命令的程序 %1 不能运行：这个文件没有执行权限。").arg(program);
    return QStringLiteral("令牌命令的程序 %1 无法启动。").arg(program);
}

} // namespace

TokenCommand::TokenCommand(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<account::TokenCommandResult>();
    m_timeLimit.setSingleShot(true);
    connect(&m_timeLimit, &QTimer::timeout, this, &TokenCommand::onTimeLimit);
}

TokenCommand::~TokenCommand()
{
    stopProcess();
}

bool TokenCommand::start(const QString &commandLine)
{
    if (m_process)
        return false;
    const std::optional<QStringList> split = splitCommandLine(commandLine);
    m_output.clear();
    m_errors.clear();
    if (!split) {
        m_program.clear();
        // Not the command line: its arguments may hold a secret, and the sentence goes into
        // the journal and a notice.
        report({QString(), QStringLiteral("令牌命令中的引号没有配对。")});
        return true;
    }
    const QStringList &words = *split;
    if (words.isEmpty()) {
        m_program.clear();
        report({QString(), QStringLiteral("没有设置令牌命令。")});
        return true;
    }
    m_program = words.first();
    m_process = new QProcess(this);
    // Nothing is asked of the user on the way: a helper that waits for input fails at once.
    m_process->setInputChannelMode(QProcess::ManagedInputChannel);
#ifdef Q_OS_UNIX
    // A group of its own, so that what the helper starts ends with it (see stopProcess()).
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    connect(m_process, &QProcess::readyReadStandardOutput, this, &TokenCommand::readOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray more = m_process->readAllStandardError();
        if (m_errors.size() < ErrorTextBytes)
            m_errors += more.left(ErrorTextBytes - m_errors.size());
    });
    connect(m_process, &QProcess::finished, this, &TokenCommand::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(startFailureText(m_program));
    });
    if (m_timeLimitSeconds > 0)
        m_timeLimit.start(m_timeLimitSeconds * 1000);
    m_process->start(m_program, words.mid(1));
    if (m_process) {
#ifdef Q_OS_UNIX
        // Also from this side, so the group exists whichever of the two runs first.
        if (const qint64 pid = m_process->processId(); pid > 0)
            ::setpgid(pid_t(pid), pid_t(pid));
#endif
        m_process->closeWriteChannel();
    }
    return true;
}

void TokenCommand::cancel()
{
    stopProcess();
}

void TokenCommand::readOutput()
{
    if (!m_process)
        return;
    m_output += m_process->readAllStandardOutput();
    if (m_output.size() > OutputLimitBytes)
        fail(QStringLiteral("令牌命令 %1 的输出超过 %2 KiB，不是访问令牌。")
                 .arg(m_program)
                 .arg(OutputLimitBytes / 1024));
}

void TokenCommand::onFinished()
{
    if (!m_process)
        return;
    readOutput();
    if (!m_process)
        return;
    const QString why = firstErrorLine(m_errors + m_process->readAllStandardError());
    const QString because = why.isEmpty() ? QStringLiteral("。") : QStringLiteral("：") + why;
    if (m_process->exitStatus() == QProcess::CrashExit) {
        fail(QStringLiteral("令牌命令 %1 异常结束%2").arg(m_program, because));
        return;
    }
    if (const int code = m_process->exitCode(); code != 0) {
        fail(
            QStringLiteral("令牌命令 %1 以退出码 %2 结束%3").arg(m_program).arg(code).arg(because));
        return;
    }
    // Each byte a character of its own, so a byte beyond ASCII is no token character either.
    const QString token = QString::fromLatin1(m_output.trimmed());
    if (token.isEmpty()) {
        fail(QStringLiteral("令牌命令 %1 没有输出访问令牌%2").arg(m_program, because));
        return;
    }
    if (!mail::isPrintableToken(token)) {
        fail(QStringLiteral("令牌命令 %1 的输出不是访问令牌（只能有一行，不含空格和控制字符）。")
                 .arg(m_program));
        return;
    }
    stopProcess();
    report({token, QString()});
}

void TokenCommand::onTimeLimit()
{
    if (m_process)
        fail(QStringLiteral("令牌命令 %1 在 %2 秒内没有结束。")
                 .arg(m_program)
                 .arg(m_timeLimitSeconds));
}

void TokenCommand::fail(const QString &text)
{
    if (!m_process)
        return;
    stopProcess();
    report({QString(), text});
}

// finished() must not come inside start(), nor inside a signal of the process being
// deleted.
void TokenCommand::report(const TokenCommandResult &result)
{
    QMetaObject::invokeMethod(
        this, [this, result] { Q_EMIT finished(result); }, Qt::QueuedConnection);
}

void TokenCommand::stopProcess()
{
    m_timeLimit.stop();
    QProcess *process = m_process;
    if (!process)
        return;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
#ifdef Q_OS_UNIX
        // The whole group: a helper's own children (a shell's background job, a browser it
        // started) would otherwise live on, orphaned, after the helper is gone. The group's
        // number is the helper's own, taken by no other process while the helper runs.
        if (const qint64 pid = process->processId(); pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
#endif
        process->kill();
        process->waitForFinished(1000);
    }
    process->deleteLater();
}

} // namespace account
