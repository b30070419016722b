// What an office asks of a recurring task, through the scheduler and the runner on real
// files, with a clock the test sets and mail to aiosmtpd on 127.0.0.1: several recipients
// and copies, a server that refuses one of them, the workday frequency, and the day's date
// in a subject.

#include "tasks/scheduler.h"

#include "mailintsupport.h"
#include "support/fakeclock.h"
#include "support/fakepoweroff.h"
#include "support/fakeschedulerhost.h"
#include "support/journalfile.h"
#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/taskbook.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace account;
using namespace tasks;

namespace {

// 2010-07-09 was a Friday.
const QDate Friday(2010, 7, 9);
const QDate Saturday = Friday.addDays(1);
const QDate Monday = Friday.addDays(3);

QString taskLine(const QString &time, const QString &frequency, const QString &action, int number,
                 const QString &subject)
{
    return QStringLiteral("****-**-**|星期**|%1|%2|%3|ON|%4|%5")
        .arg(time, frequency, action)
        .arg(number)
        .arg(subject);
}

QStringList missedRuns(const QList<RunDecision> &runs)
{
    QStringList out;
    for (const RunDecision &run : runs)
        out << run.subject + u' ' + run.due.toString(QStringLiteral("MM-dd HH:mm"));
    return out;
}

class OfficeMailTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<RealSmtpServer>();
        s_startError = s_server->start();
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(keys.isValid());
        secrets = platform::createPlatformSecretProtector(keys.path());
    }

    // Starts the program on `pending` (the files as they are when it is empty) at `start`,
    // and runs the start-up pass ten seconds later.
    void startAt(const QDate &day, const QTime &start, const QStringList &pending,
                 const std::function<void(RunJournal &)> &journalBefore = {})
    {
        // What the journal held before the start is stamped as written at the start.
        clock.set(day, start);
        if (journalBefore) {
            RunJournal journal(dir.filePath(kJournalFileName), &clock);
            journalBefore(journal);
        }
        if (!pending.isEmpty())
            TestFiles::write(dir.filePath(kPendingFileName),
                             platform::TextCodec::encode(pending.join(QStringLiteral("\r\n")) +
                                                         QStringLiteral("\r\n")));
        scheduler.reset();
        host = FakeSchedulerHost();
        store = std::make_unique<TaskBook>(dir.path(), secrets.get(), &clock);
        store->load();
        MailSettings settings = store->mailSettings();
        settings.senderAddress = QStringLiteral("sender@mailint.test");
        settings.server = QStringLiteral("127.0.0.1");
        settings.port = s_server->port();
        QString error;
        ASSERT_TRUE(store->setMailSettings(settings, &error)) << error.toStdString();

        clock.set(day, start);
        scheduler = std::make_unique<Scheduler>(store.get(), &host, &power, &clock);
        scheduler->start();
        clock.moveTo(clock.current.addSecs(10));
        scheduler->runStartupPass();
    }

    void writeDetail(int number, const QString &recipient, const QString &cc,
                     const QStringList &body = {})
    {
        QString error;
        ASSERT_TRUE(
            SaveTaskDetail(dir.path(), number, TaskDetail{recipient, cc, {}, body}, &error));
    }

    void tickAt(const QTime &time, const QDate &day = {})
    {
        clock.set(day.isValid() ? day : clock.current.date(), time);
        scheduler->tick();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 30000));
    }

    QStringList journalLines() const
    {
        return platform::TextCodec::decode(TestFiles::read(dir.filePath(kJournalFileName)))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    // The decoded header `name` of stored message `stem`, as a mail reader shows it.
    static QString header(const QString &stem, const char16_t *name)
    {
        QString error;
        const QJsonObject message = inspectMessage(stem + QStringLiteral(".eml"), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return message.value(u"decoded_headers").toObject().value(name).toString();
    }

    static QString bodyOf(const QString &stem)
    {
        QString error;
        const QJsonObject message = inspectMessage(stem + QStringLiteral(".eml"), &error);
        const QJsonObject part = message.value(u"parts").toArray().at(0).toObject();
        return platform::TextCodec::decode(
            QByteArray::fromBase64(part.value(u"payload_b64").toString().toLatin1()));
    }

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

std::unique_ptr<RealSmtpServer> OfficeMailTest::s_server;
QString OfficeMailTest::s_startError;

// Three recipients and two copies, typed with every separator: five RCPT TO in that order,
// the three recipients in the To header, the copies in the envelope only.
TEST_F(OfficeMailTest, ThreeRecipientsAndTwoCopiesGoOutAsFiveRcptsAndOneToHeader)
{
    const QString mail =
        taskLine(QStringLiteral("10:00"), kFrequencyDaily, kActionMail, 1, QStringLiteral("周报"));
    startAt(Friday, QTime(9, 59), {mail});
    writeDetail(1, QString::fromUtf8("a@mailint.test，b@mailint.test; c@mailint.test"),
                QString::fromUtf8("d@mailint.test ；e@mailint.test"), {QStringLiteral("正文")});
    const int before = s_server->storedCount();
    const int connection = s_server->connectionCount() + 1;

    tickAt(QTime(10, 0));
    const QString stem = s_server->waitForMessage(before + 1);
    ASSERT_FALSE(stem.isEmpty()) << host.events.join(u'\n').toStdString();
    const QStringList all{QStringLiteral("a@mailint.test"), QStringLiteral("b@mailint.test"),
                          QStringLiteral("c@mailint.test"), QStringLiteral("d@mailint.test"),
                          QStringLiteral("e@mailint.test")};
    EXPECT_EQ(readJsonFile(stem + QStringLiteral(".json")).value(u"rcpt_tos").toArray(),
              QJsonArray::fromStringList(all));
    const ConnectionRecord record = s_server->waitForConnection(connection);
    ASSERT_TRUE(record.found);
    QStringList rcpts;
    for (const QByteArray &line : record.raw.split('\n')) {
        if (line.startsWith("RCPT TO:"))
            rcpts << QString::fromLatin1(line.trimmed());
    }
    QStringList expected;
    for (const QString &address : all)
        expected << QStringLiteral("RCPT TO:<%1>").arg(address);
    EXPECT_EQ(rcpts, expected);
    EXPECT_EQ(header(stem, u"To"),
              QStringLiteral("a@mailint.test, b@mailint.test, c@mailint.test"));
    EXPECT_TRUE(header(stem, u"Cc").isEmpty());
    EXPECT_EQ(s_server->storedCount(), before + 1);
}

// The server refuses one recipient: the others get the mail, once; the refusal is in the
// box, the journal and the completed row; a start in the same minute sends nothing again.
TEST_F(OfficeMailTest, ARecipientTheServerRefusesIsNamedAndNothingIsSentAgain)
{
    const QString mail =
        taskLine(QStringLiteral("10:00"), kFrequencyDaily, kActionMail, 2, QStringLiteral("日报"));
    startAt(Friday, QTime(9, 59), {mail});
    writeDetail(2, QStringLiteral("a@mailint.test; refused@mailint.test; b@mailint.test"), {},
                {QStringLiteral("正文")});
    const int before = s_server->storedCount();

    tickAt(QTime(10, 0));
    const QString stem = s_server->waitForMessage(before + 1);
    ASSERT_FALSE(stem.isEmpty());
    EXPECT_EQ(readJsonFile(stem + QStringLiteral(".json")).value(u"rcpt_tos").toArray(),
              (QJsonArray{QStringLiteral("a@mailint.test"), QStringLiteral("b@mailint.test")}));
    const QString refusal = QStringLiteral("refused@mailint.test: 550 5.1.1");
    EXPECT_EQ(host.eventsStartingWith(QStringLiteral("content ")).filter(refusal).size(), 1)
        << host.events.join(u'\n').toStdString();
    EXPECT_TRUE(host.eventsStartingWith(QStringLiteral("notice ")).isEmpty());
    const QStringList sent = journalLines().filter(QStringLiteral("|sent|"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].contains(refusal)) << sent[0].toStdString();
    ASSERT_EQ(store->completed()->count(), 1);
    EXPECT_EQ(store->completed()->status(0), TaskStatus::Sent);
    EXPECT_TRUE(store->completed()->row(0).note.contains(refusal));

    // Started again in the same minute, and then at the next: the run is on record.
    startAt(Friday, QTime(10, 0, 20), {});
    tickAt(QTime(10, 0, 50));
    tickAt(QTime(10, 1, 20));
    EXPECT_TRUE(host.missed.isEmpty());
    EXPECT_EQ(store->completed()->count(), 1);
    EXPECT_TRUE(store->completed()->row(0).note.contains(refusal));
    EXPECT_EQ(journalLines().filter(QStringLiteral("|sending|")).size(), 1);
    EXPECT_EQ(s_server->storedCount(), before + 1);
}

// A workday task runs on a Friday, not on a Saturday, and a weekend the program was off
// leaves Friday's run as the one missed; a daily task beside it missed Sunday's.
TEST_F(OfficeMailTest, AWorkdayTaskRunsMondayToFridayOnly)
{
    const QString workdays = taskLine(QStringLiteral("09:00"), kFrequencyWorkdays, kActionReminder,
                                      3, QStringLiteral("站会"));
    const QString daily = taskLine(QStringLiteral("09:00"), kFrequencyDaily, kActionReminder, 4,
                                   QStringLiteral("喝水"));
    startAt(Friday, QTime(8, 59), {workdays});
    EXPECT_EQ(store->pending()->status(0), TaskStatus::Waiting);
    tickAt(QTime(9, 0));
    EXPECT_EQ(store->completed()->lines(), QStringList{workdays});
    EXPECT_EQ(store->pending()->lines(), QStringList{workdays});

    startAt(Saturday, QTime(8, 59), {});
    EXPECT_EQ(store->pending()->status(0), TaskStatus::NotToday);
    tickAt(QTime(9, 0));
    tickAt(QTime(9, 0, 30));
    EXPECT_EQ(store->completed()->count(), 1);

    QFile::remove(dir.filePath(kJournalFileName));
    QFile::remove(dir.filePath(kCompletedFileName));
    startAt(Monday, QTime(8, 30), {workdays, daily}, [](RunJournal &journal) {
        ASSERT_TRUE(journal.noteTested(QDateTime(Friday, QTime(8, 0)), true));
    });
    EXPECT_EQ(missedRuns(host.missed), (QStringList{QStringLiteral("站会 07-09 09:00"),
                                                    QStringLiteral("喝水 07-11 09:00")}));
    scheduler->skipMissed(host.missed);
    ASSERT_TRUE(QTest::qWaitFor([this] { return store->completed()->count() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 10000));
    tickAt(QTime(9, 0));
    EXPECT_EQ(store->completed()->lines(), (QStringList{workdays, daily, workdays, daily}));
}

// "{日期}" and "{星期}" in the subject and "{日期}" "{时间}" in the text name the minute the
// run was due: today's at its minute, yesterday's for a run made up a day late. Other
// braces stay.
TEST_F(OfficeMailTest, TheDayInASubjectIsTheDayTheRunWasDue)
{
    const QString mail = taskLine(QStringLiteral("10:00"), kFrequencyDaily, kActionMail, 5,
                                  QStringLiteral("日报 {日期} {星期} {项目}"));
    startAt(Saturday, QTime(9, 30), {mail}, [](RunJournal &journal) {
        ASSERT_TRUE(journal.noteTested(QDateTime(Friday, QTime(9, 0)), true));
    });
    writeDetail(5, QStringLiteral("a@mailint.test"), {},
                {QStringLiteral("{日期} {时间} 的数字"), QStringLiteral("{日期")});
    ASSERT_EQ(host.missed.size(), 1);
    EXPECT_EQ(host.missed[0].due, QDateTime(Friday, QTime(10, 0)));
    const int before = s_server->storedCount();

    scheduler->runMissed(host.missed);
    ASSERT_TRUE(QTest::qWaitFor([this] { return store->completed()->count() == 1; }, 30000));
    const QString madeUp = s_server->waitForMessage(before + 1);
    ASSERT_FALSE(madeUp.isEmpty()) << host.events.join(u'\n').toStdString();
    EXPECT_EQ(header(madeUp, u"Subject"), QStringLiteral("日报 2010-07-09 星期五 {项目}"));
    EXPECT_TRUE(bodyOf(madeUp).startsWith(QStringLiteral("2010-07-09 10:00 的数字\r\n{日期\r\n")))
        << bodyOf(madeUp).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !scheduler->isTicking(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !host.reports.isEmpty(); }, 10000));
    EXPECT_EQ(host.reports.last().entry.subject, QStringLiteral("日报 2010-07-09 星期五 {项目}"));

    tickAt(QTime(10, 0));
    const QString onTime = s_server->waitForMessage(before + 2);
    ASSERT_FALSE(onTime.isEmpty());
    EXPECT_EQ(header(onTime, u"Subject"), QStringLiteral("日报 2010-07-10 星期六 {项目}"));
    // The task keeps its words for the next day.
    EXPECT_EQ(store->pending()->lines(), QStringList{mail});
    EXPECT_EQ(store->completed()->lines(), (QStringList{mail, mail}));
}

} // namespace
