// The real program killed at the moments a run can be cut short: each mail must reach the
// server at most once, and what the lists and the journal say afterwards must agree with
// what the server got.
#ifndef _WIN32

#include "platform/datafolder.h"
#include "platform/textcodec.h"
#include "support/fakesmtpserver.h"
#include "support/installedprogram.h"
#include "support/testfiles.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// The program judges the day 10 s after its start and makes its first tick 30 s later;
// a restarted child is stopped once that tick is surely over.
constexpr int kFirstRunLimitMs = 120 * 1000;
constexpr int kPastFirstTickMs = 52 * 1000;
constexpr int kExitLimitMs = 60 * 1000;
// The server holds its answer to the end of the message this long after a SIGTERM.
constexpr int kHeldReplyMs = 8000;
// A restart within the run's own minute makes its first tick test that minute again, which
// is when a second run would happen. Children start at most this far into a minute.
constexpr int kLatestStartSecond = 8;

const QByteArray kEndOfData = "\r\n.\r\n";

enum class Moment {
    MailFrom,         // SIGKILL once the server has the sender: nothing was handed over
    ServerAccepted,   // SIGKILL once the server answered 250 to the message
    SecondListRename, // SIGKILL when the completed list replaces its old file
    TermDuringSend,   // SIGTERM while the server holds its answer to the message
};

struct Scenario
{
    const char *name;
    Moment moment;
    QString frequency;
    bool serverTookIt; // the server accepted the message before the child stopped
    bool outcomeKnown; // the child learnt the answer and recorded it before it stopped
};

const Scenario kScenarios[] = {
    {"once-only mail, killed after the server's 250", Moment::ServerAccepted,
     QStringLiteral("一次"), true, false},
    {"once-only mail, killed at MAIL FROM", Moment::MailFrom, QStringLiteral("一次"), false, false},
    {"once-only mail, killed between the two list files", Moment::SecondListRename,
     QStringLiteral("一次"), true, true},
    {"once-only mail, SIGTERM while the server holds its reply", Moment::TermDuringSend,
     QStringLiteral("一次"), true, true},
    {"daily mail, killed after the server's 250", Moment::ServerAccepted, QStringLiteral("每天"),
     true, false},
};

QStringList untilData()
{
    return {QStringLiteral("S: 220 crash.test ESMTP"),   QStringLiteral("C*"),
            QStringLiteral("S: 250 crash.test"),         QStringLiteral("C*"),
            QStringLiteral("S: 250 2.1.0 sender ok"),    QStringLiteral("C*"),
            QStringLiteral("S: 250 2.1.5 recipient ok"), QStringLiteral("C*"),
            QStringLiteral("S: 354 end with ."),         QStringLiteral("D:")};
}

// A server that takes every message; a second send would be counted.
QStringList acceptingScript()
{
    return untilData() + QStringList{QStringLiteral("S: 250 2.0.0 queued"), QStringLiteral("C*"),
                                     QStringLiteral("S: 221 bye"), QStringLiteral("X:")};
}

QStringList firstScript(Moment moment)
{
    switch (moment) {
    case Moment::MailFrom:
        return {QStringLiteral("S: 220 crash.test ESMTP"), QStringLiteral("C*"),
                QStringLiteral("S: 250 crash.test"), QStringLiteral("C*"), QStringLiteral("H:")};
    case Moment::ServerAccepted:
        // The pause lets the test stop the child before the 250 leaves.
        return untilData() + QStringList{QStringLiteral("W: 500"),
                                         QStringLiteral("S: 250 2.0.0 queued"),
                                         QStringLiteral("H:")};
    case Moment::SecondListRename:
        return acceptingScript();
    case Moment::TermDuringSend:
        return untilData() + QStringList{QStringLiteral("W: %1").arg(kHeldReplyMs),
                                         QStringLiteral("S: 250 2.0.0 queued"),
                                         QStringLiteral("C*"), QStringLiteral("S: 221 bye"),
                                         QStringLiteral("X:")};
    }
    return {};
}

QDateTime minuteOf(const QDateTime &time)
{
    return QDateTime(time.date(), QTime(time.time().hour(), time.time().minute()));
}

// Every process below `pid`, deepest first, then `pid`: a child under strace is the tracer's.
void killTree(qint64 pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly)) {
        for (const QByteArray &child : children.readAll().split(' ')) {
            if (!child.trimmed().isEmpty())
                killTree(child.trimmed().toLongLong());
        }
    }
    ::kill(pid_t(pid), SIGKILL);
}

struct JournalEvent
{
    QString event;
    QStringList fields; // after the event's name
};

QList<JournalEvent> readJournal(const QString &path)
{
    QList<JournalEvent> events;
    const QString text = platform::TextCodec::decode(TestFiles::read(path));
    for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        QStringList fields = line.split(u'|');
        if (fields.size() < 2)
            continue;
        fields.removeFirst();
        const QString event = fields.takeFirst();
        events << JournalEvent{event, fields};
    }
    return events;
}

int linesEqualTo(const QString &path, const QString &line)
{
    if (!QFile::exists(path))
        return 0;
    const QString text = platform::TextCodec::decode(TestFiles::read(path));
    return int(text.split(QStringLiteral("\r\n")).count(line));
}

// One scenario: a data folder of its own with one mail task due in the minute of the
// start, the program installed for it, and its own SMTP server.
class Child
{
public:
    Child(const Scenario &what, const QString &rootFolder, int taskNumber, const QDateTime &due)
        : scenario(what)
        , root(rootFolder)
        , number(taskNumber)
        , m_installed(QStringLiteral(VANTORESHEL_BINARY), rootFolder,
                      rootFolder + QStringLiteral("/data"))
        , m_data(m_installed.dataFolder())
    {
        server.setScript(firstScript(scenario.moment));
        taskMinute = minuteOf(due);
        line = QStringLiteral("%1|星期**|%2|%3|邮件|ON|%4|崩溃测试%4")
                   .arg(due.toString(QStringLiteral("yyyy-MM-dd")),
                        due.toString(QStringLiteral("HH:mm")), scenario.frequency)
                   .arg(number);
        runId = QStringLiteral("N%1-%2-1")
                    .arg(number)
                    .arg(due.toString(QStringLiteral("yyyyMMddHHmm")));
        const auto gb = [](const QString &text) {
            return platform::TextCodec::encode(text);
        };
        TestFiles::write(m_data + QStringLiteral("/Vantoreshel.tim"),
                         gb(QStringLiteral("[smtpconfig]\r\nfrommail=me@example.org\r\n"
                                           "smtphost=127.0.0.1\r\nsmtpport=%1\r\nwinrun=0\r\n"
                                           "taskco=%2\r\n")
                                .arg(server.port())
                                .arg(number + 1)));
        TestFiles::write(pendingPath(), gb(line + QStringLiteral("\r\n")));
        TestFiles::write(completedPath(), {});
        TestFiles::write(m_data + QStringLiteral("/Task%1.ini").arg(number),
                         gb(QStringLiteral("you@example.org\r\n\r\n\r\n第一行\r\n第二行\r\n")));
    }

    QString pendingPath() const { return m_data + QStringLiteral("/Vantortask.ini"); }
    QString completedPath() const { return m_data + QStringLiteral("/Havingtask.ini"); }
    QString journalPath() const { return m_data + QStringLiteral("/Vantorrun.log"); }
    QString logPath() const { return root + QStringLiteral("/child.log"); }

    // The program itself, or run by `wrapper` (its program and arguments).
    void start(const QStringList &wrapper = {})
    {
        process = m_installed.start(logPath(), wrapper);
        startedAt = QDateTime::currentDateTime();
        clock.start();
    }

    bool running() const { return process && process->state() != QProcess::NotRunning; }
    void signal(int sig) const { ::kill(pid_t(process->processId()), sig); }

    // The strace that kills the program as the completed list replaces its old file. With
    // the files as this test writes them nothing is renamed before the run's save, which
    // writes the pending list first: the second rename is the completed list's. (strace's
    // path filter does not cover the target of a rename, so the count it is.)
    static QStringList killAtCompletedListRename()
    {
        return {QStandardPaths::findExecutable(QStringLiteral("strace")),
                QStringLiteral("-f"),
                QStringLiteral("-qq"),
                QStringLiteral("-o"),
                QStringLiteral("/dev/null"),
                QStringLiteral("-e"),
                QStringLiteral("trace=rename,renameat,renameat2"),
                QStringLiteral("-e"),
                QStringLiteral("inject=rename,renameat,renameat2:signal=SIGKILL:when=2"),
                QStringLiteral("--")};
    }

    const Scenario &scenario;
    QString root;
    int number;
    QString line;
    QString runId;
    QDateTime taskMinute;
    FakeSmtpServer server;
    std::unique_ptr<QProcess> process;
    QDateTime startedAt;
    QElapsedTimer clock;

    enum class Stage { FirstRun, Restarted, Stopping, Done } stage = Stage::FirstRun;
    bool stopped = false; // SIGSTOP sent
    qint64 killAtMs = -1; // when the stopped child gets its SIGKILL
    bool termSent = false;
    bool replyHeldAtTerm = false;
    QString failure; // why the scenario could not be played to its end

    // What the first run left.
    QProcess::ExitStatus firstExitStatus = QProcess::NormalExit;
    int firstExitCode = -1;
    int firstMessages = 0; // messages the server answered 250 to
    int firstConnections = 0;
    int pendingLinesAtKill = -1;
    int completedLinesAtKill = -1;
    QByteArray firstReceived;

    QDateTime restartedAt;
    QProcess::ExitStatus restartExitStatus = QProcess::CrashExit;
    int restartExitCode = -1;

    // One step of the scenario; true once it is done.
    bool step()
    {
        switch (stage) {
        case Stage::FirstRun:
            playFirstRun();
            if (running()) {
                if (clock.elapsed() > kFirstRunLimitMs) {
                    failure = QStringLiteral("the first run never reached its moment");
                    killTree(process->processId());
                    process->waitForFinished(5000);
                    stage = Stage::Done;
                }
                return stage == Stage::Done;
            }
            noteFirstRun();
            server.setScript(acceptingScript());
            start();
            restartedAt = startedAt;
            stage = Stage::Restarted;
            return false;
        case Stage::Restarted:
            if (!running()) {
                failure = QStringLiteral("the restarted program ended by itself");
                stage = Stage::Done;
            } else if (clock.elapsed() > kPastFirstTickMs) {
                signal(SIGTERM);
                stage = Stage::Stopping;
            }
            return stage == Stage::Done;
        case Stage::Stopping:
            if (running() && clock.elapsed() > kPastFirstTickMs + kExitLimitMs) {
                failure = QStringLiteral("the restarted program did not end after SIGTERM");
                killTree(process->processId());
                process->waitForFinished(5000);
            }
            if (!running()) {
                restartExitStatus = process->exitStatus();
                restartExitCode = process->exitCode();
                stage = Stage::Done;
            }
            return stage == Stage::Done;
        case Stage::Done:
            return true;
        }
        return true;
    }

private:
    void playFirstRun()
    {
        if (!running())
            return;
        const QByteArray &got = server.received();
        switch (scenario.moment) {
        case Moment::MailFrom:
            if (got.contains("MAIL FROM"))
                signal(SIGKILL);
            break;
        case Moment::ServerAccepted:
            // Stopped before the 250 leaves and killed once it has: the reply lies unread in
            // the child's socket, the server has taken the mail and the child never knew.
            if (!stopped && got.endsWith(kEndOfData) && !server.scriptDone()) {
                signal(SIGSTOP);
                stopped = true;
            }
            if (stopped && server.scriptDone() && killAtMs < 0)
                killAtMs = clock.elapsed() + 300;
            if (killAtMs >= 0 && clock.elapsed() >= killAtMs)
                signal(SIGKILL);
            break;
        case Moment::SecondListRename:
            break;
        case Moment::TermDuringSend:
            if (!termSent && got.endsWith(kEndOfData)) {
                replyHeldAtTerm = !server.scriptDone();
                signal(SIGTERM);
                termSent = true;
            }
            break;
        }
    }

    void noteFirstRun()
    {
        firstExitStatus = process->exitStatus();
        firstExitCode = process->exitCode();
        firstReceived = server.received();
        firstConnections = server.connections();
        // The scripts answer 250 to a message only where the scenario lets them.
        const bool answered = firstReceived.contains(kEndOfData) &&
                              (scenario.moment != Moment::ServerAccepted || server.scriptDone()) &&
                              (scenario.moment != Moment::TermDuringSend || server.scriptDone() ||
                               server.clientClosed());
        firstMessages = answered ? int(firstReceived.count(kEndOfData)) : 0;
        pendingLinesAtKill = linesEqualTo(pendingPath(), line);
        completedLinesAtKill = linesEqualTo(completedPath(), line);
    }

    InstalledProgram m_installed;
    QString m_data;
};

// Every scenario plays at once, each child in its own folder with its own server, so the
// whole test waits for two first ticks, not two per scenario.
TEST(CrashSafety, ARunKilledAtAnyStepHappensOnceAndTheFilesAgree)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is needed: scripts/deps installs it";

    // The task's minute must be the one the children start in, with time left in it for a
    // restart after the first tick.
    if (QTime::currentTime().second() > kLatestStartSecond) {
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime next = minuteOf(now).addSecs(60);
        QThread::msleep(quint64(now.msecsTo(next)) + 300);
    }
    const QDateTime due = minuteOf(QDateTime::currentDateTime());

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    std::vector<std::unique_ptr<Child>> children;
    int number = 1;
    for (const Scenario &scenario : kScenarios) {
        const QString folder = root.filePath(QString::number(number));
        children.push_back(std::make_unique<Child>(scenario, folder, number, due));
        ++number;
    }
    for (auto &child : children) {
        if (child->scenario.moment == Moment::SecondListRename)
            child->start(child->killAtCompletedListRename());
        else
            child->start();
    }

    const bool allDone = waitUntil(
        [&] {
            bool done = true;
            for (auto &child : children)
                done = child->step() && done;
            return done;
        },
        kFirstRunLimitMs + kPastFirstTickMs + 2 * kExitLimitMs);
    for (auto &child : children) {
        if (child->running()) {
            killTree(child->process->processId());
            child->process->waitForFinished(5000);
        }
    }
    ASSERT_TRUE(allDone);

    for (auto &child : children) {
        const Scenario &scenario = child->scenario;
        SCOPED_TRACE(std::string(scenario.name) + " (output: " + child->logPath().toStdString() +
                     ")");
        if (!child->failure.isEmpty()) {
            ADD_FAILURE() << child->failure.toStdString();
            continue;
        }

        // The first run stopped where the scenario meant it to.
        EXPECT_EQ(child->firstConnections, 1);
        EXPECT_EQ(child->firstMessages, scenario.serverTookIt ? 1 : 0)
            << child->firstReceived.toStdString();
        if (scenario.moment == Moment::TermDuringSend) {
            EXPECT_TRUE(child->replyHeldAtTerm);
            EXPECT_EQ(child->firstExitStatus, QProcess::NormalExit);
            EXPECT_EQ(child->firstExitCode, 0);
        } else {
            EXPECT_EQ(child->firstExitStatus, QProcess::CrashExit);
        }
        if (scenario.moment == Moment::SecondListRename) {
            EXPECT_EQ(child->pendingLinesAtKill, 0) << "the pending list was not yet written";
            EXPECT_EQ(child->completedLinesAtKill, 0) << "the completed list was written already";
        }

        // The restart sent nothing: it came in the task's minute, its first tick tested that
        // minute, and the server saw no second connection.
        if (scenario.moment != Moment::TermDuringSend) {
            EXPECT_EQ(minuteOf(child->restartedAt), child->taskMinute)
                << "the restart came too late to test the task's minute again; restarted at "
                << child->restartedAt.toString(Qt::ISODate).toStdString();
        }
        EXPECT_EQ(child->server.connections(), child->firstConnections)
            << "sent again after the restart: " << child->server.received().toStdString();
        EXPECT_EQ(child->restartExitStatus, QProcess::NormalExit);
        EXPECT_EQ(child->restartExitCode, 0);

        const QList<JournalEvent> journal = readJournal(child->journalPath());
        const auto count = [&](const QString &event) {
            int n = 0;
            for (const JournalEvent &e : journal)
                n += e.event == event && e.fields.value(0) == child->runId;
            return n;
        };
        int begun = 0;
        QDateTime lastTested;
        for (const JournalEvent &e : journal) {
            begun += e.event == QLatin1String("begin") &&
                     e.fields.value(1) == QString::number(child->number);
            if (e.event == QLatin1String("tested"))
                lastTested = QDateTime::fromString(e.fields.value(0), Qt::ISODate).toLocalTime();
        }
        EXPECT_EQ(begun, 1) << "the task ran more than once";
        EXPECT_EQ(count(QStringLiteral("begin")), 1);
        EXPECT_EQ(count(QStringLiteral("sending")), 1);
        EXPECT_GE(lastTested, child->taskMinute) << "the restart's first tick did not come";
        if (scenario.outcomeKnown) {
            EXPECT_EQ(count(QStringLiteral("sent")), 1);
            EXPECT_EQ(count(QStringLiteral("recorded")), 1);
            EXPECT_EQ(count(QStringLiteral("failed")), 0);
            EXPECT_EQ(linesEqualTo(child->completedPath(), child->line), 1);
            EXPECT_EQ(linesEqualTo(child->pendingPath(), child->line), 0);
        } else {
            // Its fate is the user's to decide; until then it is neither done nor repeated.
            EXPECT_EQ(count(QStringLiteral("sent")), 0);
            EXPECT_EQ(count(QStringLiteral("failed")), 0);
            EXPECT_EQ(count(QStringLiteral("recorded")), 0);
            EXPECT_EQ(linesEqualTo(child->completedPath(), child->line), 0);
            EXPECT_EQ(linesEqualTo(child->pendingPath(), child->line), 1);
        }
    }
    if (HasFailure())
        root.setAutoRemove(false);
}

} // namespace

#endif
