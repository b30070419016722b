#include "tasks/runjournal.h"

#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/taskbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tasks;

namespace {

const QDateTime Due(QDate(2010, 7, 5), QTime(10, 0));
const QString OnceMail = QStringLiteral("2010-07-05|星期**|10:00|一次|邮件|ON|3|通知");
const QString DailyMail = QStringLiteral("****-**-**|星期**|10:00|每天|邮件|ON|4|日报");

TEST(RunJournal, EventsSurviveAReloadAndAGarbledTail)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    {
        RunJournal journal(path);
        ASSERT_TRUE(journal.load());
        ASSERT_TRUE(journal.noteTested(Due, true));
        const QString sent =
            journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 1, 7, nullptr);
        ASSERT_FALSE(sent.isEmpty());
        ASSERT_TRUE(journal.noteSending(sent));
        ASSERT_TRUE(journal.noteSent(sent, QStringLiteral("250 2.0.0 Ok: queued as 1|2")));
        ASSERT_TRUE(journal.noteRecorded(sent));
        const QString failed =
            journal.beginRun(4, Due, QStringLiteral("邮件"), DailyMail, 2, 8, nullptr);
        ASSERT_TRUE(journal.noteSending(failed));
        ASSERT_TRUE(journal.noteFailed(failed, true, Due.addSecs(300),
                                       QStringLiteral("无法连接\r\n服务器")));
        // Begun, but nothing happened: no effect that must not happen twice.
        journal.beginRun(5, Due, QStringLiteral("提醒"), QStringLiteral("x|y"), 1, 8, nullptr);
    }
    // A crash in the middle of an append leaves half a line; junk lines are passed over.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("not an event\r\n2010-07-05T10:00:00+00:00|sent|N4-2010070510");
    file.close();

    RunJournal journal(path);
    ASSERT_TRUE(journal.load());
    EXPECT_EQ(journal.lastTested(), Due);
    const QList<const RunRecord *> runs = journal.runs();
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0]->number, 3);
    EXPECT_EQ(runs[0]->due, Due);
    EXPECT_EQ(runs[0]->line, OnceMail);
    EXPECT_EQ(runs[0]->outcome, RunRecord::Outcome::Sent);
    EXPECT_EQ(runs[0]->detail, QStringLiteral("250 2.0.0 Ok: queued as 1|2"));
    EXPECT_EQ(runs[0]->completedBefore, 7);
    EXPECT_TRUE(runs[0]->recorded);
    EXPECT_EQ(runs[1]->outcome, RunRecord::Outcome::Failed);
    EXPECT_TRUE(runs[1]->transient);
    EXPECT_EQ(runs[1]->retryAt, Due.addSecs(300));
    EXPECT_EQ(runs[1]->attempt, 2);
    EXPECT_EQ(runs[1]->detail, QStringLiteral("无法连接  服务器"));
    EXPECT_FALSE(runs[1]->recorded);
    EXPECT_EQ(runs[2]->outcome, RunRecord::Outcome::None);

    EXPECT_TRUE(journal.hasRun(3, Due));
    EXPECT_TRUE(journal.hasRun(4, Due));
    EXPECT_FALSE(journal.hasRun(5, Due));
    EXPECT_FALSE(journal.hasRun(3, Due.addDays(1)));
    EXPECT_EQ(journal.unrecordedRuns().size(), 2);
}

TEST(RunJournal, TestedMinutesAreWrittenSparinglyButNeverLost)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    RunJournal journal(path);
    for (int minute = 0; minute < 60; ++minute)
        ASSERT_TRUE(journal.noteTested(Due.addSecs(60 * minute)));
    EXPECT_EQ(journal.lastTested(), Due.addSecs(59 * 60));
    // One line for each ten minutes, not one a minute.
    EXPECT_LE(TestFiles::read(path).count('\n'), 7);
    RunJournal reloaded(path);
    ASSERT_TRUE(reloaded.load());
    EXPECT_GE(reloaded.lastTested(), Due.addSecs(50 * 60));
    // A stop writes the last one.
    ASSERT_TRUE(journal.noteTested(Due.addSecs(59 * 60), true));
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.lastTested(), Due.addSecs(59 * 60));
}

TEST(RunJournal, AGrownJournalIsWrittenAnewKeepingWhatMatters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    const QDateTime recent(yesterday.date(),
                           QTime(yesterday.time().hour(), yesterday.time().minute()));
    QString unfinished;
    {
        RunJournal journal(path);
        // Old runs, long since recorded.
        const QString filler = QString(400, u'长');
        for (int i = 0; i < 1500; ++i) {
            const QString id = journal.beginRun(i, QDateTime(QDate(2001, 1, 1), QTime(8, 0)),
                                                QStringLiteral("提醒"), filler, 1, i, nullptr);
            journal.noteShown(id);
            journal.noteRecorded(id);
        }
        unfinished = journal.beginRun(9999, QDateTime(QDate(2001, 1, 2), QTime(8, 0)),
                                      QStringLiteral("邮件"), OnceMail, 1, 0, nullptr);
        journal.noteSending(unfinished);
        const QString latest =
            journal.beginRun(7, recent, QStringLiteral("邮件"), DailyMail, 1, 0, nullptr);
        journal.noteSent(latest, QStringLiteral("250 ok"));
        journal.noteRecorded(latest);
        journal.noteTested(recent, true);
    }
    ASSERT_GT(QFile(path).size(), RunJournal::kRotateBytes);

    RunJournal journal(path);
    ASSERT_TRUE(journal.load());
    EXPECT_LT(QFile(path).size(), RunJournal::kRotateBytes);
    EXPECT_EQ(journal.lastTested(), recent);
    // The mail of unknown fate and the recent run stay; a reload sees the same.
    ASSERT_TRUE(journal.run(unfinished));
    EXPECT_EQ(journal.run(unfinished)->outcome, RunRecord::Outcome::Sending);
    EXPECT_TRUE(journal.hasRun(7, recent));
    RunJournal again(path);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.runs().size(), journal.runs().size());
    EXPECT_EQ(again.run(unfinished)->line, OnceMail);
}

// What a start makes of a run the journal knows of and the lists show fully, half or not
// at all, as a kill at each step of recording it leaves them.
TEST(RunJournalRecovery, ARunIsAppliedToTheListsExactlyOnce)
{
    const QByteArray once = platform::TextCodec::encode(OnceMail) + "\r\n";
    const QByteArray daily = platform::TextCodec::encode(DailyMail) + "\r\n";
    const struct
    {
        const char *what;
        QByteArray pendingOnDisk;
        QByteArray completedOnDisk;
        RunRecord::Outcome outcome;
        QByteArray pendingAfter;
        QByteArray completedAfter;
        TaskStatus pendingStatus; // of the first pending row, if any
    } cases[] = {
        {"sent, lists untouched",
         once + daily,
         {},
         RunRecord::Outcome::Sent,
         daily,
         once,
         TaskStatus::Waiting},
        {"sent, pending list written",
         daily,
         {},
         RunRecord::Outcome::Sent,
         daily,
         once,
         TaskStatus::Waiting},
        {"sent, both written", daily, once, RunRecord::Outcome::Sent, daily, once,
         TaskStatus::Waiting},
        {"failed, lists untouched",
         once + daily,
         {},
         RunRecord::Outcome::Failed,
         once + daily,
         once,
         TaskStatus::Failed},
        {"on its way",
         once + daily,
         {},
         RunRecord::Outcome::Sending,
         once + daily,
         {},
         TaskStatus::Uncertain},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QTemporaryDir keys;
        TestFiles::writeIn(dir.path(), kPendingFileName, c.pendingOnDisk);
        TestFiles::writeIn(dir.path(), kCompletedFileName, c.completedOnDisk);
        QString id;
        {
            RunJournal journal(dir.filePath(kJournalFileName));
            id = journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 1, 0, nullptr);
            journal.noteSending(id);
            if (c.outcome == RunRecord::Outcome::Sent)
                journal.noteSent(id, QStringLiteral("250 ok"));
            if (c.outcome == RunRecord::Outcome::Failed)
                journal.noteFailed(id, true, Due.addSecs(60), QStringLiteral("超时"));
        }
        auto secrets = platform::createPlatformSecretProtector(keys.path());
        TaskBook book(dir.path(), secrets.get());
        const TaskBook::LoadReport report = book.load();
        EXPECT_EQ(TestFiles::read(dir.filePath(kPendingFileName)), c.pendingAfter);
        EXPECT_EQ(TestFiles::read(dir.filePath(kCompletedFileName)), c.completedAfter);
        EXPECT_EQ(book.pending()->status(0), c.pendingStatus);
        EXPECT_EQ(report.uncertainRuns,
                  c.outcome == RunRecord::Outcome::Sending ? QStringList{id} : QStringList());
        EXPECT_EQ(book.journal()->run(id)->recorded, c.outcome != RunRecord::Outcome::Sending);
        if (!c.completedAfter.isEmpty()) {
            EXPECT_EQ(book.completed()->status(0), c.outcome == RunRecord::Outcome::Sent
                                                       ? TaskStatus::Sent
                                                       : TaskStatus::Failed);
        }

        // A second start finds nothing more to do.
        TaskBook again(dir.path(), secrets.get());
        again.load();
        EXPECT_EQ(TestFiles::read(dir.filePath(kPendingFileName)), c.pendingAfter);
        EXPECT_EQ(TestFiles::read(dir.filePath(kCompletedFileName)), c.completedAfter);
    }
}

TEST(RunJournalRecovery, LeftoversOfAnInterruptedSaveAreRemoved)
{
    QTemporaryDir dir;
    QTemporaryDir keys;
    const QStringList leftovers = {QStringLiteral("Vantortask.ini.aB3dE9"),
                                   QStringLiteral("Havingtask.ini.x1y2z3"),
                                   QStringLiteral("Task12.ini.QwErTy")};
    for (const QString &name : leftovers)
        TestFiles::writeIn(dir.path(), name, QByteArray(1000, 'x'));
    TestFiles::writeIn(dir.path(), QStringLiteral("Vantortask.ini.bak"), "mine");
    auto secrets = platform::createPlatformSecretProtector(keys.path());
    TaskBook book(dir.path(), secrets.get());
    book.load();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("Vantortask.ini.bak")});
}

} // namespace
