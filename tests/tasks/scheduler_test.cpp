// The scheduler and the runner on real files in a temporary folder, with a clock the test
// sets, a fake window and a fake power switch; mail goes to aiosmtpd on 127.0.0.1.

#include "tasks/scheduler.h"

#include "mailintsupport.h"
#include "support/fakeclock.h"
#include "support/fakepoweroff.h"
#include "support/fakeschedulerhost.h"
#include "support/fakesmtpserver.h"
#include "support/hostpath.h"
#include "support/journalfile.h"
#include "support/specialfiles.h"
#include "support/testfiles.h"

#include "mail/mimeencoding.h"
#include "platform/durablefile.h"
#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "platform/visibletext.h"
#include "tasks/taskbook.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>

using namespace account;
using namespace tasks;

namespace {

// 2010-07-05 was a Monday.
const QDate Monday(2010, 7, 5);
const QString To = QStringLiteral("rcpt@mailint.test");
const QString Cc = QStringLiteral("copy@mailint.test");

QString line(const char16_t *date, const char16_t *weekday, const char16_t *time,
             const char16_t *frequency, const char16_t *action, int number, const QString &subject,
             const char16_t *power = u"ON")
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(QString::fromUtf16(date), QString::fromUtf16(weekday), QString::fromUtf16(time),
             QString::fromUtf16(frequency), QString::fromUtf16(action), QString::fromUtf16(power))
        .arg(number)
        .arg(subject);
}

QString reminder(const char16_t *time, const char16_t *frequency, int number,
                 const char16_t *date = u"****-**-**", const char16_t *weekday = u"星期**")
{
    return line(date, weekday, time, frequency, u"提醒", number,
                QStringLiteral("提醒%1").arg(number));
}

class SchedulerTest : public ::testing::Test
{
protected:
    // The server is started for the first case that needs it, not for the suite: CTest
    // runs each case in a process of its own, and most of them send nothing. Empty, or why
    // it did not come up.
    static const QString &serverError()
    {
        if (!s_server) {
            s_server = std::make_unique<RealSmtpServer>();
            s_startError = s_server->start();
        }
        return s_startError;
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(keys.isValid());
        secrets = platform::createPlatformSecretProtector(keys.path());
    }

    // Loads `pending` as the list on disk, starts the scheduler at `start` and runs the
    // start-up pass ten seconds later.
    void startAt(const QDate &day, const QTime &start, const QStringList &pending,
                 const std::function<void(RunJournal &)> &journalBefore = {},
                 MissedRunPolicy missedRuns = MissedRunPolicy::Ask)
    {
        QFile::remove(dir.filePath(kCompletedFileName));
        QFile::remove(dir.filePath(kJournalFileName));
        // What the journal held before the start is stamped as written at the start.
        clock.set(day, start);
        if (journalBefore) {
            RunJournal journal(dir.filePath(kJournalFileName), &clock);
            journalBefore(journal);
        }
        TestFiles::write(dir.filePath(kPendingFileName),
                         pending.isEmpty()
                             ? QByteArray()
                             : platform::TextCodec::encode(pending.join(QStringLiteral("\r\n")) +
                                                           QStringLiteral("\r\n")));
        store = std::make_unique<TaskBook>(dir.path(), secrets.get(), &clock);
        store->load();
        MailSettings settings = store->mailSettings();
        settings.missedRuns = missedRuns;
        settings.senderAddress = QStringLiteral("sender@mailint.test");
        settings.senderName = QStringLiteral("定时");
        settings.server = QStringLiteral("127.0.0.1");
        if (pending.join(u'\n').contains(u'|' + kActionMail + u'|'))
            serverError();
        if (s_server)
            settings.port = s_server->port();
        QString error;
        ASSERT_TRUE(store->setMailSettings(settings, &error)) << error.toStdString();

        clock.set(day, start);
        scheduler = std::make_unique<Scheduler>(store.get(), &host, &power, &clock);
        scheduler->start();
        clock.moveTo(clock.current.addSecs(10));
        scheduler->runStartupPass();
    }

    void writeDetail(int number, const QString &recipient, const QStringList &body = {},
                     const QString &cc = {})
    {
        QString error;
        ASSERT_TRUE(
            SaveTaskDetail(dir.path(), number, TaskDetail{recipient, cc, {}, body}, &error));
    }

    // The server is not there any more.
    void loseTheServer()
    {
        MailSettings settings = store->mailSettings();
        settings.port = unusedLocalPort();
        ASSERT_TRUE(store->setMailSettings(settings, nullptr));
    }

    quint64 pendingKey(int row) const { return store->pending()->row(row).key; }

    // The program ends as it is and starts again at `start` with the files it left, a window
    // of its own and the start-up pass ten seconds later.
    void restartAt(const QDate &day, const QTime &start)
    {
        scheduler.reset();
        store.reset();
        store = std::make_unique<TaskBook>(dir.path(), secrets.get(), &clock);
        store->load();
        host = FakeSchedulerHost();
        clock.set(day, start);
        scheduler = std::make_unique<Scheduler>(store.get(), &host, &power, &clock);
        scheduler->start();
        clock.moveTo(clock.current.addSecs(10));
        scheduler->runStartupPass();
    }

    // A tick that may end the scheduler's work (a quit in it), so no next tick is awaited.
    void tickOnlyAt(const QTime &time)
    {
        clock.set(clock.current.date(), time);
        scheduler->tick();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 30000));
    }

    // One whole tick at `time` of the clock's day (or `day`), sends included.
    void tickAt(const QTime &time, const QDate &day = {})
    {
        clock.set(day.isValid() ? day : clock.current.date(), time);
        scheduler->tick();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 30000));
        EXPECT_TRUE(scheduler->tickTimer()->isActive());
    }

    QStringList pendingLines() const { return store->pending()->lines(); }
    QStringList completedLines() const { return store->completed()->lines(); }
    QStringList fileLines(const QString &name) const
    {
        const QString text = platform::TextCodec::decode(TestFiles::read(dir.filePath(name)));
        return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    TaskStatus status(int row) const { return store->pending()->status(row); }

    static std::unique_ptr<RealSmtpServer> s_server;
    static QString s_startError;

    QTemporaryDir dir;
    QTemporaryDir keys;
    std::unique_ptr<platform::SecretProtector> secrets;
    std::unique_ptr<TaskBook> store;
    FakeSchedulerHost host;
    FakePowerOff power;
    FakeClock clock;
    std::unique_ptr<Scheduler> scheduler;
};

std::unique_ptr<RealSmtpServer> SchedulerTest::s_server;
QString SchedulerTest::s_startError;

TEST_F(SchedulerTest, StartsTheStartupPassTenSecondsAfterStartAndTicksThirtySecondsApart)
{
    store = std::make_unique<TaskBook>(dir.path(), secrets.get(), &clock);
    store->load();
    clock.set(Monday, QTime(9, 0));
    Scheduler s(store.get(), &host, &power, &clock);
    s.start();
    EXPECT_TRUE(s.startupTimer()->isActive());
    EXPECT_TRUE(s.startupTimer()->isSingleShot());
    EXPECT_EQ(s.startupTimer()->interval(), 10000);
    EXPECT_FALSE(s.tickTimer()->isActive());

    QSignalSpy passes(&s, &Scheduler::startupPassRan);
    s.runStartupPass();
    EXPECT_EQ(passes.size(), 1);
    EXPECT_FALSE(s.startupTimer()->isActive());
    EXPECT_TRUE(s.tickTimer()->isActive());
    EXPECT_TRUE(s.tickTimer()->isSingleShot());
    EXPECT_EQ(s.tickTimer()->interval(), 30000);
}

TEST_F(SchedulerTest, AWeeklyTaskStartedOnItsMondayRunsOnceAndKeepsItsWeekday)
{
    const QString weekly = reminder(u"10:00", u"每周", 3, u"****-**-**", u"星期一");
    startAt(Monday, QTime(9, 58), {weekly});
    writeDetail(3, {}, {QStringLiteral("周会")});
    EXPECT_EQ(status(0), TaskStatus::Waiting);

    tickAt(QTime(9, 59, 30));
    EXPECT_TRUE(completedLines().isEmpty());

    tickAt(QTime(10, 0, 10));
    EXPECT_EQ(completedLines(), QStringList{weekly});
    EXPECT_EQ(pendingLines(), QStringList{weekly});
    EXPECT_EQ(status(0), TaskStatus::HasRun);
    EXPECT_EQ(fileLines(kCompletedFileName), QStringList{weekly});

    tickAt(QTime(10, 0, 40));
    tickAt(QTime(10, 1, 10));
    EXPECT_EQ(completedLines().size(), 1);

    // Started anew on the next Monday, it is due again.
    TaskBook again(dir.path(), secrets.get(), &clock);
    again.load();
    FakeClock nextMonday(QDateTime(Monday.addDays(7), QTime(8, 0)));
    Scheduler next(&again, &host, &power, &nextMonday);
    next.start();
    next.runStartupPass();
    EXPECT_EQ(again.pending()->status(0), TaskStatus::Waiting);
}

TEST_F(SchedulerTest, TwoOnceOnlyTasksInConsecutiveRowsDueInOneMinuteBothRun)
{
    const QString first = reminder(u"10:00", u"一次", 1, u"2010-07-05");
    const QString second = reminder(u"10:00", u"一次", 2, u"2010-07-05");
    const QString later = reminder(u"11:00", u"每天", 3);
    startAt(Monday, QTime(9, 59), {first, second, later});

    tickAt(QTime(10, 0, 5));
    EXPECT_EQ(completedLines(), (QStringList{first, second}));
    EXPECT_EQ(pendingLines(), QStringList{later});
    EXPECT_EQ(host.eventsStartingWith(QStringLiteral("content ")),
              (QStringList{QStringLiteral("提醒:提醒1|"), QStringLiteral("提醒:提醒2|")}));
    EXPECT_EQ(fileLines(kCompletedFileName), completedLines());
    EXPECT_EQ(fileLines(kPendingFileName), pendingLines());
}

// The lists are written once for a tick's runs, at its end; meanwhile each run is on disk
// in the journal before its box shows, so a kill at any box leaves files that a start
// brings to agree with what ran.
TEST_F(SchedulerTest, ATicksRunsAreSavedOnceAndTheJournalCoversThemUntilThen)
{
    QStringList due;
    for (int number = 1; number <= 3; ++number)
        due << reminder(u"10:00", u"一次", number, u"2010-07-05");
    const QString later = reminder(u"11:00", u"每天", 9);
    startAt(Monday, QTime(9, 59), due + QStringList{later});
    const QStringList pendingBefore = fileLines(kPendingFileName);

    struct AtBox
    {
        QStringList pendingFile;
        int shownOnDisk = 0;
        QStringList pendingAfterKill;
        QStringList completedAfterKill;
    };
    QList<AtBox> boxes;
    host.onNotice = [&] {
        AtBox at;
        at.pendingFile = fileLines(kPendingFileName);
        for (const JournalEvent &e : readJournal(dir.filePath(kJournalFileName)))
            at.shownOnDisk += e.event == QLatin1String("shown");
        // The program killed now: its files, started anew elsewhere.
        QTemporaryDir copy;
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
            QFile::copy(dir.filePath(name), copy.filePath(name));
        TaskBook restarted(copy.path(), secrets.get(), &clock);
        restarted.load();
        at.pendingAfterKill = restarted.pending()->lines();
        at.completedAfterKill = restarted.completed()->lines();
        boxes << at;
    };
    tickAt(QTime(10, 0, 5));
    host.onNotice = {};

    ASSERT_EQ(boxes.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes[i].pendingFile, pendingBefore) << "the list was written during the tick";
        EXPECT_EQ(boxes[i].shownOnDisk, i + 1);
        EXPECT_EQ(boxes[i].completedAfterKill, due.mid(0, i + 1));
        EXPECT_EQ(boxes[i].pendingAfterKill, due.mid(i + 1) + QStringList{later});
    }
    EXPECT_EQ(fileLines(kPendingFileName), QStringList{later});
    EXPECT_EQ(fileLines(kCompletedFileName), due);
    for (const QString &ran : due) {
        const QString id = QStringLiteral("N%1-201007051000-1").arg(ParseTaskLine(ran)->number);
        EXPECT_EQ(countJournalEvents(readJournal(dir.filePath(kJournalFileName)),
                                     QStringLiteral("recorded"), id),
                  1);
    }
    EXPECT_FALSE(store->hasUnrecordedRuns());
}

TEST_F(SchedulerTest, MonthlyAndYearlyTasksRunOnlyOnTheirDays)
{
    const QString monthly = reminder(u"10:00", u"每月", 1, u"****-**-04");
    const QString yearly = reminder(u"10:00", u"每年", 2, u"****-07-04");
    const struct
    {
        QDate day;
        bool monthlyRuns;
        bool yearlyRuns;
    } cases[] = {
        {QDate(2010, 7, 4), true, true},   {QDate(2010, 7, 5), false, false},
        {QDate(2010, 8, 4), true, false},  {QDate(2011, 7, 4), true, true},
        {QDate(2010, 7, 3), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        startAt(c.day, QTime(9, 59), {monthly, yearly});
        EXPECT_EQ(status(0), c.monthlyRuns ? TaskStatus::Waiting : TaskStatus::NotToday);
        EXPECT_EQ(status(1), c.yearlyRuns ? TaskStatus::Waiting : TaskStatus::NotToday);
        tickAt(QTime(10, 0));
        QStringList ran;
        if (c.monthlyRuns)
            ran << monthly;
        if (c.yearlyRuns)
            ran << yearly;
        EXPECT_EQ(completedLines(), ran);
        EXPECT_EQ(pendingLines(), (QStringList{monthly, yearly}));
    }
}

TEST_F(SchedulerTest, ATaskThatPowersOffSavesFirstAndPowersOffEvenAfterAFailedSend)
{
    const struct
    {
        const char *what;
        const char16_t *action;
        bool serverUp;
    } cases[] = {
        {"reminder", u"提醒", true},
        {"mail sent", u"邮件", true},
        {"mail not sent", u"邮件", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(serverError().isEmpty()) << serverError().toStdString();
        const QString off = line(u"2010-07-05", u"星期**", u"10:00", u"一次", c.action, 4,
                                 QStringLiteral("关机"), u"OFF");
        const QString stays = reminder(u"12:00", u"每天", 5);
        power = FakePowerOff();
        host = FakeSchedulerHost();
        startAt(Monday, QTime(9, 59), {off, stays});
        writeDetail(4, To, {QStringLiteral("下班")});
        if (!c.serverUp)
            loseTheServer();
        QStringList pendingOnDisk, completedOnDisk;
        power.onPowerOff = [&] {
            pendingOnDisk = fileLines(kPendingFileName);
            completedOnDisk = fileLines(kCompletedFileName);
        };

        tickAt(QTime(10, 0));
        EXPECT_EQ(power.calls, 1);
        // A once-only mail that did not go stays, marked, for its next try; the completed
        // list shows the run once its last try is over.
        EXPECT_EQ(pendingOnDisk, c.serverUp ? QStringList{stays} : (QStringList{off, stays}));
        EXPECT_EQ(completedOnDisk, c.serverUp ? QStringList{off} : QStringList{});
        // The failure, if any, is told in the run's one report, with its reason.
        EXPECT_TRUE(host.eventsStartingWith(QStringLiteral("notice ")).isEmpty())
            << host.events.join(u'\n').toStdString();
        ASSERT_EQ(host.reports.size(), 1);
        EXPECT_EQ(host.reports[0].outcome == RunReport::Outcome::Failed, !c.serverUp);
        EXPECT_EQ(host.reports[0].failure.isEmpty(), c.serverUp);
    }
}

// The machine stays on, and the user hears why, when the state could not be saved first
// or the system refuses to power off.
TEST_F(SchedulerTest, APowerOffThatCannotBeDoneSafelyIsReported)
{
    const struct
    {
        const char *what;
        bool saveFails;
        bool refuse;
        int calls;
    } cases[] = {
        {"save fails", true, false, 0},
        {"refused", false, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        power = FakePowerOff();
        power.refuse = c.refuse;
        host = FakeSchedulerHost();
        const QString off = line(u"2010-07-05", u"星期**", u"10:00", u"一次", u"提醒", 4,
                                 QStringLiteral("关机"), u"OFF");
        startAt(Monday, QTime(9, 59), {off});
        if (c.saveFails) {
            QFile::remove(dir.filePath(kPendingFileName));
            ASSERT_TRUE(QDir(dir.path()).mkdir(kPendingFileName));
        }
        tickAt(QTime(10, 0));
        EXPECT_EQ(power.calls, c.calls);
        EXPECT_FALSE(host.eventsStartingWith(QStringLiteral("error ")).isEmpty());
        if (c.saveFails) {
            ASSERT_TRUE(QDir(dir.path()).rmdir(kPendingFileName));
        }
    }
}

TEST_F(SchedulerTest, ShowsEachTasksContentUnderItsCaption)
{
    ASSERT_TRUE(serverError().isEmpty()) << serverError().toStdString();
    const int before = s_server->storedCount();
    const QString remind = reminder(u"10:00", u"每天", 1);
    const QString mailNoRecipient =
        line(u"****-**-**", u"星期**", u"10:00", u"每天", u"邮件", 2, QStringLiteral("无人"));
    const QString noDetail = reminder(u"10:00", u"每天", 3);
    startAt(Monday, QTime(9, 59), {remind, mailNoRecipient, noDetail});
    writeDetail(1, {}, {QStringLiteral("第一行"), QString(), QStringLiteral("third")});
    writeDetail(2, {}, {QStringLiteral("正文")});

    tickAt(QTime(10, 0));
    EXPECT_EQ(host.events, (QStringList{
                               QStringLiteral("window"),
                               QStringLiteral("content 提醒:提醒1|第一行\r\n\r\nthird\r\n"),
                               // A mail without a recipient is a failure, not a run that went well,
                               // and waiting will not mend it.
                               QStringLiteral("status <>邮件发送失败..."),
                               QStringLiteral("window"),
                               QStringLiteral("content 邮件:无人|正文\r\n"
                                              "|failed 邮件没有收件人，没有发送。|resend"),
                               QStringLiteral("window"),
                               QStringLiteral("content 提醒:提醒3|"),
                           }));
    EXPECT_EQ(s_server->storedCount(), before);
    EXPECT_EQ(completedLines(), (QStringList{remind, mailNoRecipient, noDetail}));
}

TEST_F(SchedulerTest, SendsTheMailWithTheCopyAsASecondEnvelopeRecipientOnly)
{
    ASSERT_TRUE(serverError().isEmpty()) << serverError().toStdString();
    const int before = s_server->storedCount();
    const QString mail =
        line(u"****-**-**", u"星期**", u"10:00", u"每天", u"邮件", 6, QStringLiteral("日报"));
    startAt(Monday, QTime(9, 59), {mail});
    writeDetail(6, To, {QStringLiteral("今天的报告")}, Cc);

    tickAt(QTime(10, 0));
    EXPECT_EQ(host.events, (QStringList{
                               QStringLiteral("status <rcpt@mailint.test>邮件发送成功..."),
                               QStringLiteral("window"),
                               QStringLiteral("content 邮件:日报|今天的报告\r\n"),
                           }));
    ASSERT_EQ(host.reports.size(), 1);
    EXPECT_EQ(host.reports[0].outcome, RunReport::Outcome::Sent);
    const QString stem = s_server->waitForMessage(before + 1);
    ASSERT_FALSE(stem.isEmpty());
    const QJsonObject meta = readJsonFile(stem + QStringLiteral(".json"));
    EXPECT_EQ(meta.value(u"rcpt_tos").toArray(), (QJsonArray{To, Cc}));
    EXPECT_EQ(meta.value(u"mail_from").toString(), QStringLiteral("sender@mailint.test"));
    QString error;
    const QJsonObject message = inspectMessage(stem + QStringLiteral(".eml"), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QStringList headers;
    for (const QJsonValue &h : message.value(u"headers").toArray())
        headers << h.toArray().at(0).toString().toLower();
    EXPECT_TRUE(headers.contains(QStringLiteral("to")));
    EXPECT_FALSE(headers.contains(QStringLiteral("cc")));
    EXPECT_EQ(completedLines(), QStringList{mail});
    EXPECT_EQ(status(0), TaskStatus::HasRun);
}

// The server's answer reaches the disk as soon as it comes, not with the tick's end: a crash
// while the mail's box is up must not turn a mail that went into one that may have gone.
TEST_F(SchedulerTest, AMailsOutcomeIsOnDiskBeforeItsBoxShows)
{
    ASSERT_TRUE(serverError().isEmpty()) << serverError().toStdString();
    const QString mail =
        line(u"****-**-**", u"星期**", u"10:00", u"每天", u"邮件", 6, QStringLiteral("日报"));
    startAt(Monday, QTime(9, 59), {mail});
    writeDetail(6, To, {QStringLiteral("正文")});
    QStringList journalAtBox;
    host.onNotice = [&] {
        journalAtBox = fileLines(kJournalFileName);
    };

    tickAt(QTime(10, 0));
    EXPECT_EQ(journalAtBox.filter(QStringLiteral("|sent|")).size(), 1)
        << journalAtBox.join(u'\n').toStdString();
}

TEST_F(SchedulerTest, AMailTakenForTheCopyOnlyNamesTheRefusedRecipient)
{
    ASSERT_TRUE(serverError().isEmpty()) << serverError().toStdString();
    const QString mail =
        line(u"****-**-**", u"星期**", u"10:00", u"每天", u"邮件", 6, QStringLiteral("日报"));
    startAt(Monday, QTime(9, 59), {mail});
    writeDetail(6, QStringLiteral("refused@mailint.test"), {QStringLiteral("正文")}, Cc);

    tickAt(QTime(10, 0));
    ASSERT_EQ(host.events.size(), 3) << host.events.join(u'\n').toStdString();
    EXPECT_EQ(host.events[0], QStringLiteral("status <refused@mailint.test>邮件发送成功..."));
    EXPECT_EQ(host.events[1], QStringLiteral("window"));
    // The refusal is told in the run's own report, not in a box of its own.
    EXPECT_TRUE(host.events[2].startsWith(
        QStringLiteral("content 邮件:日报|正文\r\n|refused 以下收件人被服务器拒收：\n"
                       "refused@mailint.test")))
        << host.events[2].toStdString();
    ASSERT_EQ(host.reports.size(), 1);
    EXPECT_EQ(host.reports[0].outcome, RunReport::Outcome::Sent);
    EXPECT_EQ(completedLines(), QStringList{mail});
}

// A mail that could not reach its server is on record as failed, its once-only task stays
// marked with the time of its next try, and the try sends it once the server is back.
TEST_F(SchedulerTest, AServerThatCannotBeReachedFailsVisiblyAndIsTriedAgain)
{
    ASSERT_TRUE(serverError().isEmpty()) << serverError().toStdString();
    const QString mail =
        line(u"2010-07-05", u"星期**", u"10:00", u"一次", u"邮件", 8, QStringLiteral("通知"));
    startAt(Monday, QTime(9, 59), {mail});
    writeDetail(8, To, {QStringLiteral("内容")});
    loseTheServer();

    tickAt(QTime(10, 0));
    // One report says it all: that it failed, why, and when it is tried again.
    ASSERT_EQ(host.events.size(), 3) << host.events.join(u'\n').toStdString();
    EXPECT_EQ(host.events[0], QStringLiteral("status <rcpt@mailint.test>邮件发送失败..."));
    EXPECT_EQ(host.events[1], QStringLiteral("window"));
    EXPECT_TRUE(host.events[2].startsWith(QStringLiteral("content 邮件:通知|内容\r\n|failed ")))
        << host.events[2].toStdString();
    EXPECT_TRUE(host.events[2].endsWith(QStringLiteral("|retry 10:01")))
        << host.events[2].toStdString();
    ASSERT_EQ(host.reports.size(), 1);
    EXPECT_EQ(host.reports[0].outcome, RunReport::Outcome::Failed);
    EXPECT_FALSE(host.reports[0].failure.trimmed().isEmpty());
    EXPECT_EQ(host.reports[0].retryAt, QDateTime(Monday, QTime(10, 1)));
    // The run is not over while a try is ahead: no completed row yet.
    EXPECT_TRUE(completedLines().isEmpty());
    EXPECT_EQ(pendingLines(), QStringList{mail});
    EXPECT_EQ(status(0), TaskStatus::Failed);
    EXPECT_EQ(store->pending()->row(0).retryAt, QDateTime(Monday, QTime(10, 1)));
    EXPECT_TRUE(fileLines(kCompletedFileName).isEmpty());

    // A restart knows all of it from the files and the journal.
    {
        TaskBook again(dir.path(), secrets.get(), &clock);
        again.load();
        EXPECT_EQ(again.pending()->status(0), TaskStatus::Failed);
        EXPECT_EQ(again.pending()->row(0).retryAt, QDateTime(Monday, QTime(10, 1)));
        EXPECT_EQ(again.completed()->count(), 0);
    }

    // Not before its time; then once, and done.
    MailSettings settings = store->mailSettings();
    settings.port = s_server->port();
    ASSERT_TRUE(store->setMailSettings(settings, nullptr));
    const int before = s_server->storedCount();
    tickAt(QTime(10, 0, 40));
    EXPECT_EQ(s_server->storedCount(), before);
    tickAt(QTime(10, 1, 10));
    EXPECT_EQ(s_server->storedCount(), before + 1);
    EXPECT_TRUE(pendingLines().isEmpty());
    // The program's clock, not the machine's, dates the mail and stamps the journal.
    const QString stem = s_server->waitForMessage(before + 1);
    ASSERT_FALSE(stem.isEmpty());
    const QByteArray sent = TestFiles::read(stem + QStringLiteral(".eml"));
    // In the machine's zone: the test's TZ on Linux, the system's settings on Windows.
    EXPECT_TRUE(sent.contains(
        "\r\nDate: " + mail::rfc5322Date(QDateTime(Monday, QTime(10, 1, 10))) + "\r\n"))
        << sent.left(400).toStdString();
    EXPECT_TRUE(mail::rfc5322Date(QDateTime(Monday, QTime(10, 1, 10)))
                    .startsWith("Mon, 5 Jul 2010 10:01:10 "));
    const QStringList journal = fileLines(kJournalFileName);
    ASSERT_FALSE(journal.isEmpty());
    for (const QString &entry : journal)
        EXPECT_TRUE(entry.startsWith(QStringLiteral("2010-07-05T"))) << entry.toStdString();
    // One row for the run, with its last outcome and how many tries it took.
    EXPECT_EQ(completedLines(), QStringList{mail});
    EXPECT_EQ(store->completed()->status(0), TaskStatus::Sent);
    EXPECT_EQ(store->completed()->row(0).tries, 2);
    tickAt(QTime(10, 7));
    EXPECT_EQ(s_server->storedCount(), before + 1);
}

// Once the message's final "." has gone, silence or a dropped connection leave the mail's
// fate unknown: the user is asked at once, no try follows by itself, and only the user's
// "重新发送" sends it again, once.
TEST_F(SchedulerTest, AMailWhoseEndWentUnansweredIsNeverSentAgainByItself)
{
    const QStringList upToTheEnd{QStringLiteral("S: 220 fake"), QStringLiteral("C*"),
                                 QStringLiteral("S: 250 ok"),   QStringLiteral("C*"),
                                 QStringLiteral("S: 250 ok"),   QStringLiteral("C*"),
                                 QStringLiteral("S: 250 ok"),   QStringLiteral("C: DATA"),
                                 QStringLiteral("S: 354 go"),   QStringLiteral("D:")};
    const struct
    {
        const char *what;
        QString afterTheEnd;
    } cases[] = {{"no answer", QStringLiteral("H:")}, {"closed", QStringLiteral("X:")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host = FakeSchedulerHost();
        const QString mail =
            line(u"2010-07-05", u"星期**", u"10:00", u"一次", u"邮件", 8, QStringLiteral("通知"));
        startAt(Monday, QTime(9, 59), {mail});
        writeDetail(8, To, {QStringLiteral("内容")});
        FakeSmtpServer server(upToTheEnd + QStringList{c.afterTheEnd});
        MailSettings settings = store->mailSettings();
        settings.port = server.port();
        ASSERT_TRUE(store->setMailSettings(settings, nullptr));
        scheduler->runner()->mailer()->setTimeout(1);

        tickAt(QTime(10, 0));
        EXPECT_EQ(server.connections(), 1);
        ASSERT_EQ(host.uncertain.size(), 1);
        EXPECT_EQ(host.uncertain[0].subject, QStringLiteral("通知"));
        EXPECT_TRUE(host.uncertain[0].reason.contains(QStringLiteral("可能已经送达")))
            << host.uncertain[0].reason.toStdString();
        EXPECT_EQ(host.uncertain[0].messageEnd, RunRecord::MessageEnd::Sent);
        EXPECT_EQ(status(0), TaskStatus::Uncertain);
        EXPECT_TRUE(completedLines().isEmpty());
        // Told as a mail that may have gone, with the reason, never as a failure to retry.
        ASSERT_EQ(host.reports.size(), 1);
        EXPECT_EQ(host.reports[0].outcome, RunReport::Outcome::MayHaveArrived);
        EXPECT_EQ(host.reports[0].failure, host.uncertain[0].reason);
        EXPECT_FALSE(host.reports[0].retryAt.isValid());
        EXPECT_TRUE(host.eventsStartingWith(QStringLiteral("notice ")).isEmpty());

        // No retry, whatever the time.
        for (const QTime &later : {QTime(10, 1, 10), QTime(10, 5, 10), QTime(10, 16), QTime(11, 1)})
            tickAt(later);
        EXPECT_EQ(server.connections(), 1);
        // A restart asks again and sends nothing.
        {
            FakeSchedulerHost again;
            TaskBook book(dir.path(), secrets.get(), &clock);
            book.load();
            Scheduler restarted(&book, &again, &power, &clock);
            restarted.start();
            restarted.runStartupPass();
            ASSERT_EQ(again.uncertain.size(), 1);
            EXPECT_EQ(again.uncertain[0].messageEnd, RunRecord::MessageEnd::Sent);
            EXPECT_EQ(book.pending()->status(0), TaskStatus::Uncertain);
        }

        // The user's "重新发送" sends it once; the same answer given twice does not.
        server.setScript(upToTheEnd + QStringList{QStringLiteral("S: 250 queued"),
                                                  QStringLiteral("C: QUIT"),
                                                  QStringLiteral("S: 221 bye")});
        QSignalSpy ticks(scheduler.get(), &Scheduler::tickFinished);
        scheduler->resend(host.uncertain);
        ASSERT_TRUE(ticks.wait(10000));
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(completedLines(), QStringList{mail});
        EXPECT_EQ(store->completed()->status(0), TaskStatus::Sent);
        EXPECT_TRUE(pendingLines().isEmpty());
        scheduler->resend(host.uncertain);
        scheduler->markSent(host.uncertain);
        ASSERT_TRUE(ticks.wait(10000));
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(completedLines(), QStringList{mail});
    }
}

// A failed mail whose task the user changed before its next try is not sent with its old
// content: the changed task runs at its own time.
TEST_F(SchedulerTest, ARetryIsDroppedWhenTheTaskWasChanged)
{
    ASSERT_TRUE(serverError().isEmpty()) << serverError().toStdString();
    const QString mail =
        line(u"2010-07-05", u"星期**", u"10:00", u"一次", u"邮件", 8, QStringLiteral("通知"));
    startAt(Monday, QTime(9, 59), {mail});
    writeDetail(8, To, {QStringLiteral("内容")});
    loseTheServer();
    tickAt(QTime(10, 0));
    ASSERT_EQ(status(0), TaskStatus::Failed);

    const QString changed =
        line(u"2010-07-05", u"星期**", u"15:00", u"一次", u"邮件", 8, QStringLiteral("改过"));
    ASSERT_EQ(store->replaceTask(*ParseTaskLine(changed), store->loadDetail(8), nullptr),
              TaskBook::WriteResult::Saved);
    MailSettings settings = store->mailSettings();
    settings.port = s_server->port();
    ASSERT_TRUE(store->setMailSettings(settings, nullptr));
    const int before = s_server->storedCount();
    tickAt(QTime(10, 1, 10));
    tickAt(QTime(10, 6));
    EXPECT_EQ(s_server->storedCount(), before);
    EXPECT_EQ(pendingLines(), QStringList{changed});
    EXPECT_EQ(status(0), TaskStatus::Waiting);
}

// What will not pass by waiting is not tried again: the task waits for the user.
TEST_F(SchedulerTest, AFailureThatWillNotPassIsNotTriedAgain)
{
    ASSERT_TRUE(serverError().isEmpty()) << serverError().toStdString();
    const QString mail =
        line(u"2010-07-05", u"星期**", u"10:00", u"一次", u"邮件", 8, QStringLiteral("通知"));
    startAt(Monday, QTime(9, 59), {mail});
    writeDetail(8, {}, {QStringLiteral("内容")}); // no recipient

    tickAt(QTime(10, 0));
    EXPECT_EQ(status(0), TaskStatus::Failed);
    EXPECT_FALSE(store->pending()->row(0).retryAt.isValid());
    for (const QTime &t : {QTime(10, 1), QTime(10, 5), QTime(10, 20), QTime(11, 30)})
        tickAt(t);
    EXPECT_EQ(completedLines(), QStringList{mail});

    // "重新发送" tries once more, at once.
    writeDetail(8, To, {QStringLiteral("内容")});
    scheduler->resendRow(store->pending()->row(0).key);
    ASSERT_TRUE(QTest::qWaitFor([this] { return completedLines().size() == 2; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 30000));
    EXPECT_TRUE(pendingLines().isEmpty());
}

// A server's reply with an escape sequence, a bell and a NUL goes into the journal's
// "failed" line as visible marks, on one line, and the run reads back with the reply.
TEST_F(SchedulerTest, AServersControlCharactersReachTheJournalAsMarks)
{
    using namespace Qt::Literals::StringLiterals;
    const QString mail =
        line(u"2010-07-05", u"星期**", u"10:00", u"一次", u"邮件", 8, QStringLiteral("通知"));
    startAt(Monday, QTime(9, 59), {mail});
    writeDetail(8, To, {QStringLiteral("内容")});
    FakeSmtpServer server({u"S: 220 hostile.test"_s, u"C*"_s, u"S: 250 hostile.test"_s, u"C*"_s,
                           u"S: 250 ok"_s, u"C*"_s,
                           u"R: 550 5.1.1 \\x1b[2Jno\\x07 such\\x00 user\\r\\n"_s, u"C*"_s,
                           u"S: 250 ok"_s, u"C*"_s, u"S: 221 bye"_s});
    MailSettings settings = store->mailSettings();
    settings.port = server.port();
    ASSERT_TRUE(store->setMailSettings(settings, nullptr));

    tickAt(QTime(10, 0));
    const QString reply = QStringLiteral("550 5.1.1 [U+001B][2Jno[U+0007] such[U+0000] user");
    QStringList failed;
    for (const QString &entry : fileLines(kJournalFileName)) {
        if (entry.contains(QStringLiteral("|failed|")))
            failed << entry;
    }
    ASSERT_EQ(failed.size(), 1) << fileLines(kJournalFileName).join(u'\n').toStdString();
    EXPECT_TRUE(failed[0].endsWith(reply)) << failed[0].toStdString();
    const QByteArray bytes = TestFiles::read(dir.filePath(kJournalFileName));
    for (const char raw : {'\x1b', '\x07', '\0'})
        EXPECT_FALSE(bytes.contains(raw)) << int(raw);

    RunJournal journal(dir.filePath(kJournalFileName), &clock);
    ASSERT_TRUE(journal.load());
    const QList<const RunRecord *> runs = journal.runs();
    ASSERT_EQ(runs.size(), 1);
    // The sentence for the user, then the server's own words, as they came.
    EXPECT_TRUE(runs[0]->detail.endsWith(QStringLiteral("550 5.1.1 \x1b[2Jno\x07 such") +
                                         QChar(u'\0') + QStringLiteral(" user")));
}

TEST_F(SchedulerTest, ATaskAddedOrEditedWhileRunningIsJudgedForTheDayAtOnce)
{
    const QDate tuesday = Monday.addDays(1);
    startAt(tuesday, QTime(9, 0), {reminder(u"11:00", u"每天", 1)});
    const TaskList *pending = store->pending();
    const auto add = [this](const QString &line) {
        int number = -1;
        ASSERT_EQ(store->addTask(*ParseTaskLine(line), {}, &number, nullptr),
                  TaskBook::WriteResult::Saved);
        EXPECT_EQ(number, ParseTaskLine(line)->number);
    };
    add(reminder(u"10:00", u"每周", 2, u"****-**-**", u"星期一"));
    add(reminder(u"10:00", u"每周", 3, u"****-**-**", u"星期二"));
    EXPECT_EQ(status(1), TaskStatus::NotToday);
    EXPECT_EQ(status(2), TaskStatus::Waiting);

    // An edit moves the daily task to a once-only one dated tomorrow.
    ASSERT_EQ(store->replaceTask(*ParseTaskLine(reminder(u"10:00", u"一次", 1, u"2010-07-07")), {},
                                 nullptr),
              TaskBook::WriteResult::Saved);
    EXPECT_EQ(status(0), TaskStatus::NotToday);

    tickAt(QTime(10, 0));
    EXPECT_EQ(completedLines(), QStringList{pending->line(2)});
}

TEST_F(SchedulerTest, EveryPendingRowIsJudgedAfreshWhenTheDateChanges)
{
    const QString daily = reminder(u"10:00", u"每天", 1);
    const QString monday = reminder(u"10:00", u"每周", 2, u"****-**-**", u"星期一");
    const QString tuesday = reminder(u"10:00", u"每周", 3, u"****-**-**", u"星期二");
    // Started on Monday after ten: the Monday task's minute has passed, it stays waiting.
    startAt(Monday, QTime(11, 0), {daily, monday, tuesday});
    EXPECT_EQ(status(1), TaskStatus::Waiting);
    EXPECT_EQ(status(2), TaskStatus::NotToday);

    // The machine sleeps from one day's 11:00 to the next day's 10:00.
    clock.sleepUntil(Monday.addDays(1), QTime(9, 59, 50));
    tickAt(QTime(10, 0), Monday.addDays(1));
    EXPECT_EQ(completedLines(), (QStringList{daily, tuesday}));
    EXPECT_EQ(status(1), TaskStatus::NotToday);

    clock.sleepUntil(Monday.addDays(2), QTime(9, 59, 50));
    tickAt(QTime(10, 0), Monday.addDays(2));
    EXPECT_EQ(completedLines(), (QStringList{daily, tuesday, daily}));
    EXPECT_EQ(status(2), TaskStatus::NotToday);

    clock.sleepUntil(Monday.addDays(7), QTime(9, 59, 50));
    tickAt(QTime(10, 0), Monday.addDays(7));
    EXPECT_EQ(completedLines(), (QStringList{daily, tuesday, daily, daily, monday}));
}

TEST_F(SchedulerTest, NoMinuteGoesUntestedBetweenTicksWithinADay)
{
    const QString before = reminder(u"09:59", u"每天", 1);
    const QString atStart = reminder(u"10:00", u"每天", 2);
    const QString during = reminder(u"10:01", u"每天", 3);
    const QString late = reminder(u"10:03", u"每天", 4);
    const QString lastOfDay = reminder(u"23:59", u"每天", 5);
    const QString midnight = reminder(u"00:00", u"每天", 6);
    // Started at 10:00:50: the first tick, 40 s later, still tests 10:00.
    startAt(Monday, QTime(10, 0, 50), {before, atStart, during, late, lastOfDay, midnight});

    tickAt(QTime(10, 1, 30));
    EXPECT_EQ(completedLines(), (QStringList{atStart, during}));

    // A long tick: the next one starts at 10:04 and still tests 10:02 and 10:03.
    tickAt(QTime(10, 4, 5));
    EXPECT_EQ(completedLines(), (QStringList{atStart, during, late}));

    // A tick that crosses midnight still tests the old day's last minute.
    tickAt(QTime(23, 58, 40));
    tickAt(QTime(0, 0, 30), Monday.addDays(1));
    EXPECT_EQ(completedLines(), (QStringList{atStart, during, late, lastOfDay, midnight}));

    tickAt(QTime(10, 0, 10), Monday.addDays(1));
    EXPECT_EQ(completedLines(),
              (QStringList{atStart, during, late, lastOfDay, midnight, before, atStart}));

    // A clock set back does not test again what was tested: nothing runs until the clock
    // has caught up, and the user hears why once.
    const QString added = reminder(u"09:59", u"每天", 7);
    ASSERT_EQ(store->addTask(*ParseTaskLine(added), {}, nullptr, nullptr),
              TaskBook::WriteResult::Saved);
    const QStringList ranByTuesday{atStart, during, late, lastOfDay, midnight, before, atStart};
    tickAt(QTime(9, 59, 10), Monday.addDays(1));
    tickAt(QTime(9, 59, 40), Monday.addDays(1));
    EXPECT_EQ(completedLines(), ranByTuesday);
    EXPECT_EQ(host.eventsStartingWith(QStringLiteral("notice 系统时间被调回")).size(), 1);
    // Caught up, the clock tests on from the last minute tested: the rest of Tuesday, then
    // Wednesday's 09:59 with the task added meanwhile.
    tickAt(QTime(9, 59, 10), Monday.addDays(2));
    EXPECT_EQ(completedLines(),
              ranByTuesday + (QStringList{during, late, lastOfDay, midnight, before, added}));
}

TEST_F(SchedulerTest, ManyMinutesAtOnceRunInTimeOrderThenListOrder)
{
    const QString a = reminder(u"10:02", u"每天", 1);
    const QString b = reminder(u"10:01", u"每天", 2);
    const QString c = reminder(u"10:02", u"每天", 3);
    startAt(Monday, QTime(10, 0), {a, b, c});
    tickAt(QTime(10, 2));
    EXPECT_EQ(completedLines(), (QStringList{b, a, c}));
}

TEST_F(SchedulerTest, AFileThatCannotBeWrittenIsReportedAndTheSchedulerGoesOn)
{
    const QString first = reminder(u"10:00", u"一次", 1, u"2010-07-05");
    const QString second = reminder(u"10:01", u"一次", 2, u"2010-07-05");
    startAt(Monday, QTime(9, 59), {first, second});
    // A folder where the completed list's file should go: no save can replace it.
    QFile::remove(dir.filePath(kCompletedFileName));
    ASSERT_TRUE(QDir(dir.path()).mkdir(kCompletedFileName));

    tickAt(QTime(10, 0));
    EXPECT_EQ(host.eventsStartingWith(QStringLiteral("error ")).size(), 1);
    EXPECT_EQ(completedLines(), QStringList{first});

    ASSERT_TRUE(QDir(dir.path()).rmdir(kCompletedFileName));
    tickAt(QTime(10, 1));
    EXPECT_EQ(host.eventsStartingWith(QStringLiteral("error ")).size(), 1);
    EXPECT_EQ(fileLines(kCompletedFileName), (QStringList{first, second}));
}

// While a mail is on its way the user deletes a row before the running one and edits one
// after it; the tick still finds its own row and goes on with the rows it has not tested.
TEST_F(SchedulerTest, ATickFindsItsRowsAgainAfterTheListsChangeDuringASend)
{
    ASSERT_TRUE(serverError().isEmpty()) << serverError().toStdString();
    const QString notDue = reminder(u"12:00", u"每天", 1);
    const QString mail =
        line(u"2010-07-05", u"星期**", u"10:00", u"一次", u"邮件", 2, QStringLiteral("邮件任务"));
    const QString edited = reminder(u"10:00", u"一次", 3, u"2010-07-05");
    const QString last = reminder(u"10:00", u"每天", 4);
    startAt(Monday, QTime(9, 59), {notDue, mail, edited, last});
    writeDetail(2, To, {QStringLiteral("正文")});

    clock.set(Monday, QTime(10, 0));
    scheduler->tick();
    ASSERT_TRUE(scheduler->runner()->mailer()->isBusy());
    ASSERT_TRUE(store->removePendingRow(pendingKey(0), nullptr));
    const QString editedNow =
        line(u"2010-07-05", u"星期**", u"10:00", u"一次", u"提醒", 3, QStringLiteral("改过的提醒"));
    ASSERT_EQ(store->replaceTask(*ParseTaskLine(editedNow), {}, nullptr),
              TaskBook::WriteResult::Saved);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 30000));

    EXPECT_EQ(completedLines(), (QStringList{mail, editedNow, last}));
    EXPECT_EQ(pendingLines(), QStringList{last});
    EXPECT_EQ(status(0), TaskStatus::HasRun);
    EXPECT_EQ(host.status, QStringLiteral("<rcpt@mailint.test>邮件发送成功..."));
}

// The running task's own row edited during its send: the edit stands, as if made after the
// run, and the run is still recorded with the line that ran.
TEST_F(SchedulerTest, AnEditOfTheRunningTaskDuringItsSendStands)
{
    ASSERT_TRUE(serverError().isEmpty()) << serverError().toStdString();
    const QString mail =
        line(u"2010-07-05", u"星期**", u"10:00", u"一次", u"邮件", 2, QStringLiteral("原来"));
    startAt(Monday, QTime(9, 59), {mail});
    writeDetail(2, To, {QStringLiteral("正文")});

    clock.set(Monday, QTime(10, 0));
    scheduler->tick();
    ASSERT_TRUE(scheduler->runner()->mailer()->isBusy());
    const QString editedNow =
        line(u"2010-07-05", u"星期**", u"15:00", u"一次", u"邮件", 2, QStringLiteral("改过"));
    ASSERT_EQ(store->replaceTask(*ParseTaskLine(editedNow), store->loadDetail(2), nullptr),
              TaskBook::WriteResult::Saved);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 30000));

    EXPECT_EQ(completedLines(), QStringList{mail});
    EXPECT_EQ(pendingLines(), QStringList{editedNow});
    EXPECT_EQ(status(0), TaskStatus::Waiting);
}

TEST_F(SchedulerTest, AnotherTaskDueWhileABoxIsOpenRunsOnTime)
{
    // The fake window never waits; what matters is that each run gets its own report.
    startAt(Monday, QTime(9, 59),
            {reminder(u"10:00", u"每天", 1), reminder(u"10:00", u"每天", 2),
             reminder(u"10:01", u"每天", 3)});
    tickAt(QTime(10, 0));
    tickAt(QTime(10, 1));
    EXPECT_EQ(host.eventsStartingWith(QStringLiteral("content ")),
              (QStringList{QStringLiteral("提醒:提醒1|"), QStringLiteral("提醒:提醒2|"),
                           QStringLiteral("提醒:提醒3|")}));
}

// A mail whose content file is gone cannot be sent as the user wrote it: it fails, says
// why, and waits for the user rather than count as done.
TEST_F(SchedulerTest, AMailWhoseContentFileIsMissingFails)
{
    const QString mail =
        line(u"2010-07-05", u"星期**", u"10:00", u"一次", u"邮件", 6, QStringLiteral("周报"));
    startAt(Monday, QTime(9, 59), {mail});
    tickAt(QTime(10, 0));
    EXPECT_EQ(pendingLines(), QStringList{mail});
    EXPECT_EQ(status(0), TaskStatus::Failed);
    EXPECT_TRUE(store->pending()->row(0).note.contains(QStringLiteral("Task6.ini")));
    EXPECT_FALSE(store->pending()->row(0).retryAt.isValid());
    EXPECT_EQ(store->completed()->status(0), TaskStatus::Failed);
    ASSERT_EQ(host.reports.size(), 1);
    EXPECT_EQ(host.reports[0].outcome, RunReport::Outcome::Failed);
    EXPECT_TRUE(host.reports[0].failure.contains(QStringLiteral("Task6.ini")))
        << host.reports[0].failure.toStdString();
    EXPECT_FALSE(host.reports[0].retryAt.isValid());
    EXPECT_TRUE(host.eventsStartingWith(QStringLiteral("notice ")).isEmpty());
}

// A task the user adds for the minute that shows runs in it, also when that minute was
// tested just before, and also when the next tick falls in the next minute.
TEST_F(SchedulerTest, ATaskAddedForTheCurrentMinuteRunsInIt)
{
    startAt(Monday, QTime(9, 59), {});
    tickAt(QTime(10, 0, 5));
    const QString first = reminder(u"10:00", u"一次", 0, u"2010-07-05");
    ASSERT_EQ(store->addTask(*ParseTaskLine(first), {}, nullptr, nullptr),
              TaskBook::WriteResult::Saved);
    tickAt(QTime(10, 0, 35));
    EXPECT_EQ(completedLines(), QStringList{first});

    tickAt(QTime(10, 0, 50));
    const QString second = reminder(u"10:00", u"每天", 1);
    ASSERT_EQ(store->addTask(*ParseTaskLine(second), {}, nullptr, nullptr),
              TaskBook::WriteResult::Saved);
    tickAt(QTime(10, 1, 20));
    tickAt(QTime(10, 1, 50));
    EXPECT_EQ(completedLines(), (QStringList{first, second}));
}

// ---- Runs on record: missed minutes, clock jumps, daylight-saving time ----

QStringList subjects(const QList<RunDecision> &runs)
{
    QStringList out;
    for (const RunDecision &run : runs)
        out << run.subject + u' ' + run.due.toString(QStringLiteral("MM-dd HH:mm"));
    return out;
}

// Stopped at 10:00 and started again at 10:07: what fell due in between is asked about,
// in one list, and a task that repeats is made up once however many days it missed.
TEST_F(SchedulerTest, RunsMissedWhileTheProgramWasOffAreAskedAboutOnce)
{
    const QString once = reminder(u"10:01", u"一次", 1, u"2010-07-05");
    const QString daily = reminder(u"10:05", u"每天", 2);
    const QString later = reminder(u"10:30", u"每天", 3);
    const QString ranBefore = reminder(u"09:00", u"每天", 4);
    const QDateTime lastTested(Monday.addDays(-3), QTime(10, 0));
    startAt(Monday, QTime(10, 7), {once, daily, later, ranBefore}, [&](RunJournal &journal) {
        ASSERT_TRUE(journal.noteTested(lastTested, true));
        // Monday's 09:00 run is on record already.
        const QString id =
            journal.beginRun(4, QDateTime(Monday, QTime(9, 0)), QStringLiteral("提醒"), ranBefore,
                             1, 0, RunReason::Due, nullptr);
        ASSERT_TRUE(journal.noteShown(id));
        ASSERT_TRUE(journal.noteRecorded(id));
    });
    // Monday's 09:00 ran; of every other task the latest missed run is listed.
    EXPECT_EQ(
        subjects(host.missed),
        (QStringList{QStringLiteral("提醒4 07-04 09:00"), QStringLiteral("提醒3 07-04 10:30"),
                     QStringLiteral("提醒1 07-05 10:01"), QStringLiteral("提醒2 07-05 10:05")}));
    EXPECT_TRUE(completedLines().isEmpty());

    // The user makes up the once-only task and skips the daily one.
    scheduler->runMissed({host.missed[2]});
    scheduler->skipMissed({host.missed[3]});
    ASSERT_TRUE(QTest::qWaitFor([this] { return completedLines().size() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 10000));
    EXPECT_EQ(completedLines(), (QStringList{daily, once}));
    EXPECT_EQ(store->completed()->status(0), TaskStatus::Skipped);
    EXPECT_EQ(store->completed()->status(1), TaskStatus::Reminded);
    // The window learns that the run it shows was due earlier than it ran.
    ASSERT_EQ(host.reports.size(), 1);
    EXPECT_EQ(host.reports[0].entry.subject, QStringLiteral("提醒1"));
    EXPECT_EQ(host.reports[0].due, QDateTime(Monday, QTime(10, 1)));
    EXPECT_GE(host.reports[0].due.secsTo(host.reports[0].started), 6 * 60);
    EXPECT_EQ(host.reports[0].outcome, RunReport::Outcome::Shown);
    // The same runs answered again (a second dialog, a second click) change nothing.
    QSignalSpy ticks(scheduler.get(), &Scheduler::tickFinished);
    scheduler->runMissed({host.missed[2], host.missed[3]});
    scheduler->skipMissed({host.missed[2]});
    ASSERT_TRUE(ticks.wait(10000));
    EXPECT_EQ(completedLines(), (QStringList{daily, once}));
    // The skipped daily task still runs at its next time; nothing runs twice.
    EXPECT_EQ(pendingLines(), (QStringList{daily, later, ranBefore}));
    tickAt(QTime(10, 30));
    EXPECT_EQ(completedLines(), (QStringList{daily, once, later}));
}

TEST_F(SchedulerTest, MissedRunsFollowTheSetting)
{
    const QString once = reminder(u"10:01", u"一次", 1, u"2010-07-05");
    const QString daily = reminder(u"10:05", u"每天", 2);
    const auto stoppedAtTen = [](RunJournal &journal) {
        ASSERT_TRUE(journal.noteTested(QDateTime(Monday, QTime(10, 0)), true));
    };
    startAt(Monday, QTime(10, 7), {once, daily}, stoppedAtTen, MissedRunPolicy::RunAll);
    ASSERT_TRUE(QTest::qWaitFor([this] { return completedLines().size() == 2; }, 10000));
    EXPECT_TRUE(host.missed.isEmpty());
    EXPECT_EQ(pendingLines(), QStringList{daily});

    host = FakeSchedulerHost();
    startAt(Monday, QTime(10, 7), {once, daily}, stoppedAtTen, MissedRunPolicy::Skip);
    EXPECT_TRUE(host.missed.isEmpty());
    EXPECT_EQ(completedLines(), (QStringList{once, daily}));
    EXPECT_EQ(store->completed()->status(0), TaskStatus::Skipped);
    EXPECT_EQ(pendingLines(), QStringList{daily});
}

// A suspend from 23:45 to 00:30: the old day's last tasks are not lost without a word.
TEST_F(SchedulerTest, ASuspendAcrossMidnightLeavesMissedRunsToAskAbout)
{
    const QString once = reminder(u"23:55", u"一次", 1, u"2010-07-05");
    const QString lateDaily = reminder(u"23:57", u"每天", 2);
    const QString earlyDaily = reminder(u"00:10", u"每天", 3);
    const QString now = reminder(u"00:30", u"每天", 4);
    startAt(Monday, QTime(23, 40), {once, lateDaily, earlyDaily, now});
    tickAt(QTime(23, 45));
    clock.sleepUntil(Monday.addDays(1), QTime(0, 30, 5));
    scheduler->tick();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 10000));
    EXPECT_EQ(subjects(host.missed),
              (QStringList{QStringLiteral("提醒1 07-05 23:55"), QStringLiteral("提醒2 07-05 23:57"),
                           QStringLiteral("提醒3 07-06 00:10")}));
    // The minute the clock shows runs as usual.
    EXPECT_EQ(completedLines(), QStringList{now});
}

// A quit while the first of two runs due in a minute is under way: the second has not
// begun, so the minute is not on record as tested, and the next start asks about it.
TEST_F(SchedulerTest, AQuitDuringATickLeavesTheRunsNotBegunToTheNextStart)
{
    const QString first = reminder(u"10:01", u"每天", 1);
    const QString second = reminder(u"10:01", u"一次", 2, u"2010-07-05");
    const QString third = reminder(u"10:01", u"每天", 3);
    startAt(Monday, QTime(10, 0), {first, second, third});
    host.onNotice = [this] {
        scheduler->stop();
    };
    tickOnlyAt(QTime(10, 1, 5));
    EXPECT_EQ(completedLines(), QStringList{first});
    EXPECT_EQ(fileLines(kCompletedFileName), QStringList{first});

    restartAt(Monday, QTime(10, 5));
    EXPECT_EQ(subjects(host.missed), (QStringList{QStringLiteral("提醒2 07-05 10:01"),
                                                  QStringLiteral("提醒3 07-05 10:01")}));
    EXPECT_EQ(completedLines(), QStringList{first});
}

// Escape on "错过的任务" answers nothing: the runs stay asked about at every start until the
// user makes or skips each; runs missed by a clock jump forward too.
TEST_F(SchedulerTest, MissedRunsLeftUndecidedAreAskedAgainUntilAnswered)
{
    const QString once = reminder(u"10:01", u"一次", 1, u"2010-07-05");
    const QString daily = reminder(u"10:05", u"每天", 2);
    const QString evening = reminder(u"18:00", u"每天", 3);
    startAt(Monday, QTime(10, 7), {once, daily, evening}, [](RunJournal &journal) {
        ASSERT_TRUE(journal.noteTested(QDateTime(Monday, QTime(10, 0)), true));
    });
    const QStringList asked{QStringLiteral("提醒1 07-05 10:01"),
                            QStringLiteral("提醒2 07-05 10:05")};
    EXPECT_EQ(subjects(host.missed), asked);
    tickAt(QTime(10, 7, 50));
    tickAt(QTime(10, 20));

    restartAt(Monday, QTime(11, 0));
    EXPECT_EQ(subjects(host.missed), asked);
    EXPECT_EQ(pendingLines(), (QStringList{once, daily, evening}));
    EXPECT_TRUE(completedLines().isEmpty());

    // The daily one is skipped; the once-only one is left again, and the machine sleeps
    // through the evening's task.
    scheduler->skipMissed({host.missed[1]});
    tickAt(QTime(11, 0, 40));
    clock.sleepUntil(Monday, QTime(19, 0, 5));
    scheduler->tick();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 10000));
    EXPECT_EQ(subjects(host.missed), QStringList{QStringLiteral("提醒3 07-05 18:00")});

    restartAt(Monday, QTime(20, 0));
    EXPECT_EQ(subjects(host.missed), (QStringList{QStringLiteral("提醒1 07-05 10:01"),
                                                  QStringLiteral("提醒3 07-05 18:00")}));
    // Made up, it is done; the evening's task runs the next day, which ends its missed run.
    scheduler->runMissed({host.missed[0]});
    ASSERT_TRUE(QTest::qWaitFor([this] { return completedLines().size() == 2; }, 10000));
    tickAt(QTime(20, 0, 50));
    tickAt(QTime(18, 0, 10), Monday.addDays(1));
    EXPECT_EQ(completedLines(), (QStringList{daily, once, daily, evening}));
    restartAt(Monday.addDays(1), QTime(18, 30));
    EXPECT_TRUE(host.missed.isEmpty());
}

// A journal that cannot be written (a FIFO, or a folder, in its place) stops every run: the user is
// told once, nothing is shown or sent, and no row claims a run. Once it can be written again the
// runs that could not begin are missed runs, asked about like any other.
TEST_F(SchedulerTest, AJournalThatCannotBeWrittenStopsRunsTellsOnceAndRecovers)
{
    if (!s_startError.isEmpty())
        GTEST_SKIP() << s_startError.toStdString();
    const QString mail =
        line(u"****-**-**", u"星期**", u"10:01", u"每天", u"邮件", 1, QStringLiteral("日报"));
    const QString daily = reminder(u"10:01", u"每天", 2);
    const QString once = reminder(u"10:03", u"一次", 3, u"2010-07-05");
    const QString after = reminder(u"10:05", u"每天", 4);
    startAt(Monday, QTime(10, 0), {mail, daily, once, after});
    writeDetail(1, To, {QStringLiteral("日报内容")});
    const QString journal = dir.filePath(kJournalFileName);
    QFile::remove(journal);
    ASSERT_TRUE(putUnwritableAt(journal));

    for (const QTime &time : {QTime(10, 1, 5), QTime(10, 1, 35), QTime(10, 2, 5), QTime(10, 3, 5)})
        tickAt(time);
    const QStringList errors = host.eventsStartingWith(QStringLiteral("error "));
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].contains(kJournalFileName)) << errors[0].toStdString();
    EXPECT_TRUE(host.eventsStartingWith(QStringLiteral("content ")).isEmpty());
    EXPECT_TRUE(host.eventsStartingWith(QStringLiteral("notice ")).isEmpty());
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(status(row), TaskStatus::Waiting) << row;
    EXPECT_TRUE(completedLines().isEmpty());

    // Writable again: what could not run is asked about; the minutes of this tick (the last
    // one tested again, as always) run as usual.
    ASSERT_TRUE(clearUnwritable(journal));
    tickAt(QTime(10, 5, 5));
    EXPECT_EQ(subjects(host.missed), (QStringList{QStringLiteral("日报 07-05 10:01"),
                                                  QStringLiteral("提醒2 07-05 10:01")}));
    EXPECT_EQ(completedLines(), (QStringList{once, after}));
    EXPECT_EQ(host.eventsStartingWith(QStringLiteral("error ")).size(), 1);

    // A journal that cannot even be read at start keeps everything from running, and is
    // read once it can be.
    ASSERT_TRUE(QFile::remove(journal));
    ASSERT_TRUE(putUnwritableAt(journal));
    restartAt(Monday, QTime(10, 30));
    tickAt(QTime(10, 31));
    EXPECT_TRUE(host.eventsStartingWith(QStringLiteral("content ")).isEmpty());
    EXPECT_TRUE(host.eventsStartingWith(QStringLiteral("error ")).isEmpty()) << "told at start";
    ASSERT_TRUE(clearUnwritable(journal));
    ASSERT_TRUE(platform::DurableFile::append(journal, {}, nullptr));
    tickAt(QTime(10, 32));
    EXPECT_TRUE(host.eventsStartingWith(QStringLiteral("error ")).isEmpty());
    ASSERT_TRUE(store->isJournalLoaded());
    const QString late = reminder(u"10:33", u"每天", 5);
    ASSERT_EQ(store->addTask(*ParseTaskLine(late), {}, nullptr, nullptr),
              TaskBook::WriteResult::Saved);
    tickAt(QTime(10, 33));
    EXPECT_EQ(host.eventsStartingWith(QStringLiteral("content ")).size(), 1);
}

// The clock set back across midnight: a task that ran for a day does not run for it again.
TEST_F(SchedulerTest, AClockSetBackNeverRunsATaskTwiceForTheSameDay)
{
    const QString late = reminder(u"23:45", u"每天", 1);
    const QString early = reminder(u"00:10", u"每天", 2);
    startAt(Monday, QTime(23, 40), {late, early});
    tickAt(QTime(23, 45));
    tickAt(QTime(0, 10), Monday.addDays(1));
    tickAt(QTime(0, 30), Monday.addDays(1));
    EXPECT_EQ(completedLines(), (QStringList{late, early}));

    clock.moveTo(QDateTime(Monday, QTime(23, 44)));
    tickAt(QTime(23, 44));
    tickAt(QTime(23, 45, 20));
    tickAt(QTime(23, 59));
    tickAt(QTime(0, 10, 5), Monday.addDays(1));
    EXPECT_EQ(completedLines(), (QStringList{late, early}));
    EXPECT_TRUE(host.missed.isEmpty());
}

// Runs with the machine's local time in a real zone with daylight-saving time.
class BerlinTime
{
public:
    BerlinTime()
        : m_old(qgetenv("TZ"))
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
    ~BerlinTime()
    {
        if (m_old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_old);
        tzset();
    }

private:
    QByteArray m_old;
};

TEST_F(SchedulerTest, DaylightSavingTimeNeitherSkipsNorRepeatsARun)
{
#ifdef _WIN32
    GTEST_SKIP() << kWindowsTzGap;
#endif
    BerlinTime berlin;
    const QString daily = reminder(u"02:30", u"每天", 1);

    // 29 March 2026: at 02:00 the clock springs to 03:00; 02:30 never shows.
    const QDate spring(2026, 3, 29);
    startAt(spring, QTime(1, 58), {daily});
    tickAt(QTime(1, 59, 30));
    clock.moveTo(QDateTime(spring, QTime(1, 59, 30)).addSecs(40)); // 03:00:10
    ASSERT_EQ(clock.current.time().hour(), 3);
    scheduler->tick();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 10000));
    EXPECT_EQ(completedLines(), QStringList{daily});
    EXPECT_TRUE(host.missed.isEmpty());

    // 25 October 2026: at 03:00 the clock falls back to 02:00; 02:30 shows twice.
    const QDate autumn(2026, 10, 25);
    host = FakeSchedulerHost();
    startAt(autumn, QTime(1, 28), {daily});
    // 02:29:30 summer time: an hour after 01:29:30, before the clock falls back.
    const QDateTime first = QDateTime(autumn, QTime(1, 29, 30)).addSecs(3600);
    for (int minutes = 1; minutes <= 90; ++minutes) {
        clock.moveTo(first.addSecs(60 * minutes));
        scheduler->tick();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 10000));
    }
    ASSERT_EQ(clock.current.time().hour(), 2); // the second 02:59
    EXPECT_EQ(completedLines(), QStringList{daily});
}

} // namespace
