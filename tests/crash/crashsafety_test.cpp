// The real program killed at the moments a run can be cut short: each mail must reach the
// server at most once, and what the lists and the journal say afterwards must agree with
// what the server got.
#ifndef _WIN32

#include "platform/textcodec.h"
#include "support/childclock.h"
#include "support/fakesmtpserver.h"
#include "support/installedprogram.h"
#include "support/journalfile.h"
#include "support/testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {

// Bounds for the steps a child is waited through: its start, the judging of the day 10 s
// after it and a tick 30 s later, on a slow machine under a sanitizer.
constexpr int kFirstRunLimitMs = 180 * 1000;
constexpr int kRestartTickLimitMs = 180 * 1000;
constexpr int kExitLimitMs = 60 * 1000;

// The minute the task is due, on the children's set clock.
const QDateTime kTaskMinute(QDate(2031, 3, 12), QTime(9, 30));
// The first start lies this far before it, so that the first tick falls early in the
// task's minute (even with timers that fire a little early) and leaves the rest of it for
// the restart.
constexpr int kFirstStartBeforeSecs = 35;
// The restart comes this far into the task's minute, or a second after the killed run's
// last journal line if that is later: its first tick tests the task's minute again, which
// is when a second run would happen.
constexpr int kRestartSecond = 30;

const QByteArray kEndOfData = "\r\n.\r\n";

enum class Moment {
    MailFrom,            // SIGKILL once the server has the sender: nothing was handed over
    ServerAccepted,      // SIGKILL once the server answered 250 to the message
    CompletedListRename, // SIGKILL when the completed list replaces its old file
    TermDuringSend,      // SIGTERM while the server holds its answer to the message, which
                         // comes once the child has begun to quit
    StallThenTerm,       // the server never answers the message's end; SIGTERM meanwhile
    StallThenKill,       // the server never answers the message's end; SIGKILL meanwhile
    ClockSetBack,        // once the run is recorded the clock goes back a day, to the
                         // task's minute; SIGTERM once the child has seen it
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
    {"once-only mail, killed between the two list files", Moment::CompletedListRename,
     QStringLiteral("一次"), true, true},
    {"once-only mail, SIGTERM while the server holds its reply", Moment::TermDuringSend,
     QStringLiteral("一次"), true, true},
    {"daily mail, killed after the server's 250", Moment::ServerAccepted, QStringLiteral("每天"),
     true, false},
    {"once-only mail, no answer to its end, SIGTERM", Moment::StallThenTerm, QStringLiteral("一次"),
     false, false},
    {"daily mail, no answer to its end, SIGKILL", Moment::StallThenKill, QStringLiteral("每天"),
     false, false},
    {"daily mail, the clock set back a day after it went", Moment::ClockSetBack,
     QStringLiteral("每天"), true, true},
};

// Moments after which the first run ends by SIGTERM, the way a session ends the program.
bool endsByTerm(Moment moment)
{
    return moment == Moment::TermDuringSend || moment == Moment::StallThenTerm ||
           moment == Moment::ClockSetBack;
}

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
        // Held until the test has stopped the child.
        return untilData() + QStringList{QStringLiteral("P:"),
                                         QStringLiteral("S: 250 2.0.0 queued"),
                                         QStringLiteral("H:")};
    case Moment::CompletedListRename:
    case Moment::ClockSetBack:
        return acceptingScript();
    case Moment::StallThenTerm:
    case Moment::StallThenKill:
        return untilData() + QStringList{QStringLiteral("H:")};
    case Moment::TermDuringSend:
        // Held until the child has begun to quit.
        return untilData() + QStringList{QStringLiteral("P:"),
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

// Whether every thread of `pid` has stopped (after a SIGSTOP).
bool isStopped(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile stat(tasks.filePath(thread + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // The state follows the command name, which is in parentheses.
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0 || text.mid(close + 2, 1) != "T")
            return false;
    }
    return !threads.isEmpty();
}

int linesEqualTo(const QString &path, const QString &line)
{
    if (!QFile::exists(path))
        return 0;
    const QString text = platform::TextCodec::decode(TestFiles::read(path));
    return int(text.split(QStringLiteral("\r\n")).count(line));
}

QByteArray gb(const QString &text)
{
    return platform::TextCodec::encode(text);
}

// A once-only task line due in the task's minute.
QString taskLine(int number, const QString &frequency, const QString &action,
                 const QString &subject)
{
    return QStringLiteral("%1|星期**|%2|%3|%4|ON|%5|%6")
        .arg(kTaskMinute.toString(QStringLiteral("yyyy-MM-dd")),
             kTaskMinute.toString(QStringLiteral("HH:mm")), frequency, action)
        .arg(number)
        .arg(subject);
}

QString runIdOf(int number)
{
    return QStringLiteral("N%1-%2-1")
        .arg(number)
        .arg(kTaskMinute.toString(QStringLiteral("yyyyMMddHHmm")));
}

// One scenario: a data folder of its own with one mail task due in the task's minute, the
// program installed for it on a clock of its own, and its own SMTP server.
class Child
{
public:
    Child(const Scenario &what, const QString &rootFolder, int taskNumber)
        : scenario(what)
        , root(rootFolder)
        , number(taskNumber)
        , markerNumber(taskNumber + 1)
        , m_installed(QStringLiteral(VANTORESHEL_BINARY), rootFolder,
                      rootFolder + QStringLiteral("/data"))
        , m_data(m_installed.dataFolder())
        , m_clock(rootFolder + QStringLiteral("/clock"))
    {
        m_installed.setClock(&m_clock);
        server.setScript(firstScript(scenario.moment));
        line = taskLine(number, scenario.frequency, QStringLiteral("邮件"),
                        QStringLiteral("崩溃测试%1").arg(number));
        runId = runIdOf(number);
        TestFiles::write(m_data + QStringLiteral("/Vantoreshel.tim"),
                         gb(QStringLiteral("[smtpconfig]\r\nfrommail=me@example.org\r\n"
                                           "smtphost=127.0.0.1\r\nsmtpport=%1\r\nwinrun=0\r\n"
                                           "taskco=%2\r\n")
                                .arg(server.port())
                                .arg(markerNumber + 1)));
        TestFiles::write(pendingPath(), gb(line + QStringLiteral("\r\n")));
        // No completed list yet where the kill is aimed at its first save: a new file gets
        // its name by a link, which strace's path filter sees by the new name (it does not
        // see the new name of a rename).
        if (scenario.moment != Moment::CompletedListRename)
            TestFiles::write(completedPath(), {});
        TestFiles::write(m_data + QStringLiteral("/Task%1.ini").arg(number),
                         gb(QStringLiteral("you@example.org\r\n\r\n\r\n第一行\r\n第二行\r\n")));
        // The minute before the task's on record as tested: a tick notes the minutes it
        // tested only every ten minutes, quitting always. So the first tick writes no line
        // and a SIGTERM's quit does, which shows that the child has begun to quit.
        if (scenario.moment == Moment::TermDuringSend) {
            const QDateTime before = kTaskMinute.addSecs(-60);
            const QString time =
                before.toOffsetFromUtc(before.offsetFromUtc()).toString(Qt::ISODate);
            TestFiles::write(journalPath(),
                             gb(time + QStringLiteral("|tested|") + time + QStringLiteral("\r\n")));
        }
    }

    QString pendingPath() const { return m_data + QStringLiteral("/Vantortask.ini"); }
    QString completedPath() const { return m_data + QStringLiteral("/Havingtask.ini"); }
    QString journalPath() const { return m_data + QStringLiteral("/Vantorrun.log"); }
    QString logPath() const { return root + QStringLiteral("/child.log"); }

    // The program itself, or run by `wrapper` (its program and arguments), with its clock
    // showing `moment`.
    void start(const QDateTime &moment, const QStringList &wrapper = {})
    {
        m_clock.set(moment);
        process = m_installed.start(logPath(), wrapper);
        startedAt = moment;
        clock.start();
    }

    void startFirstRun()
    {
        const QDateTime moment = kTaskMinute.addSecs(-kFirstStartBeforeSecs);
        // The completed list is new, so its save ends by linking the written temporary file
        // to the list's name: the kill comes at that link, after the pending list is saved.
        if (scenario.moment == Moment::CompletedListRename)
            start(moment,
                  InstalledProgram::killedAtSystemCall(
                      completedPath(), QStringLiteral("link,linkat,rename,renameat,renameat2")));
        else
            start(moment);
    }

    bool running() const { return process && process->state() != QProcess::NotRunning; }
    void signal(int sig) const { ::kill(pid_t(process->processId()), sig); }

    const Scenario &scenario;
    QString root;
    int number;
    int markerNumber; // a reminder added for the restart, due in the task's minute too
    QString line;
    QString runId;
    FakeSmtpServer server;
    std::unique_ptr<QProcess> process;
    QDateTime startedAt; // on the child's clock
    QElapsedTimer clock;

    enum class Stage { FirstRun, Restarted, Stopping, Done } stage = Stage::FirstRun;
    bool stopped = false; // SIGSTOP sent
    bool termSent = false;
    bool clockSetBack = false;
    QString failure; // why the scenario could not be played to its end

    // What the first run left.
    QProcess::ExitStatus firstExitStatus = QProcess::NormalExit;
    int firstExitCode = -1;
    int firstMessages = 0; // messages the server answered 250 to
    int firstConnections = 0;
    int pendingLinesAtKill = -1;
    int completedLinesAtKill = -1;
    QByteArray firstReceived;

    QProcess::ExitStatus restartExitStatus = QProcess::CrashExit;
    int restartExitCode = -1;

    // One step of the scenario; true once it is done.
    bool step()
    {
        switch (stage) {
        case Stage::FirstRun:
            playFirstRun();
            if (running()) {
                if (clock.elapsed() > kFirstRunLimitMs)
                    giveUp(QStringLiteral("the first run never reached its moment"));
                return stage == Stage::Done;
            }
            noteFirstRun();
            restart();
            return stage == Stage::Done;
        case Stage::Restarted:
            // The reminder comes after the task in the list and in the same minute: once
            // it is on record, the restart's first tick has decided about the task.
            if (countJournalEvents(readJournal(journalPath()), QStringLiteral("recorded"),
                                   runIdOf(markerNumber)) > 0) {
                signal(SIGTERM);
                clock.start();
                stage = Stage::Stopping;
            } else if (!running()) {
                failure = QStringLiteral("the restarted program ended by itself");
                stage = Stage::Done;
            } else if (clock.elapsed() > kRestartTickLimitMs) {
                giveUp(QStringLiteral("the restart's first tick never ran the reminder"));
            }
            return stage == Stage::Done;
        case Stage::Stopping:
            if (running() && clock.elapsed() > kExitLimitMs)
                giveUp(QStringLiteral("the restarted program did not end after SIGTERM"));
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
    void giveUp(const QString &why)
    {
        failure = why;
        killTree(process->processId());
        process->waitForFinished(5000);
        stage = Stage::Done;
    }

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
            if (!stopped && server.held()) {
                signal(SIGSTOP);
                stopped = true;
            }
            if (stopped && server.held() && isStopped(process->processId()))
                server.release();
            if (stopped && server.scriptDone() && server.repliesSent())
                signal(SIGKILL);
            break;
        case Moment::CompletedListRename:
            break;
        case Moment::StallThenTerm:
        case Moment::StallThenKill:
            if (!termSent && got.contains(kEndOfData)) {
                signal(scenario.moment == Moment::StallThenTerm ? SIGTERM : SIGKILL);
                termSent = true;
            }
            break;
        case Moment::ClockSetBack: {
            const QList<JournalEvent> journal = readJournal(journalPath());
            if (!clockSetBack && countJournalEvents(journal, QStringLiteral("recorded"), runId)) {
                // The task's minute of the day before, its first seconds: the next tick
                // falls in that minute.
                m_clock.set(kTaskMinute.addDays(-1));
                clockSetBack = true;
            }
            const bool seen = std::any_of(journal.cbegin(), journal.cend(), [](const auto &e) {
                return e.event == QLatin1String("clock-behind");
            });
            if (clockSetBack && seen && !termSent) {
                signal(SIGTERM);
                termSent = true;
            }
            break;
        }
        case Moment::TermDuringSend:
            if (!termSent && server.held()) {
                signal(SIGTERM);
                termSent = true;
            }
            // Quitting puts the last tested minute on record, then waits for the mail on its
            // way.
            if (termSent && server.held() && testedAfterSending())
                server.release();
            break;
        }
    }

    bool testedAfterSending() const
    {
        bool sending = false;
        for (const JournalEvent &e : readJournal(journalPath())) {
            if (e.event == QLatin1String("sending") && e.fields.value(0) == runId)
                sending = true;
            else if (sending && e.event == QLatin1String("tested"))
                return true;
        }
        return false;
    }

    void noteFirstRun()
    {
        firstExitStatus = process->exitStatus();
        firstExitCode = process->exitCode();
        firstReceived = server.received();
        firstConnections = server.connections();
        // The scripts answer 250 to a message only where the scenario lets them.
        const bool stalled =
            scenario.moment == Moment::StallThenTerm || scenario.moment == Moment::StallThenKill;
        const bool answered = firstReceived.contains(kEndOfData) && !stalled &&
                              (scenario.moment != Moment::ServerAccepted || server.scriptDone()) &&
                              (scenario.moment != Moment::TermDuringSend || server.scriptDone() ||
                               server.clientClosed());
        firstMessages = answered ? int(firstReceived.count(kEndOfData)) : 0;
        pendingLinesAtKill = linesEqualTo(pendingPath(), line);
        completedLinesAtKill = linesEqualTo(completedPath(), line);
    }

    // Starts the program again within the task's minute, with a reminder due in that
    // minute added after the task: its run shows that the first tick is over.
    void restart()
    {
        const QList<JournalEvent> journal = readJournal(journalPath());
        QDateTime moment = kTaskMinute.addSecs(kRestartSecond);
        if (!journal.isEmpty() && journal.last().at.addSecs(1) > moment)
            moment = journal.last().at.addSecs(1);
        if (minuteOf(moment) != kTaskMinute) {
            failure = QStringLiteral("the first run ended at %1, too late for a restart "
                                     "within the task's minute")
                          .arg(journal.last().at.toString(Qt::ISODate));
            stage = Stage::Done;
            return;
        }
        QFile pending(pendingPath());
        if (!pending.open(QIODevice::Append)) {
            failure = QStringLiteral("cannot add the reminder to the pending list");
            stage = Stage::Done;
            return;
        }
        pending.write(gb(taskLine(markerNumber, QStringLiteral("一次"), QStringLiteral("提醒"),
                                  QStringLiteral("重启标记")) +
                         QStringLiteral("\r\n")));
        pending.close();
        server.setScript(acceptingScript());
        start(moment);
        stage = Stage::Restarted;
    }

    InstalledProgram m_installed;
    QString m_data;
    ChildClock m_clock;
};

// Every scenario plays at once, each child in its own folder with its own server and clock,
// so the whole test waits for two first ticks, not two per scenario.
TEST(CrashSafety, ARunKilledAtAnyStepHappensOnceAndTheFilesAgree)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is needed: scripts/deps installs it";
    ASSERT_EQ(ChildClock::missing(), QString());

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    std::vector<std::unique_ptr<Child>> children;
    int number = 1;
    for (const Scenario &scenario : kScenarios) {
        const QString folder = root.filePath(QString::number(number));
        children.push_back(std::make_unique<Child>(scenario, folder, number));
        number += 2;
    }
    for (auto &child : children)
        child->startFirstRun();

    const bool allDone = waitUntil(
        [&] {
            bool done = true;
            for (auto &child : children)
                done = child->step() && done;
            return done;
        },
        kFirstRunLimitMs + kRestartTickLimitMs + 2 * kExitLimitMs);
    for (auto &child : children) {
        if (child->running()) {
            killTree(child->process->processId());
            child->process->waitForFinished(5000);
        }
    }
    ChildClock::removeLeftovers();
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
        if (endsByTerm(scenario.moment)) {
            EXPECT_EQ(child->firstExitStatus, QProcess::NormalExit);
            EXPECT_EQ(child->firstExitCode, 0);
        } else {
            EXPECT_EQ(child->firstExitStatus, QProcess::CrashExit);
        }
        if (scenario.moment == Moment::CompletedListRename) {
            EXPECT_EQ(child->pendingLinesAtKill, 0) << "the pending list was not yet written";
            EXPECT_EQ(child->completedLinesAtKill, 0) << "the completed list was written already";
        }

        // The restart sent nothing: it came in the task's minute, its first tick tested that
        // minute (the reminder due in it ran), and the server saw no second connection.
        EXPECT_EQ(minuteOf(child->startedAt), kTaskMinute);
        EXPECT_EQ(child->server.connections(), child->firstConnections)
            << "sent again after the restart: " << child->server.received().toStdString();
        EXPECT_EQ(child->restartExitStatus, QProcess::NormalExit);
        EXPECT_EQ(child->restartExitCode, 0);

        const QList<JournalEvent> journal = readJournal(child->journalPath());
        const auto count = [&](const QString &event) {
            return countJournalEvents(journal, event, child->runId);
        };
        int begun = 0;
        for (const JournalEvent &e : journal)
            begun += e.event == QLatin1String("begin") &&
                     e.fields.value(1) == QString::number(child->number);
        EXPECT_EQ(begun, 1) << "the task ran more than once";
        EXPECT_EQ(count(QStringLiteral("begin")), 1);
        EXPECT_EQ(count(QStringLiteral("sending")), 1);
        // Whether the message's end went out is on record: a kill at MAIL FROM left it out,
        // which the question about the mail then says.
        EXPECT_EQ(count(QStringLiteral("message-end")),
                  scenario.moment == Moment::MailFrom ? 0 : 1);
        EXPECT_EQ(
            countJournalEvents(journal, QStringLiteral("shown"), runIdOf(child->markerNumber)), 1);
        if (scenario.outcomeKnown) {
            EXPECT_EQ(count(QStringLiteral("sent")), 1);
            EXPECT_EQ(count(QStringLiteral("recorded")), 1);
            EXPECT_EQ(count(QStringLiteral("failed")), 0);
            EXPECT_EQ(linesEqualTo(child->completedPath(), child->line), 1);
            EXPECT_EQ(linesEqualTo(child->pendingPath(), child->line), 0);
        } else {
            // Its fate is the user's to decide; until then it is neither done nor repeated.
            // A child that lived to see the server's silence says so.
            EXPECT_EQ(count(QStringLiteral("unknown")),
                      scenario.moment == Moment::StallThenTerm ? 1 : 0);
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

// ---- A tick cut short: the runs it had not begun ----

// A data folder of its own with several mails due in the task's minute, the program on a
// clock of its own and a server of its own.
class TickChild
{
public:
    TickChild(const QString &rootFolder, const QStringList &lines, int missedRuns)
        : root(rootFolder)
        , m_installed(QStringLiteral(VANTORESHEL_BINARY), rootFolder,
                      rootFolder + QStringLiteral("/data"))
        , m_clock(rootFolder + QStringLiteral("/clock"))
    {
        m_installed.setClock(&m_clock);
        const QString data = m_installed.dataFolder();
        journalPath = data + QStringLiteral("/Vantorrun.log");
        TestFiles::write(data + QStringLiteral("/Vantoreshel.tim"),
                         gb(QStringLiteral("[smtpconfig]\r\nfrommail=me@example.org\r\n"
                                           "smtphost=127.0.0.1\r\nsmtpport=%1\r\nwinrun=0\r\n"
                                           "missedruns=%2\r\ntaskco=%3\r\n")
                                .arg(server.port())
                                .arg(missedRuns)
                                .arg(lines.size() + 1)));
        TestFiles::write(data + QStringLiteral("/Vantortask.ini"),
                         gb(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
        TestFiles::write(data + QStringLiteral("/Havingtask.ini"), {});
        for (int number = 1; number <= lines.size(); ++number)
            TestFiles::write(
                data + QStringLiteral("/Task%1.ini").arg(number),
                gb(QStringLiteral("you@example.org\r\n\r\n\r\n内容%1\r\n").arg(number)));
    }
    ~TickChild() { stop(); }

    void start(const QDateTime &moment)
    {
        m_clock.set(moment);
        process = m_installed.start(root + QStringLiteral("/child.log"));
    }
    bool running() const { return process && process->state() != QProcess::NotRunning; }
    void signal(int sig) const { ::kill(pid_t(process->processId()), sig); }
    // Waits for the child to end, killing it when it does not.
    void stop(int ms = kExitLimitMs)
    {
        if (!running())
            return;
        if (!waitUntil([this] { return !running(); }, ms)) {
            killTree(process->processId());
            process->waitForFinished(5000);
        }
    }
    QList<JournalEvent> journal() const { return readJournal(journalPath); }
    // The events of task `number`'s run in the task's minute, in order.
    QStringList eventsOf(int number) const
    {
        const QString id = runIdOf(number);
        QStringList out;
        for (const JournalEvent &e : journal()) {
            if (e.fields.value(0) == id)
                out << e.event;
            else if (e.event == QLatin1String("missed") &&
                     e.fields.value(0) == QString::number(number) &&
                     QDateTime::fromString(e.fields.value(1), Qt::ISODate) == kTaskMinute)
                out << e.event;
        }
        return out;
    }

    QString root;
    QString journalPath;
    FakeSmtpServer server;
    std::unique_ptr<QProcess> process;

private:
    InstalledProgram m_installed;
    ChildClock m_clock;
};

// A tick cut short, every child at once so the test waits through one first run and one
// restart:
// - two mails in one minute, the first one's server never greeting; the program is killed,
//   or asked to end, while it waits for that server. The second mail never began; started
//   minutes later, the program asks about it ("错过的任务" puts it on record), and of the
//   first the journal knows that its end never went out.
// - a dozen mails in one minute, the program killed half-way through them and started
//   minutes later with missed runs made up at once: every mail went once, or is the one
//   of unknown fate that was on its way; none was dropped.
TEST(CrashSafety, TheRunsATickHadNotBegunAreNeverDropped)
{
    ASSERT_EQ(ChildClock::missing(), QString());
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());

    const struct
    {
        const char *what;
        int signal;
    } pairs[] = {{"SIGKILL", SIGKILL}, {"SIGTERM", SIGTERM}};
    std::vector<std::unique_ptr<TickChild>> children;
    for (const auto &c : pairs) {
        const QStringList lines{taskLine(1, QStringLiteral("一次"), QStringLiteral("邮件"),
                                         QStringLiteral("一次的邮件")),
                                taskLine(2, QStringLiteral("每天"), QStringLiteral("邮件"),
                                         QStringLiteral("每天的邮件"))};
        children.push_back(
            std::make_unique<TickChild>(root.filePath(QString::fromUtf8(c.what)), lines, 0));
        children.back()->server.setScript({QStringLiteral("H:")});
    }
    constexpr int kMails = 12;
    QStringList lines;
    for (int number = 1; number <= kMails; ++number)
        lines << taskLine(number, QStringLiteral("一次"), QStringLiteral("邮件"),
                          QStringLiteral("批量%1").arg(number));
    children.push_back(
        std::make_unique<TickChild>(root.filePath(QStringLiteral("burst")), lines, 1));
    TickChild &burst = *children.back();
    burst.server.setScript(acceptingScript());
    for (auto &child : children)
        child->start(kTaskMinute.addSecs(-kFirstStartBeforeSecs));

    // The pairs are stopped while their first mail waits for the greeting, the burst as its
    // seventh mail's connection comes.
    std::vector<bool> signalled(children.size(), false);
    const bool allStopped = waitUntil(
        [&] {
            bool all = true;
            for (size_t i = 0; i < children.size(); ++i) {
                TickChild &child = *children[i];
                const bool isBurst = &child == &burst;
                const bool now = isBurst
                                     ? child.server.connections() >= kMails / 2 + 1
                                     : child.server.connections() == 1 &&
                                           child.eventsOf(1).contains(QStringLiteral("sending"));
                if (!signalled[i] && now) {
                    child.signal(isBurst ? SIGKILL : pairs[i].signal);
                    signalled[i] = true;
                }
                all = all && signalled[i];
            }
            return all;
        },
        kFirstRunLimitMs);
    for (auto &child : children)
        child->stop();
    if (!allStopped)
        ChildClock::removeLeftovers();
    ASSERT_TRUE(allStopped) << "a first run never reached its moment";

    for (size_t i = 0; i + 1 < children.size(); ++i)
        EXPECT_TRUE(children[i]->eventsOf(2).isEmpty()) << pairs[i].what << ": never began";
    ASSERT_LT(burst.server.connections(), kMails);
    // The mail on its way at the kill is of unknown fate: asked about, never sent again.
    QList<int> onItsWay;
    for (int number = 1; number <= kMails; ++number) {
        const QStringList events = burst.eventsOf(number);
        if (events.contains(QStringLiteral("sending")) && !events.contains(QStringLiteral("sent")))
            onItsWay << number;
    }
    EXPECT_LE(onItsWay.size(), 1);

    for (auto &child : children) {
        child->server.setScript(acceptingScript());
        child->start(kTaskMinute.addSecs(5 * 60));
    }
    const auto settled = [&](int number) {
        return onItsWay.contains(number) || burst.eventsOf(number).contains(QStringLiteral("sent"));
    };
    const bool allDecided = waitUntil(
        [&] {
            for (size_t i = 0; i + 1 < children.size(); ++i) {
                if (!children[i]->eventsOf(2).contains(QStringLiteral("missed")))
                    return false;
            }
            for (int number = 1; number <= kMails; ++number) {
                if (!settled(number))
                    return false;
            }
            return true;
        },
        kRestartTickLimitMs);
    for (auto &child : children) {
        child->signal(SIGTERM);
        child->stop();
    }
    ChildClock::removeLeftovers();
    EXPECT_TRUE(allDecided) << "a run of an interrupted tick was dropped without a word";

    for (size_t i = 0; i + 1 < children.size(); ++i) {
        SCOPED_TRACE(pairs[i].what);
        const TickChild &child = *children[i];
        EXPECT_EQ(child.eventsOf(2), QStringList{QStringLiteral("missed")});
        const QStringList first = child.eventsOf(1);
        EXPECT_EQ(first.count(QStringLiteral("begin")), 1);
        EXPECT_EQ(first.count(QStringLiteral("message-end")), 0)
            << "nothing was handed over: " << first.join(u' ').toStdString();
        if (pairs[i].signal == SIGKILL) {
            // Of unknown fate to the journal, its end never out.
            EXPECT_EQ(first, (QStringList{QStringLiteral("begin"), QStringLiteral("sending")}));
        } else {
            // The quit waited for it: it failed for want of a greeting, to be tried again.
            EXPECT_EQ(first.count(QStringLiteral("failed")), 1) << first.join(u' ').toStdString();
        }
    }

    SCOPED_TRACE("burst");
    int sent = 0;
    for (int number = 1; number <= kMails; ++number) {
        SCOPED_TRACE(number);
        const QStringList events = burst.eventsOf(number);
        EXPECT_TRUE(settled(number)) << "dropped: " << events.join(u' ').toStdString();
        EXPECT_EQ(events.count(QStringLiteral("begin")), 1) << events.join(u' ').toStdString();
        EXPECT_EQ(events.count(QStringLiteral("sending")), 1);
        EXPECT_EQ(events.count(QStringLiteral("sent")), onItsWay.contains(number) ? 0 : 1);
        sent += events.contains(QStringLiteral("sent"));
    }
    // One connection for each mail sent, and perhaps one for the mail on its way.
    EXPECT_GE(burst.server.connections(), sent);
    EXPECT_LE(burst.server.connections(), sent + int(onItsWay.size()));
    if (HasFailure())
        root.setAutoRemove(false);
}

} // namespace

#endif
