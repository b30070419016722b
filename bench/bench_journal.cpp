// The run journal's two costs a user could feel: the flush to disk before each step of a
// run, and the reading of the whole file at start.

#include "tasks/runjournal.h"

#include "tasks/clock.h"

#include "platform/textcodec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchmain.h"

using namespace tasks;

namespace {
// The journal is measured as the program runs it: stamped by the machine's clock.
const SystemClock machineClock;

// Beside the executable, in the build tree: /tmp may be a tmpfs, where a flush costs
// nothing and the figure would say nothing about a disk.
QString diskFolderTemplate()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/journal-bench-XXXXXX");
}

const QString kLine =
    QStringLiteral("2026-12-17|星期**|10:01|每天|邮件|ON|7|周报：本周进展 | weekly");

// One event appended and flushed to the disk, as before each step of a run.
void BM_AppendEventToDisk(benchmark::State &state)
{
    QTemporaryDir dir(diskFolderTemplate());
    RunJournal journal(dir.filePath(kJournalFileName), &machineClock);
    QString error;
    const QString id = journal.beginRun(7, QDateTime::currentDateTime(), QStringLiteral("邮件"),
                                        kLine, 1, 0, RunReason::Due, &error);
    if (id.isEmpty()) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        journal.noteSent(id, QStringLiteral("250 2.0.0 Ok: queued as 4FDE21A0"));
        if (!journal.flush(&error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendEventToDisk)->Unit(benchmark::kMicrosecond);

// A whole mail run's journal: begun and sending (one flush), sent and recorded (another).
void BM_MailRunToDisk(benchmark::State &state)
{
    QTemporaryDir dir(diskFolderTemplate());
    RunJournal journal(dir.filePath(kJournalFileName), &machineClock);
    QDateTime due = QDateTime::currentDateTime();
    QString error;
    for (auto _ : state) {
        due = due.addSecs(60);
        const QString id =
            journal.beginRun(7, due, QStringLiteral("邮件"), kLine, 1, 0, RunReason::Due, &error);
        if (id.isEmpty() || !journal.noteSending(id, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        journal.noteSent(id, QStringLiteral("250 2.0.0 Ok"));
        if (!journal.noteRecorded(id, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MailRunToDisk)->Unit(benchmark::kMicrosecond);

// A journal of finished runs just under the size that makes the load write it anew, so
// the figure is the reading alone.
QByteArray fullJournal(int *runs)
{
    const QDateTime start(QDate(2026, 11, 20), QTime(8, 0));
    QByteArray bytes;
    *runs = 0;
    for (int i = 0;; ++i) {
        const QDateTime due = start.addSecs(60 * i);
        const QString at = due.addSecs(5).toString(Qt::ISODateWithMs);
        const QString dueText = due.toString(Qt::ISODate);
        const QString id = QStringLiteral("N%1-%2-1")
                               .arg(i % 500)
                               .arg(due.toString(QStringLiteral("yyyyMMddHHmm")));
        const QString line =
            QStringLiteral("%1|星期**|%2|一次|邮件|ON|%3|第%3号任务：周报 | report")
                .arg(due.toString(QStringLiteral("yyyy-MM-dd")),
                     due.toString(QStringLiteral("HH:mm")))
                .arg(i % 500);
        // A run a minute; the program notes the tested minute every ten minutes.
        QStringList events;
        if (i % 10 == 0)
            events << QStringLiteral("tested|%1").arg(dueText);
        events << QStringLiteral("begin|%1|%2|%3|1|%4|邮件|%5")
                      .arg(id)
                      .arg(i % 500)
                      .arg(dueText)
                      .arg(i)
                      .arg(line)
               << QStringLiteral("sending|%1").arg(id)
               << QStringLiteral("sent|%1|250 2.0.0 Ok: queued as 4FDE21A0").arg(id)
               << QStringLiteral("recorded|%1").arg(id);
        QByteArray run;
        for (const QString &event : std::as_const(events))
            run += platform::TextCodec::encode(at + u'|' + event) + "\r\n";
        if (bytes.size() + run.size() > RunJournal::kRotateBytes)
            return bytes;
        bytes += run;
        ++*runs;
    }
}

void BM_LoadFullJournal(benchmark::State &state)
{
    QTemporaryDir dir(diskFolderTemplate());
    const QString path = dir.filePath(kJournalFileName);
    int expectedRuns = 0;
    const QByteArray bytes = fullJournal(&expectedRuns);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        state.SkipWithError("cannot write the journal");
        return;
    }
    file.close();
    for (auto _ : state) {
        RunJournal journal(path, &machineClock);
        QString error;
        if (!journal.load(&error) || journal.runs().size() != expectedRuns) {
            state.SkipWithError("the journal did not load whole");
            return;
        }
        benchmark::DoNotOptimize(journal.lastTested());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["runs"] = expectedRuns;
    state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_LoadFullJournal)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
