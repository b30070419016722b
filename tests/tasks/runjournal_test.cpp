/*
 * Drives a run journal through real files in temporary directories and checks what a later start
 * would read back from them. A test usually begins a run, notes what became of it under the id it
 * got, and then opens a second journal on the same path, so that the file and not the memory of
 * the first object is judged. Where disk and memory may differ for a while, both are asked. The
 * recovery tests at the end place journal and list files by hand and load a TaskBook over them, to
 * see how a start brings the lists into line with the journal.
 */
#include "tasks/runjournal.h"

#include "support/controltexts.h"
#include "support/hostpath.h"
#include "support/specialfiles.h"
#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "support/fakeclock.h"
#include "tasks/taskbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace tasks;

namespace {

// A whole minute, in local time as no zone is given. Nearly all runs here fall due at it or a
// fixed step away from it, so tests tell runs apart by task number.
const QDateTime Due(QDate(2010, 7, 5), QTime(10, 0));
// A task's line holds '|' itself, the same sign that parts the journal's fields. A begin event
// must therefore take the line as its last field and read it to the line end. The 3 before the
// title is the task number that tests pass to beginRun with this line.
const QString OnceMail = QStringLiteral("2010-07-05|星期**|10:00|一次|邮件|ON|3|通知");
const QString DailyMail = QStringLiteral("****-**-**|星期**|10:00|每天|邮件|ON|4|日报");

// The first journal is closed by its block before the file is touched again, so all that is
// checked afterwards comes from disk. No flush is called: the failure noted last must be in the
// file once the journal is destroyed.
TEST(RunJournal, EventsSurviveAReloadAndAGarbledTail)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    {
        RunJournal journal(path, &standingClock());
        ASSERT_TRUE(journal.load());
        ASSERT_TRUE(journal.noteTested(Due, true));
        // The 1 and 7 after the line come back as attempt and completedBefore. Run 4 below passes
        // 2 and 8, so that a mix-up of the two fields or a value left at its default would show.
        const QString sent = journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 1, 7,
                                              RunReason::Due, nullptr);
        ASSERT_FALSE(sent.isEmpty());
        ASSERT_TRUE(journal.noteSending(sent));
        // The reply ends in "1|2": a reader that split the detail at '|' would bring back a
        // shorter text than was noted.
        journal.noteSent(sent, QStringLiteral("250 2.0.0 Ok: queued as 1|2"));
        ASSERT_TRUE(journal.noteRecorded(sent));
        const QString failed = journal.beginRun(4, Due, QStringLiteral("邮件"), DailyMail, 2, 8,
                                                RunReason::Due, nullptr);
        ASSERT_TRUE(journal.noteSending(failed));
        // The line break inside the text must not end the event's line in the file, yet has to be
        // there again after the reload.
        journal.noteFailed(failed, true, Due.addSecs(300), QStringLiteral("无法连接\r\n服务器"));
        // Begun, but nothing happened: not on record at all.
        journal.beginRun(5, Due, QStringLiteral("提醒"), QStringLiteral("x|y"), 1, 8,
                         RunReason::Due, nullptr);
    }
    // A crash in the middle of an append leaves half a line; junk lines are passed over.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // The first piece is a whole line of junk. The second has a valid time and event name, but its
    // id stops short of the full form (N4-201007051000-1) and no line end follows, so it must not
    // turn the failed run 4 into a sent one.
    file.write("not an event\r\n2010-07-05T10:00:00+00:00|sent|N4-2010070510");
    file.close();

    RunJournal journal(path, &standingClock());
    ASSERT_TRUE(journal.load());
    EXPECT_EQ(journal.lastTested(), Due);
    const QList<const RunRecord *> runs = journal.runs();
    // Runs 3 and 4. Run 5 was begun without any event after it and so is missing here and in
    // hasRun below.
    ASSERT_EQ(runs.size(), 2);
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
    EXPECT_EQ(runs[1]->detail, QStringLiteral("无法连接\r\n服务器"));
    EXPECT_FALSE(runs[1]->recorded);

    EXPECT_TRUE(journal.hasRun(3, Due));
    EXPECT_TRUE(journal.hasRun(4, Due));
    EXPECT_FALSE(journal.hasRun(5, Due));
    EXPECT_FALSE(journal.hasRun(3, Due.addDays(1)));
    // Run 3 was closed by noteRecorded; run 4 failed and was not, so it alone still has to be
    // applied to the lists.
    EXPECT_EQ(journal.unrecordedRuns().size(), 1);
}

// A server's reply and a task file's line may hold anything: the journal keeps one line
// per event with no control character a terminal or an editor would act on, and reads
// every run back as it was noted.
TEST(RunJournal, ControlCharactersAreWrittenAsMarksAndReadBackAsTheyWere)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    const QList<ControlText> texts = controlTexts();
    QStringList ids;
    {
        RunJournal journal(path, &standingClock());
        ASSERT_TRUE(journal.load());
        // The number i + 1 makes each text a task of its own, as the gate would refuse a second
        // run of one task at the same minute. Even i ends in noteSent and odd i in noteFailed,
        // which takes the texts through both kinds of detail.
        for (int i = 0; i < texts.size(); ++i) {
            const QString &raw = texts.at(i).raw;
            const QString id = journal.beginRun(i + 1, Due, QStringLiteral("邮件"), OnceMail + raw,
                                                1, 0, RunReason::Due, nullptr);
            ASSERT_TRUE(journal.noteSending(id));
            if (i % 2)
                journal.noteFailed(id, false, {}, QStringLiteral("535 ") + raw);
            else
                journal.noteSent(id, QStringLiteral("250 ") + raw);
            ids << id;
        }
        // The last outcome may still be waiting for an event with an effect. Flushing here shows
        // that it can be written, rather than leaving that to the destructor, which has no result
        // to check.
        ASSERT_TRUE(journal.flush());
    }

    const QByteArray bytes = TestFiles::read(path);
    // Splitting at '\n' leaves the '\r' at the end of a piece, where the loop below asks for it. A
    // '\n' from one of the texts written as it is would add a piece and break the count.
    const QList<QByteArray> lines = bytes.split('\n');
    // Three events a run, and the empty rest after the last line end.
    ASSERT_EQ(lines.size(), 3 * texts.size() + 1);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        ASSERT_TRUE(line.endsWith('\r'));
        // The bound leaves out the last byte, which is the '\r' of the line end and the one
        // control character allowed.
        for (qsizetype j = 0; j + 1 < line.size(); ++j) {
            // Plain char may be signed: a byte such as 0xD3 from encoded Chinese text would then
            // be -45 and fail the test for 0x20 and above, although it is no control character.
            const uchar c = uchar(line.at(j));
            EXPECT_TRUE(c >= 0x20 && c != 0x7F)
                << "byte " << int(c) << " in " << line.toStdString();
        }
    }
    const QString text = platform::TextCodec::decode(bytes);
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts.at(i).onOneLine.toStdString());
        // The line end is part of what is looked for, so the marked text must close the begin
        // event with nothing after it.
        EXPECT_TRUE(
            text.contains(u'|' + OnceMail + texts.at(i).onOneLine + QStringLiteral("\r\n")));
        // The empty field after "permanent" is the retry time, which noteFailed got as {}. The id
        // is put in for %1 before the text is added, so a percent sign in a text could not be
        // taken for a place to fill.
        const QString outcome =
            i % 2 ? QStringLiteral("|failed|%1|permanent||535 ") : QStringLiteral("|sent|%1|250 ");
        EXPECT_TRUE(
            text.contains(outcome.arg(ids.at(i)) + texts.at(i).onOneLine + QStringLiteral("\r\n")));
    }

    RunJournal journal(path, &standingClock());
    ASSERT_TRUE(journal.load());
    EXPECT_EQ(journal.unreadableLines(), 0);
    for (int i = 0; i < texts.size(); ++i) {
        const RunRecord *run = journal.run(ids.at(i));
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run->line, OnceMail + texts.at(i).raw);
        EXPECT_EQ(run->detail,
                  (i % 2 ? QStringLiteral("535 ") : QStringLiteral("250 ")) + texts.at(i).raw);
    }
}

// Here the journal is used without a load first: on a path where no file exists yet it takes
// events all the same. Memory follows each minute while the file lags behind, and the checks below
// bound how far.
TEST(RunJournal, TestedMinutesAreWrittenSparinglyButNeverLost)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    RunJournal journal(path, &standingClock());
    for (int minute = 0; minute < 60; ++minute)
        ASSERT_TRUE(journal.noteTested(Due.addSecs(60 * minute)));
    // Memory is exact: the last of the sixty minutes is 10:59, whatever the file holds by now.
    EXPECT_EQ(journal.lastTested(), Due.addSecs(59 * 60));
    // One line for each ten minutes, not one a minute.
    EXPECT_LE(TestFiles::read(path).count('\n'), 7);
    RunJournal reloaded(path, &standingClock());
    ASSERT_TRUE(reloaded.load());
    // A start after a crash may find a time up to nine minutes old, 10:50 instead of 10:59. It
    // then tests a few minutes again, and the gate keeps runs on record from being made twice.
    EXPECT_GE(reloaded.lastTested(), Due.addSecs(50 * 60));
    // A stop writes the last one.
    ASSERT_TRUE(journal.noteTested(Due.addSecs(59 * 60), true));
    // The forced write, asked for by the second argument, repeats a minute already noted and must
    // still reach the file. Loading the same object again reads the file anew.
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.lastTested(), Due.addSecs(59 * 60));
}

// The file is grown past its limit by runs that may be dropped, with a few among them that must
// stay. The rewrite is made by the next load, not while events are added, which is why the size is
// checked both before and after it.
TEST(RunJournal, AGrownJournalIsWrittenAnewKeepingWhatMatters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    // Seconds and milliseconds are cut off, as runs are kept by the minute and the journal's times
    // have no milliseconds. With them the comparison of lastTested with this value would fail
    // after a reload.
    const QDateTime recent(yesterday.date(),
                           QTime(yesterday.time().hour(), yesterday.time().minute()));
    QString unfinished;
    {
        RunJournal journal(path, &standingClock());
        // Old runs, long since recorded.
        const QString filler = QString(400, u'长');
        // At two bytes or more a character, 1500 lines of 400 characters come to at least 1.2
        // million bytes. The shown and recorded events close each run, so that nothing needs it
        // any longer.
        for (int i = 0; i < 1500; ++i) {
            const QString id =
                journal.beginRun(i, QDateTime(QDate(2001, 1, 1), QTime(8, 0)),
                                 QStringLiteral("提醒"), filler, 1, i, RunReason::Due, nullptr);
            journal.noteShown(id);
            journal.noteRecorded(id);
        }
        // As old as the filler runs but for a day, yet never finished. If the rewrite went by age
        // alone, this mail would be lost and with it the question whether it went out.
        unfinished =
            journal.beginRun(9999, QDateTime(QDate(2001, 1, 2), QTime(8, 0)),
                             QStringLiteral("邮件"), OnceMail, 1, 0, RunReason::Due, nullptr);
        journal.noteSending(unfinished);
        // Task 7 has an old filler run as well, so the later hasRun check is about this minute and
        // not just about the task. The outcome is noted without a sending event before it, which
        // the journal accepts.
        const QString latest = journal.beginRun(7, recent, QStringLiteral("邮件"), DailyMail, 1, 0,
                                                RunReason::Due, nullptr);
        journal.noteSent(latest, QStringLiteral("250 ok"));
        journal.noteRecorded(latest);
        journal.noteTested(recent, true);
        journal.noteMissed({{8, recent, OnceMail}});
    }
    // Without this the later check for a small file would prove nothing, as it would also pass for
    // a journal that never grew.
    ASSERT_GT(QFile(path).size(), RunJournal::kRotateBytes);

    RunJournal journal(path, &standingClock());
    ASSERT_TRUE(journal.load());
    EXPECT_LT(QFile(path).size(), RunJournal::kRotateBytes);
    EXPECT_EQ(journal.lastTested(), recent);
    // The mail of unknown fate and the recent run stay; a reload sees the same.
    ASSERT_TRUE(journal.run(unfinished));
    EXPECT_EQ(journal.run(unfinished)->outcome, RunRecord::Outcome::Sending);
    // That the mail's end had not gone out must survive the rewrite. A sending event written
    // without that knowledge reads back as Unknown, which would tell the user less than was known.
    EXPECT_EQ(journal.run(unfinished)->messageEnd, RunRecord::MessageEnd::NotSent);
    EXPECT_TRUE(journal.hasRun(7, recent));
    ASSERT_EQ(journal.undecidedMissedRuns().size(), 1);
    EXPECT_EQ(journal.undecidedMissedRuns()[0].number, 8);
    // The second load reads the file as the first one rewrote it, so it shows that the rewritten
    // form holds the same runs and not just that memory does.
    RunJournal again(path, &standingClock());
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.runs().size(), journal.runs().size());
    EXPECT_EQ(again.run(unfinished)->line, OnceMail);
    EXPECT_EQ(again.run(unfinished)->messageEnd, RunRecord::MessageEnd::NotSent);
    EXPECT_EQ(again.undecidedMissedRuns().size(), 1);
}

// A sync per event would make a burst of runs wait on the disk: an event whose effect
// comes later waits for the next one that has an effect at once, and goes with it.
TEST(RunJournal, EventsWithoutAnEffectYetGoToDiskWithTheNextThatHasOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    // Reads the file with a new journal at each call, so that the state kept by the writing one
    // cannot hide what is missing on disk. No value means that the run is not in the file; the
    // outcome is copied out because the record belongs to the reader, which ends with the call.
    const auto onDisk = [&](const QString &id) {
        RunJournal reader(path, &standingClock());
        reader.load();
        const RunRecord *run = reader.run(id);
        return run ? run->outcome : std::optional<RunRecord::Outcome>();
    };
    RunJournal journal(path, &standingClock());
    const QString mail =
        journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 1, 0, RunReason::Due, nullptr);
    EXPECT_FALSE(onDisk(mail)) << "a begin that sent nothing";
    EXPECT_FALSE(journal.hasWaitingEvents()) << "nor will it go without an effect";
    // Sending has an effect at once: the begin must be on disk before the mail can leave, or a
    // crash would let the same run be made again. Begin and sending reach the file together.
    ASSERT_TRUE(journal.noteSending(mail));
    EXPECT_EQ(onDisk(mail), RunRecord::Outcome::Sending);
    journal.noteSent(mail, QStringLiteral("250 ok"));
    EXPECT_EQ(onDisk(mail), RunRecord::Outcome::Sending) << "the lists do not show it yet";
    EXPECT_TRUE(journal.hasRun(3, Due)) << "the gate knows at once";

    const QString reminder =
        journal.beginRun(4, Due, QStringLiteral("提醒"), DailyMail, 1, 1, RunReason::Due, nullptr);
    // Showing the reminder writes at once and takes the waiting sent event of the other run along,
    // which the next two checks look for.
    ASSERT_TRUE(journal.noteShown(reminder));
    EXPECT_EQ(onDisk(mail), RunRecord::Outcome::Sent);
    EXPECT_EQ(onDisk(reminder), RunRecord::Outcome::Shown);

    // A run that already has an outcome can be given another; the latest one counts. This one
    // waits too, until flush is called.
    journal.noteFailed(reminder, true, Due.addSecs(60), QStringLiteral("451"));
    ASSERT_TRUE(journal.flush());
    EXPECT_FALSE(journal.hasWaitingEvents());
    EXPECT_EQ(onDisk(reminder), RunRecord::Outcome::Failed);
}

// A run begins with its first effect: one whose effect cannot be written leaves nothing
// behind, not in memory and not later on disk, and a try of unknown fate that a resend would
// have closed stays open.
TEST(RunJournal, ARunWhoseFirstEffectCannotBeWrittenLeavesNoTrace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    RunJournal journal(path, &standingClock());
    ASSERT_TRUE(journal.load());
    // This mail is left in the state Sending, which makes its fate unknown and lets the resend
    // further down pass the gate.
    const QString uncertain =
        journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 1, 0, RunReason::Due, nullptr);
    ASSERT_TRUE(journal.noteSending(uncertain));

    // The journal's own file has to go before something unwritable can take its place. The events
    // of the first mail go with it and from here on are known in memory alone.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(putUnwritableAt(path));
    // Beginning succeeds even now, as it writes nothing. The trouble shows with the first note
    // that has to reach the disk.
    const QString reminder =
        journal.beginRun(4, Due, QStringLiteral("提醒"), DailyMail, 1, 0, RunReason::Due, nullptr);
    ASSERT_FALSE(reminder.isEmpty());
    QString error;
    EXPECT_FALSE(journal.noteShown(reminder, &error));
    EXPECT_TRUE(error.contains(kJournalFileName)) << error.toStdString();
    // Withdrawing is up to the caller once the first note has failed. It takes the begun run back
    // out of memory, so that the gate and later writes know nothing of it.
    journal.withdrawRun(reminder);
    const QString resend = journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 2, 0,
                                            RunReason::Resend, nullptr);
    ASSERT_FALSE(resend.isEmpty());
    EXPECT_FALSE(journal.noteSending(resend));
    journal.withdrawRun(resend);
    EXPECT_FALSE(journal.hasRun(4, Due));
    EXPECT_FALSE(journal.run(reminder));
    // Beginning the resend must not close the first try by itself. That may happen only when the
    // resend's own sending is on disk, and here it never got there.
    EXPECT_TRUE(journal.run(uncertain)->isUncertain());
    EXPECT_FALSE(journal.probe());

    // Writable again: nothing of the runs that did not start goes to the disk.
    ASSERT_TRUE(clearUnwritable(path));
    ASSERT_TRUE(journal.probe());
    EXPECT_FALSE(journal.hasWaitingEvents());
    RunJournal reloaded(path, &standingClock());
    ASSERT_TRUE(reloaded.load());
    // Empty even of the first mail, whose events went with the removed file. A run found here
    // could only be the reminder or the resend, written late.
    EXPECT_TRUE(reloaded.runs().isEmpty());
    const QString again =
        journal.beginRun(4, Due, QStringLiteral("提醒"), DailyMail, 1, 0, RunReason::Due, nullptr);
    // An id is made from what the run is, as N3-201007051000-1 is for task 3 at 10:00 on that day,
    // so a withdrawn run gives its id back and a new begin gets the same one.
    EXPECT_EQ(again, reminder) << "the same run, begun now";
    ASSERT_TRUE(journal.noteShown(again));
    ASSERT_TRUE(reloaded.load());
    ASSERT_EQ(reloaded.runs().size(), 1);
    EXPECT_EQ(reloaded.runs()[0]->id, again);
}

// A journal that could not be read takes no write, as its runs are unknown to the gate,
// until a load reads it.
TEST(RunJournal, AJournalThatCouldNotBeReadTakesNoWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    ASSERT_TRUE(putUnwritableAt(path));
    // What lies at the path cannot be read either, so the load fails. This differs from a missing
    // file, which counts as an empty journal and loads.
    RunJournal journal(path, &standingClock());
    EXPECT_FALSE(journal.load());
    EXPECT_FALSE(journal.isLoaded());
    QString error;
    // The caller learns why nothing may run: the refusal hands on the very text of the failed
    // load.
    EXPECT_TRUE(
        journal.beginRun(4, Due, QStringLiteral("提醒"), DailyMail, 1, 0, RunReason::Due, &error)
            .isEmpty());
    EXPECT_EQ(error, journal.loadError());
    ASSERT_TRUE(clearUnwritable(path));
    // It is the failed load that closes the journal, not the state of the path. A journal that was
    // never loaded does write, as other tests here rely on, so the two cases must be kept apart.
    EXPECT_FALSE(journal.noteTested(Due, true)) << "not even where a file could be made";
    EXPECT_FALSE(QFile::exists(path));
    // With nothing at the path the load succeeds and opens the journal for writing again.
    ASSERT_TRUE(journal.load());
    EXPECT_TRUE(journal.probe());
}

// Missed runs handed to the user stay asked about, across starts and a rewrite of the file,
// until each is made or skipped, or a later run of its task takes its place.
TEST(RunJournal, MissedRunsStayUndecidedUntilMadeSkippedOrOvertaken)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    // Gives the number, day and time of a run, so task 3 due on 5 July at 10:00 reads "3 05
    // 10:00". The order of the journal's answer is kept and is part of what is compared.
    const auto undecided = [](const RunJournal &journal) {
        QStringList out;
        for (const MissedRun &run : journal.undecidedMissedRuns())
            out << QStringLiteral("%1 %2").arg(run.number).arg(run.due.toString(u"dd HH:mm"));
        return out;
    };
    {
        RunJournal journal(path, &standingClock());
        // Task 4 is noted before task 3 but the answer below has 3 first, so the order is not that
        // of noting. Noting task 4 once more must leave two entries, not three.
        ASSERT_TRUE(journal.noteMissed({{4, Due, DailyMail}, {3, Due, OnceMail}}));
        ASSERT_TRUE(journal.noteMissed({{4, Due, DailyMail}})) << "asked twice: no harm";
    }
    RunJournal journal(path, &standingClock());
    ASSERT_TRUE(journal.load());
    EXPECT_EQ(undecided(journal),
              (QStringList{QStringLiteral("3 05 10:00"), QStringLiteral("4 05 10:00")}));
    EXPECT_FALSE(journal.hasRun(3, Due)) << "asking is no run";
    // A skip passes the gate like a run and gets an id. The question is settled by noteSkipped and
    // not by this call, so a crash between the two asks the user again.
    const QString skip =
        journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 1, 0, RunReason::Skip, nullptr);
    EXPECT_EQ(undecided(journal).size(), 2) << "not before the skip is on record";
    ASSERT_TRUE(journal.noteSkipped(skip));
    EXPECT_EQ(undecided(journal), QStringList{QStringLiteral("4 05 10:00")});
    // An earlier run of the task on record changes nothing; a later one takes its place.
    const QString before = journal.beginRun(4, Due.addDays(-1), QStringLiteral("邮件"), DailyMail,
                                            1, 0, RunReason::Due, nullptr);
    // One day before the missed run. Being on record is not enough to settle the question; the run
    // must also be due later than the missed one.
    ASSERT_TRUE(journal.noteSending(before));
    EXPECT_EQ(undecided(journal), QStringList{QStringLiteral("4 05 10:00")});
    RunJournal reloaded(path, &standingClock());
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(undecided(reloaded), QStringList{QStringLiteral("4 05 10:00")});
    const QString after = journal.beginRun(4, Due.addDays(1), QStringLiteral("邮件"), DailyMail, 1,
                                           0, RunReason::Due, nullptr);
    // One day after the missed run: once this mail is on its way, offering the older one would be
    // pointless. Beginning it is not enough, the sending event settles it.
    ASSERT_TRUE(journal.noteSending(after));
    EXPECT_TRUE(undecided(journal).isEmpty());
}

// Whether a mail's end (its final ".") went out is on record: after it only the server
// knows what became of the mail. A journal from before this was noted says it does not
// know.
TEST(RunJournal, WhetherAMailsEndWentOutIsKnown)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kJournalFileName);
    // Written by hand in the older form. After the event name come the id, task number, due
    // minute, attempt 1, completedBefore 0, the kind and the task's line. The sending event ends
    // with the id and says nothing of the mail's end.
    const QString begin =
        QStringLiteral("2010-07-05T10:00:01+00:00|begin|N9-201007051000-1|9|"
                       "2010-07-05T10:00:00+00:00|1|0|邮件|") +
        OnceMail + QStringLiteral("\r\n2010-07-05T10:00:01+00:00|sending|N9-201007051000-1\r\n");
    TestFiles::write(path, platform::TextCodec::encode(begin));
    QString notSent, sent, unanswered;
    {
        RunJournal journal(path, &standingClock());
        ASSERT_TRUE(journal.load());
        // A missing note must not be read as NotSent, since the mail may well have gone out before
        // the program stopped.
        EXPECT_EQ(journal.run(QStringLiteral("N9-201007051000-1"))->messageEnd,
                  RunRecord::MessageEnd::Unknown);
        notSent = journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 1, 0, RunReason::Due,
                                   nullptr);
        ASSERT_TRUE(journal.noteSending(notSent));
        EXPECT_EQ(journal.run(notSent)->messageEnd, RunRecord::MessageEnd::NotSent);
        sent = journal.beginRun(4, Due, QStringLiteral("邮件"), DailyMail, 1, 0, RunReason::Due,
                                nullptr);
        ASSERT_TRUE(journal.noteSending(sent));
        ASSERT_TRUE(journal.noteMessageEnd(sent));
        EXPECT_EQ(journal.run(sent)->messageEnd, RunRecord::MessageEnd::Sent);
        unanswered = journal.beginRun(5, Due, QStringLiteral("邮件"), DailyMail, 1, 0,
                                      RunReason::Due, nullptr);
        ASSERT_TRUE(journal.noteSending(unanswered));
        ASSERT_TRUE(journal.noteMessageEnd(unanswered));
        // Noting an unknown fate changes the outcome but must leave the known end of the mail as
        // it was; the check after the reload asks for Sent.
        journal.noteUnknown(unanswered, QStringLiteral("服务器没有回答"));
    }
    RunJournal journal(path, &standingClock());
    ASSERT_TRUE(journal.load());
    EXPECT_EQ(journal.run(QStringLiteral("N9-201007051000-1"))->messageEnd,
              RunRecord::MessageEnd::Unknown);
    EXPECT_EQ(journal.run(notSent)->messageEnd, RunRecord::MessageEnd::NotSent);
    EXPECT_EQ(journal.run(sent)->messageEnd, RunRecord::MessageEnd::Sent);
    EXPECT_EQ(journal.run(unanswered)->messageEnd, RunRecord::MessageEnd::Sent);
    // Uncertainty does not hang on the mail's end: the run whose end did not go out counts as
    // uncertain too, as its sending has no outcome.
    for (const QString &id : {notSent, sent, unanswered})
        EXPECT_TRUE(journal.run(id)->isUncertain());
}

// The retries waiting are kept as the tries come, not found by a scan of every run.
TEST(RunJournal, RetriesWaitingFollowTheLatestTry)
{
    QTemporaryDir dir;
    RunJournal journal(dir.filePath(kJournalFileName), &standingClock());
    const auto waiting = [&] {
        QStringList ids;
        for (const RunRecord *run : journal.retriesWaiting())
            ids << run->id;
        return ids;
    };
    const QString first =
        journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 1, 0, RunReason::Due, nullptr);
    // A run joins the waiting ones when its failure is transient and has a retry time. Both runs
    // get the same time here, so the order checked below cannot come from it.
    journal.noteFailed(first, true, Due.addSecs(60), QStringLiteral("451"));
    const QString other =
        journal.beginRun(4, Due, QStringLiteral("邮件"), DailyMail, 1, 0, RunReason::Due, nullptr);
    journal.noteFailed(other, true, Due.addSecs(60), QStringLiteral("421"));
    EXPECT_EQ(waiting(), (QStringList{other, first})) << "newest first";

    const QString second =
        journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 2, 0, RunReason::Retry, nullptr);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(waiting(), (QStringList{other, first})) << "the retry has not begun yet";
    // With the retry's sending on record the first try stops waiting, or it would be retried a
    // second time while the new try is under way.
    ASSERT_TRUE(journal.noteSending(second));
    EXPECT_EQ(waiting(), QStringList{other}) << "the retry under way";
    // A failure that is not transient has no retry time and leaves nothing waiting. The same note
    // on the other run replaces its earlier transient failure and takes it off the list.
    journal.noteFailed(second, false, {}, QStringLiteral("550"));
    journal.noteFailed(other, false, {}, QStringLiteral("550"));
    EXPECT_TRUE(waiting().isEmpty());

    ASSERT_TRUE(journal.flush());
    RunJournal reloaded(journal.path(), &standingClock());
    ASSERT_TRUE(reloaded.load());
    EXPECT_TRUE(reloaded.retriesWaiting().isEmpty());
}

// The journal is the one gate of every run: each reason has its rule, and a (task, minute)
// whose run had effects is not admitted again unless the user asked for exactly that.
TEST(RunJournal, TheGateAdmitsEachRunUnderItsRule)
{
    // What the journal holds of the run before the tested request. MayHaveGone is a mail with a
    // sending event and no outcome; BegunOnly has no event after its begin and should count like
    // Nothing.
    enum class Before { Nothing, BegunOnly, Shown, Sent, MayHaveGone, FailedForNow, FailedForGood };
    const struct
    {
        const char *what;
        Before before;
        RunReason reason;
        // The attempt asked for. A retry has to be exactly one above the try on record: after
        // attempt 1 the table admits 2 and refuses 3.
        int attempt;
        bool admitted;
    } cases[] = {
        {"first run", Before::Nothing, RunReason::Due, 1, true},
        {"skip of a missed run", Before::Nothing, RunReason::Skip, 1, true},
        {"retry of nothing", Before::Nothing, RunReason::Retry, 2, false},
        {"begun, nothing happened", Before::BegunOnly, RunReason::Due, 1, true},
        {"reminder shown", Before::Shown, RunReason::Due, 1, false},
        {"skip after it ran", Before::Shown, RunReason::Skip, 1, false},
        {"mail sent", Before::Sent, RunReason::Due, 1, false},
        {"resend of a sent mail", Before::Sent, RunReason::Resend, 2, false},
        {"retry of a sent mail", Before::Sent, RunReason::Retry, 2, false},
        {"mail that may have gone, due again", Before::MayHaveGone, RunReason::Due, 1, false},
        {"mail that may have gone, retried", Before::MayHaveGone, RunReason::Retry, 2, false},
        {"mail that may have gone, resent", Before::MayHaveGone, RunReason::Resend, 2, true},
        {"failed for now, due again", Before::FailedForNow, RunReason::Due, 1, false},
        {"failed for now, its retry", Before::FailedForNow, RunReason::Retry, 2, true},
        {"failed for now, a try too far", Before::FailedForNow, RunReason::Retry, 3, false},
        {"failed for good, retried", Before::FailedForGood, RunReason::Retry, 2, false},
        {"failed for good, resent", Before::FailedForGood, RunReason::Resend, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        RunJournal journal(dir.filePath(kJournalFileName), &standingClock());
        QString first;
        if (c.before != Before::Nothing) {
            // The first try is attempt 1 with reason Due in all cases that have one, so the
            // outcome noted next is what the gate decides by.
            first = journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 1, 0, RunReason::Due,
                                     nullptr);
            ASSERT_FALSE(first.isEmpty());
        }
        switch (c.before) {
        case Before::Nothing:
        case Before::BegunOnly:
            break;
        case Before::Shown:
            journal.noteShown(first);
            break;
        case Before::Sent:
            journal.noteSending(first);
            journal.noteSent(first, QStringLiteral("250 ok"));
            break;
        case Before::MayHaveGone:
            journal.noteSending(first);
            break;
        case Before::FailedForNow:
            journal.noteFailed(first, true, Due.addSecs(60), QStringLiteral("451"));
            break;
        case Before::FailedForGood:
            journal.noteFailed(first, false, {}, QStringLiteral("550"));
            break;
        }
        // Both start out as for an admitted run, so the checks also show that an admitted run
        // leaves them untouched. Empty id, refused flag and error text have to agree in each case.
        QString error;
        bool refused = false;
        const QString id = journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, c.attempt, 0,
                                            c.reason, &error, &refused);
        EXPECT_EQ(!id.isEmpty(), c.admitted);
        EXPECT_EQ(refused, !c.admitted);
        EXPECT_EQ(error.isEmpty(), c.admitted) << error.toStdString();
        // The same task's next minute is another run.
        EXPECT_FALSE(journal
                         .beginRun(3, Due.addSecs(60), QStringLiteral("邮件"), OnceMail, 1, 0,
                                   RunReason::Due, nullptr)
                         .isEmpty());
        if (c.before == Before::MayHaveGone && c.admitted) {
            // The try of unknown fate is closed by the user's answer, on disk too once the
            // new try's mail goes.
            ASSERT_TRUE(journal.noteSending(id));
            RunJournal reloaded(journal.path(), &standingClock());
            ASSERT_TRUE(reloaded.load());
            // The first try counts as recorded now, so a later start does not ask about it again.
            // The one unrecorded run left is the resend itself.
            EXPECT_FALSE(reloaded.run(first)->isUncertain());
            EXPECT_TRUE(reloaded.run(first)->recorded);
            EXPECT_EQ(reloaded.unrecordedRuns().size(), 1) << "the next minute's never began";
        }
    }
}

// A damaged journal is read as far as it can be, the damage is told, and what the program
// writes next is never lost with it.
TEST(RunJournalRecovery, DamageIsCountedToldAndNeverSpreads)
{
    // One finished and recorded run of task 3, closed by a line end so that the damage added after
    // it starts on a line of its own. Whatever follows, this run should be read.
    const QByteArray good = "2010-07-05T10:00:05+08:00|begin|N3-201007051000-1|3|"
                            "2010-07-05T10:00:00+08:00|1|0|\xd3\xca\xbc\xfe|" +
                            platform::TextCodec::encode(OnceMail) +
                            "\r\n2010-07-05T10:00:05+08:00|shown|N3-201007051000-1\r\n"
                            "2010-07-05T10:00:06+08:00|recorded|N3-201007051000-1\r\n";
    const struct
    {
        const char *what;
        QByteArray damage;
        // Lines are counted, not bytes: the garbage case has two line ends and counts 2, while the
        // half line and the line of 20 MB count 1 each.
        int unreadable;
        // Tasks with a run on record that neither list names. The lists written below hold 4 and
        // 3, so a well-formed run of task 42 is reported here and is not counted as unreadable.
        QList<int> unknownTasks;
    } cases[] = {
        {"cut short", "2010-07-05T10:00:56+08:00|se", 1, {}},
        {"garbage", "\x01\x02 not an event at all\r\n\xff\xfe|||\r\n", 2, {}},
        {"unknown event", "2010-07-05T10:00:56+08:00|exploded|N3-201007051000-1\r\n", 1, {}},
        {"event of no run", "2010-07-05T10:00:56+08:00|sent|N9-201007051000-1|250\r\n", 1, {}},
        {"run of a task no list holds",
         "2010-07-05T10:00:56+08:00|begin|N42-201007051000-1|42|2010-07-05T10:00:00+08:00|1|0|"
         "x|2010-07-05|x|10:00|x|x|ON|42|x\r\n"
         "2010-07-05T10:00:57+08:00|shown|N42-201007051000-1\r\n",
         0,
         {42}},
        {"a line of 20 MB", "2010-07-05T10:00:56+08:00|tested|" + QByteArray(20 << 20, '7'), 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QTemporaryDir keys;
        const QByteArray daily = platform::TextCodec::encode(DailyMail) + "\r\n";
        TestFiles::writeIn(dir.path(), kPendingFileName, daily);
        TestFiles::writeIn(dir.path(), kCompletedFileName,
                           platform::TextCodec::encode(OnceMail) + "\r\n");
        TestFiles::writeIn(dir.path(), QStringLiteral("Task3.ini"), "to@example.org\r\n\r\n\r\n");
        TestFiles::writeIn(dir.path(), kJournalFileName, good + c.damage);
        // The keys get a directory of their own, apart from the task files. Both books below
        // borrow the protector through get(), so it has to outlive them.
        auto secrets = platform::createPlatformSecretProtector(keys.path());
        {
            TaskBook book(dir.path(), secrets.get(), &standingClock());
            const TaskBook::LoadReport report = book.load();
            // Damaged lines are no load error. An error here would close the journal, and no task
            // could run because of one bad line.
            EXPECT_TRUE(report.journalError.isEmpty()) << report.journalError.toStdString();
            EXPECT_EQ(report.unreadableJournalLines, c.unreadable);
            EXPECT_EQ(report.runsOfUnknownTasks, c.unknownTasks);
            // (A journal past its size is written anew without runs long recorded.)
            const bool rewritten = c.damage.size() > RunJournal::kRotateBytes;
            EXPECT_EQ(book.hasRun(3, Due), !rewritten);
            // Nothing of the damage reached the lists.
            EXPECT_EQ(TestFiles::read(dir.filePath(kPendingFileName)), daily);
            EXPECT_EQ(book.completed()->count(), 1);
            // The next event stands on a line of its own.
            const QString id = book.beginRun(4, Due, DailyMail, 1, RunReason::Due, nullptr);
            ASSERT_FALSE(id.isEmpty());
            // After the half line, which has no line end, an event simply appended would join it
            // and be unreadable with it. The reload below finds this run only if the line was
            // ended first.
            ASSERT_TRUE(book.noteShown(id, nullptr));
        }
        RunJournal reloaded(dir.filePath(kJournalFileName), &standingClock());
        ASSERT_TRUE(reloaded.load());
        EXPECT_TRUE(reloaded.hasRun(4, Due));
        EXPECT_EQ(reloaded.hasRun(3, Due), c.damage.size() <= RunJournal::kRotateBytes);
        // Fewer are allowed, not more: a rewrite may have left the bad lines out, but writing the
        // new events must not have made another one.
        EXPECT_LE(reloaded.unreadableLines(), c.unreadable);
        // A run of an unknown task is told once, not at every start.
        TaskBook again(dir.path(), secrets.get(), &standingClock());
        EXPECT_TRUE(again.load().runsOfUnknownTasks.isEmpty());
    }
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
        // The files as a kill leaves them. The pending list is written before the completed one,
        // so the state between the two has the row in neither file, and the journal is what brings
        // it back.
        QByteArray pendingOnDisk;
        QByteArray completedOnDisk;
        // The last thing the journal knows of the run. In no case is it marked recorded, so the
        // load has to find out from the lists how much was already done.
        RunRecord::Outcome outcome;
        QByteArray pendingAfter;
        // A sent task leaves the pending list and stands here once, even where it stood here
        // before the load. A task that failed stands in both lists, and one still on its way is
        // not added.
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
        // The task's content file, which stays as long as a list names the task.
        TestFiles::writeIn(dir.path(), QStringLiteral("Task3.ini"), "to@example.org\r\n\r\n\r\n");
        QString id;
        {
            // The block ends the journal before the book opens the same file, so that waiting
            // outcomes are on disk by then.
            RunJournal journal(dir.filePath(kJournalFileName), &standingClock());
            id = journal.beginRun(3, Due, QStringLiteral("邮件"), OnceMail, 1, 0, RunReason::Due,
                                  nullptr);
            journal.noteSending(id);
            if (c.outcome == RunRecord::Outcome::Sent)
                journal.noteSent(id, QStringLiteral("250 ok"));
            // A failure that will not pass: the run is over, its row is due at once.
            if (c.outcome == RunRecord::Outcome::Failed)
                journal.noteFailed(id, false, {}, QStringLiteral("550 拒收"));
        }
        auto secrets = platform::createPlatformSecretProtector(keys.path());
        TaskBook book(dir.path(), secrets.get(), &standingClock());
        const TaskBook::LoadReport report = book.load();
        EXPECT_EQ(TestFiles::read(dir.filePath(kPendingFileName)), c.pendingAfter);
        EXPECT_EQ(TestFiles::read(dir.filePath(kCompletedFileName)), c.completedAfter);
        // Row 0 is the daily task once the sent one is gone, hence Waiting; in the other two cases
        // it is still the mail whose run is tested.
        EXPECT_EQ(book.pending()->status(0), c.pendingStatus);
        EXPECT_EQ(report.uncertainRuns,
                  c.outcome == RunRecord::Outcome::Sending ? QStringList{id} : QStringList());
        // Applying a finished run marks it as recorded. A mail of unknown fate stays open until
        // the user answers, and is reported to be asked about.
        EXPECT_EQ(book.runRecord(id)->recorded, c.outcome != RunRecord::Outcome::Sending);
        if (!c.completedAfter.isEmpty()) {
            EXPECT_EQ(book.completed()->status(0), c.outcome == RunRecord::Outcome::Sent
                                                       ? TaskStatus::Sent
                                                       : TaskStatus::Failed);
        }

        // A second start finds nothing more to do.
        TaskBook again(dir.path(), secrets.get(), &standingClock());
        // Appending the completed row again is the mistake this would catch: both files must stay
        // the same to the byte.
        again.load();
        EXPECT_EQ(TestFiles::read(dir.filePath(kPendingFileName)), c.pendingAfter);
        EXPECT_EQ(TestFiles::read(dir.filePath(kCompletedFileName)), c.completedAfter);
    }
}

// What marks a leftover is a name the program itself writes, followed by a dot and six letters or
// digits. Both parts have to fit before a file may be deleted from the user's directory.
TEST(RunJournalRecovery, LeftoversOfAnInterruptedSaveAreRemoved)
{
    QTemporaryDir dir;
    QTemporaryDir keys;
    const QStringList leftovers = {
        QStringLiteral("Vantortask.ini.aB3dE9"), QStringLiteral("Havingtask.ini.x1y2z3"),
        QStringLiteral("Task12.ini.QwErTy"), QStringLiteral("Vantoreshel.tim.Ab12Cd"),
        QStringLiteral("Vantorrun.log.9zY8xW")};
    for (const QString &name : leftovers)
        TestFiles::writeIn(dir.path(), name, QByteArray(1000, 'x'));
    // Files of the user's that only look alike stay.
    const QStringList others = {QStringLiteral(".vantoreshel.lock.aB3dE9"),
                                QStringLiteral("Task12.ini.bak"),
                                QStringLiteral("Vantortask.ini.bak")};
    for (const QString &name : others)
        TestFiles::writeIn(dir.path(), name, "mine");
    auto secrets = platform::createPlatformSecretProtector(keys.path());
    TaskBook book(dir.path(), secrets.get(), &standingClock());
    book.load();
    // Hidden is needed for the name that starts with a dot, which Unix listings leave out
    // otherwise. The comparison also shows that loading made no new files in the directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), others);
}

} // namespace
