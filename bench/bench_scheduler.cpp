// The scheduler at scale: a tick over a long list of which nothing is due, and one tick in
// which 1,000 mail tasks fall due at once and go to aiosmtpd on 127.0.0.1. The second
// also checks what it measures: every mail arrives exactly once, the completed list holds
// the runs in list order, and the files on disk say what memory says.

#include "tasks/scheduler.h"

#include "support/fakeclock.h"
#include "support/fakepoweroff.h"
#include "support/fakeschedulerhost.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "platform/textfile.h"
#include "tasks/taskbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include "benchmain.h"

#include <sys/resource.h>

using namespace tasks;

namespace {

// A Monday, as the name says. taskLine repeats this date as text, so changing one without the
// other leaves the one-off rows on a day the fake clock is not set to.
const QDate Monday(2010, 7, 5);

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in KiB. It is the highest value the process has reached so far and never
    // falls, so what ran earlier in the same process counts too.
    return usage.ru_maxrss;
}

// Only a one-off row gets the fixed date; the other kinds get a masked one. The number is padded
// to four digits, so 7 gives the text "bench 0007".
QString taskLine(int number, const QString &time, const QString &frequency, const QString &action)
{
    return FormatTaskLine(
        TaskEntry{frequency == QStringLiteral("一次") ? QStringLiteral("2010-07-05")
                                                      : QStringLiteral("****-**-**"),
                  QStringLiteral("星期**"), time, frequency, action, QStringLiteral("ON"), number,
                  QStringLiteral("bench %1").arg(number, 4, 10, QChar(u'0'))});
}

// A file that cannot be opened reads as an empty list. Skipping empty parts drops the piece after
// the last CRLF, so the result can be compared directly with a book's lines.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return platform::TextCodec::decode(file.readAll())
        .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Members are built in the order declared: keys before secrets, and dir, secrets and clock before
// store. The scheduler comes last so that it is destroyed first, while the store, host, power and
// clock it points to still exist.
struct Setup
{
    QTemporaryDir dir;
    QTemporaryDir keys;
    std::unique_ptr<platform::SecretProtector> secrets =
        platform::createPlatformSecretProtector(keys.path());
    FakeClock clock{QDateTime(Monday, QTime(9, 59))};
    TaskBook store{dir.path(), secrets.get(), &clock};
    FakeSchedulerHost host;
    FakePowerOff power;
    std::unique_ptr<Scheduler> scheduler;

    explicit Setup(const QStringList &pending)
    {
        // The file has to be there before load() reads it. The startup pass then runs with the
        // clock at 9:59, so rows for 10:00 are left to the tick that the benchmark measures.
        platform::TextFile::writeLines(dir.filePath(kPendingFileName), pending);
        store.load();
        scheduler = std::make_unique<Scheduler>(&store, &host, &power, &clock);
        scheduler->start();
        scheduler->runStartupPass();
    }
};

// 10,000 rows of every kind, none due at 10:00.
void BM_TickNoneDue(benchmark::State &state)
{
    const int rows = int(state.range(0));
    QStringList lines;
    const QString kinds[] = {QStringLiteral("一次"), QStringLiteral("每天"), QStringLiteral("每周"),
                             QStringLiteral("每月"), QStringLiteral("每年")};
    for (int i = 0; i < rows; ++i) {
        // Hours run from 11 to 22, so no row can fall on 10:00. Row 25, for instance, is a one-off
        // at 12:25.
        const QString time =
            QStringLiteral("%1:%2").arg(11 + i % 12).arg(i % 60, 2, 10, QChar(u'0'));
        lines << taskLine(i, time, kinds[i % 5], QStringLiteral("邮件"));
    }
    Setup setup(lines);
    setup.clock.set(Monday, QTime(10, 0));
    for (auto _ : state) {
        setup.scheduler->tick();
        // With nothing due, the tick must be over when it returns and the completed list must
        // still be empty.
        if (setup.scheduler->isTicking() || !setup.store.completed()->lines().isEmpty())
            state.SkipWithError("a task ran");
    }
}
BENCHMARK(BM_TickNoneDue)->Arg(10000)->Unit(benchmark::kMillisecond);

// aiosmtpd with a spool folder, as the integration tests run it.
class SmtpServer
{
public:
    explicit SmtpServer(const QString &folder)
        : m_folder(folder)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(BENCH_PYTHON3),
                        {QStringLiteral(BENCH_SMTPSERVER), QStringLiteral("--port-file"),
                         folder + QStringLiteral("/port"), QStringLiteral("--spool"),
                         folder + QStringLiteral("/spool"), QStringLiteral("--user"),
                         QStringLiteral("u"), QStringLiteral("--password"), QStringLiteral("p")});
        QElapsedTimer clock;
        clock.start();
        // Port 0 means not ready yet. The file may be seen before its number is written; that
        // reads as 0 and the loop tries again, for at most 20 seconds.
        while (clock.elapsed() < 20000 && !m_port) {
            QFile f(folder + QStringLiteral("/port"));
            if (f.open(QIODevice::ReadOnly))
                m_port = quint16(f.readAll().trimmed().toUInt());
            else
                QThread::msleep(50);
        }
    }
    ~SmtpServer()
    {
        // Closing the channel gives the server end of file on its standard input; it then has five
        // seconds to exit before it is killed.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    quint16 port() const { return m_port; }
    QStringList messages() const
    {
        return QDir(m_folder + QStringLiteral("/spool"))
            .entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }
    QString spoolPath(const QString &name) const
    {
        return m_folder + QStringLiteral("/spool/") + name;
    }

private:
    QString m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

void BM_ThousandMailsInOneTick(benchmark::State &state)
{
    const int count = int(state.range(0));
    // Declared before the server so that it outlives it: the process has ended by the time its
    // spool folder is removed.
    QTemporaryDir serverDir;
    SmtpServer server(serverDir.path());
    if (!server.port()) {
        state.SkipWithError("aiosmtpd did not start");
        return;
    }
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << taskLine(i, QStringLiteral("10:00"), QStringLiteral("一次"),
                          QStringLiteral("邮件"));
    Setup setup(lines);
    // The port is known only once the server runs, so the settings are changed in the loaded book,
    // before the clock reaches the due minute.
    account::MailSettings settings = setup.store.mailSettings();
    settings.senderAddress = QStringLiteral("bench@mailint.test");
    settings.server = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    setup.store.setMailSettings(settings, nullptr);
    // Each detail is saved under the number its row carries, which ties recipient and body to the
    // task.
    for (int i = 0; i < count; ++i)
        SaveTaskDetail(setup.dir.path(), i,
                       TaskDetail{QStringLiteral("rcpt%1@mailint.test").arg(i),
                                  {},
                                  {},
                                  {QStringLiteral("第%1封定时邮件。").arg(i)}});
    setup.clock.set(Monday, QTime(10, 0, 5));

    const long rssBefore = peakRssKiB();
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        setup.scheduler->tick();
        // The sends go on after tick() returns and need the event loop. Waiting for events rather
        // than polling keeps this thread from spinning meanwhile.
        while (setup.scheduler->isTicking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
    }

    // What the tick did, checked.
    QElapsedTimer settle;
    // The server is a process of its own, so its spool may lag behind the tick. This wait lies
    // outside the measured time.
    settle.start();
    while (server.messages().size() < count && settle.elapsed() < 10000)
        QThread::msleep(20);
    QStringList subjects;
    for (const QString &name : server.messages()) {
        QFile f(server.spoolPath(name));
        f.open(QIODevice::ReadOnly);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^Subject: (.*)\r?$"),
                                                             QRegularExpression::MultilineOption)
                                              .match(QString::fromLatin1(f.readAll()));
        subjects << m.captured(1);
    }
    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected << QStringLiteral("bench %1").arg(i, 4, 10, QChar(u'0'));
    const QStringList completed = setup.store.completed()->lines();
    // Both sizes are needed: one mail sent twice gives 1,001 subjects but 1,000 different ones,
    // while one lost and another doubled gives 1,000 and 999.
    const bool allOnce =
        QSet<QString>(subjects.begin(), subjects.end()).size() == count && subjects.size() == count;
    // Compares whole rows, so each must reach the completed list unchanged and in its pending
    // order.
    const bool inOrder = completed == lines;
    const bool filesMatch =
        fileLines(setup.store.filePath(kCompletedFileName)) == completed &&
        fileLines(setup.store.filePath(kPendingFileName)) == setup.store.pending()->lines();
    const bool allSent = setup.host.eventsStartingWith(QStringLiteral("status "))
                             .filter(QStringLiteral("成功"))
                             .size() == count;
    if (!allOnce || !inOrder || !filesMatch || !allSent)
        state.SkipWithError("the tick did not do its job");
    state.counters["mails_arrived"] = double(subjects.size());
    state.counters["completed_rows"] = double(completed.size());
    state.counters["tick_s"] = seconds;
    state.counters["peak_rss_MiB"] = double(peakRssKiB()) / 1024;
    // Counted from after the setup, but read after the checks, so the memory they use is included.
    state.counters["peak_rss_growth_MiB"] = double(peakRssKiB() - rssBefore) / 1024;
}
// One iteration only: the tick moves the one-off rows to the completed list, and a second would
// find nothing due.
BENCHMARK(BM_ThousandMailsInOneTick)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run, since they use the event loop and QProcess.
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
