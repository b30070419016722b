// What a heavy user meets: 1,000 tasks falling due in one minute beside lists of 10,000
// rows each and a full run journal, and a start of the program with those files.
//
// - BM_BurstOfMails: 1,000 mails through the real scheduler, runner and mailer to aiosmtpd
//   on 127.0.0.1. Wall time of the tick and the CPU time this process spent in it (the
//   server is a process of its own), checked: every mail arrives once, the completed list
//   holds each run once and the files say what memory says.
// - BM_BurstOfReminders: 1,000 reminders through the real main window, told in one summary
//   box.
//   Besides the time, the longest the window's event loop went without answering.
// - BM_StartToVisibleWindow: the main window built on 10,000 pending and 10,000 completed
//   rows and a 1 MiB journal, up to its first paint, and the memory the process holds then.

#include "app/mainwindow.h"
#include "app/runnotices.h"
#include "support/runningprogram.h"

#include "support/fakeautostart.h"
#include "support/fakeclock.h"
#include "support/fakenotifier.h"
#include "support/fakepoweroff.h"
#include "support/fakeschedulerhost.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "platform/textfile.h"
#include "tasks/runjournal.h"
#include "tasks/scheduler.h"
#include "tasks/taskbook.h"
#include "tasks/taskdetail.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "benchmain.h"

#include <sys/resource.h>

using namespace tasks;

namespace {

// A Monday; the burst falls due at 10:00.
const QDate kDay(2030, 1, 7);
const QTime kBurstTime(10, 0);
constexpr int kListRows = 10000;
constexpr int kBurst = 1000;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// Beside the executable, in the build tree: /tmp may be a tmpfs, where a flush costs
// nothing and the figures would say nothing about a disk.
QString diskFolderTemplate()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/burst-bench-XXXXXX");
}

QString line(const QString &date, const QString &weekday, const QString &time,
             const QString &frequency, const QString &action, int number)
{
    return FormatTaskLine(TaskEntry{date, weekday, time, frequency, action, QStringLiteral("ON"),
                                    number,
                                    QStringLiteral("第%1号任务：每周例会 | 报告 weekly report")
                                        .arg(number, 5, 10, QChar(u'0'))});
}

// Rows of every kind, none due at the burst's minute.
QString quietLine(int number)
{
    const QString time = QStringLiteral("%1:%2")
                             .arg(11 + number % 12, 2, 10, QChar(u'0'))
                             .arg(number % 60, 2, 10, QChar(u'0'));
    switch (number % 5) {
    case 0:
        return line(QStringLiteral("2030-02-04"), QStringLiteral("星期**"), time,
                    QStringLiteral("一次"), QStringLiteral("邮件"), number);
    case 1:
        return line(QStringLiteral("****-**-**"), QStringLiteral("星期**"), time,
                    QStringLiteral("每天"), QStringLiteral("提醒"), number);
    case 2:
        return line(QStringLiteral("****-**-**"), QStringLiteral("星期三"), time,
                    QStringLiteral("每周"), QStringLiteral("邮件"), number);
    case 3:
        return line(QStringLiteral("****-**-15"), QStringLiteral("星期**"), time,
                    QStringLiteral("每月"), QStringLiteral("邮件"), number);
    default:
        return line(QStringLiteral("****-07-04"), QStringLiteral("星期**"), time,
                    QStringLiteral("每年"), QStringLiteral("提醒"), number);
    }
}

// A journal of finished runs of the days before, just under the size that makes the load
// write it anew, that has tested every minute up to the bench's start.
QByteArray fullJournal()
{
    const QDateTime start(kDay.addDays(-20), QTime(8, 0));
    QByteArray bytes;
    for (int i = 0;; ++i) {
        const QDateTime due = start.addSecs(60 * i);
        const QString at = due.addSecs(5).toString(Qt::ISODate);
        const QString dueText = due.toString(Qt::ISODate);
        const int number = kListRows + kBurst + i % 500;
        const QString id = QStringLiteral("N%1-%2-1")
                               .arg(number)
                               .arg(due.toString(QStringLiteral("yyyyMMddHHmm")));
        const QString ran = line(due.toString(QStringLiteral("yyyy-MM-dd")),
                                 QStringLiteral("星期**"), due.toString(QStringLiteral("HH:mm")),
                                 QStringLiteral("一次"), QStringLiteral("邮件"), number);
        QStringList events;
        if (i % 10 == 0)
            events << QStringLiteral("tested|%1").arg(dueText);
        events << QStringLiteral("begin|%1|%2|%3|1|%4|邮件|%5")
                      .arg(id)
                      .arg(number)
                      .arg(dueText)
                      .arg(i)
                      .arg(ran)
               << QStringLiteral("sending|%1").arg(id)
               << QStringLiteral("sent|%1|250 2.0.0 Ok: queued as 4FDE21A0").arg(id)
               << QStringLiteral("recorded|%1").arg(id);
        QByteArray run;
        for (const QString &event : std::as_const(events))
            run += platform::TextCodec::encode(at + u'|' + event) + "\r\n";
        if (bytes.size() + run.size() + 100 > RunJournal::kRotateBytes) {
            // The program ran up to the minute before the bench's start: no runs were missed.
            const QString before = QDateTime(kDay, QTime(9, 58)).toString(Qt::ISODate);
            return bytes +
                   platform::TextCodec::encode(before + QStringLiteral("|tested|") + before) +
                   "\r\n";
        }
        bytes += run;
    }
}

// A data folder with `pending` rows (the first `due` of them due at the burst's minute,
// mails or reminders), as many completed rows, a full journal and the detail files of the
// due tasks.
class Folder
{
public:
    Folder(int due, const QString &action)
        : m_dir(diskFolderTemplate())
        , m_protector(platform::createPlatformSecretProtector(m_keys.path()))
    {
        QStringList pending, completed;
        for (int i = 0; i < kListRows; ++i) {
            if (i < due) {
                pending << line(kDay.toString(Qt::ISODate), QStringLiteral("星期**"),
                                kBurstTime.toString(QStringLiteral("HH:mm")),
                                QStringLiteral("一次"), action, i);
                TaskDetail detail;
                detail.recipient = QStringLiteral("rcpt%1@mailint.test").arg(i);
                detail.body = {QStringLiteral("第%1封定时邮件。").arg(i)};
                SaveTaskDetail(m_dir.path(), i, detail);
                dueLines << pending.back();
            } else {
                pending << quietLine(i);
            }
            completed << quietLine(kListRows + kBurst + i);
        }
        platform::TextFile::writeLines(m_dir.filePath(kPendingFileName), pending);
        platform::TextFile::writeLines(m_dir.filePath(kCompletedFileName), completed);
        completedLines = completed;
        QFile journal(m_dir.filePath(kJournalFileName));
        if (journal.open(QIODevice::WriteOnly))
            journal.write(fullJournal());
    }

    QString path() const { return m_dir.path(); }
    platform::SecretProtector *protector() const { return m_protector.get(); }
    void setServer(quint16 port)
    {
        platform::TextFile::writeLines(
            m_dir.filePath(account::kSettingsFileName),
            {QStringLiteral("[smtpconfig]"), QStringLiteral("frommail=bench@mailint.test"),
             QStringLiteral("smtphost=127.0.0.1"), QStringLiteral("smtpport=%1").arg(port),
             QStringLiteral("taskco=%1").arg(kListRows * 3)});
    }

    QStringList dueLines;
    QStringList completedLines;

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_keys;
    std::unique_ptr<platform::SecretProtector> m_protector;
};

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return platform::TextCodec::decode(file.readAll())
        .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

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
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    quint16 port() const { return m_port; }
    QStringList subjects() const
    {
        QStringList out;
        const QDir spool(m_folder + QStringLiteral("/spool"));
        for (const QString &name : spool.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
            QFile f(spool.filePath(name));
            f.open(QIODevice::ReadOnly);
            out << QRegularExpression(QStringLiteral("^Subject: (.*)\r?$"),
                                      QRegularExpression::MultilineOption)
                       .match(QString::fromLatin1(f.readAll()))
                       .captured(1);
        }
        return out;
    }

private:
    QString m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

// The longest the event loop went without serving a timer that asks every 10 ms.
class Responsiveness
{
public:
    Responsiveness()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_timer.start();
    }
    qint64 longestGapMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

void BM_BurstOfMails(benchmark::State &state)
{
    QTemporaryDir serverDir;
    SmtpServer server(serverDir.path());
    if (!server.port()) {
        state.SkipWithError("aiosmtpd did not start");
        return;
    }
    Folder folder(kBurst, QStringLiteral("邮件"));
    folder.setServer(server.port());
    FakeClock clock(QDateTime(kDay, QTime(9, 59)));
    TaskBook book(folder.path(), folder.protector(), &clock);
    book.load();
    FakeSchedulerHost host;
    FakePowerOff power;
    Scheduler scheduler(&book, &host, &power, &clock);
    scheduler.start();
    scheduler.runStartupPass();
    clock.set(kDay, kBurstTime.addSecs(5));

    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        scheduler.tick();
        while (scheduler.isTicking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        seconds = double(timer.nsecsElapsed()) / 1e9;
        cpu = cpuSeconds() - cpuBefore;
        state.SetIterationTime(seconds);
    }

    QStringList subjects = server.subjects();
    QElapsedTimer settle;
    settle.start();
    while (subjects.size() < kBurst && settle.elapsed() < 10000) {
        QThread::msleep(50);
        subjects = server.subjects();
    }
    const QStringList completed = book.completed()->lines();
    const bool allOnce = subjects.size() == kBurst &&
                         QSet<QString>(subjects.begin(), subjects.end()).size() == kBurst;
    const bool inOrder = completed == folder.completedLines + folder.dueLines;
    const bool filesMatch = fileLines(book.filePath(kCompletedFileName)) == completed &&
                            fileLines(book.filePath(kPendingFileName)) == book.pending()->lines();
    const bool allRecorded = !book.hasUnrecordedRuns();
    if (!allOnce || !inOrder || !filesMatch || !allRecorded)
        state.SkipWithError("the burst did not do its job");
    state.counters["mails"] = double(subjects.size());
    state.counters["tick_s"] = seconds;
    state.counters["cpu_s"] = cpu;
    state.counters["rss_MiB"] = residentMiB();
}
BENCHMARK(BM_BurstOfMails)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The program and its window on the folder, as main() builds them, started.
std::unique_ptr<RunningProgram> startProgram(const Folder &folder, FakeClock *clock,
                                             FakePowerOff *power, FakeNotifier *notifier,
                                             FakeAutostart *autostart)
{
    ProgramServices services;
    services.dataFolder = folder.path();
    services.secrets = folder.protector();
    services.autostart = autostart;
    services.clock = clock;
    services.powerOff = power;
    MainWindowServices look;
    look.notifier = notifier;
    return std::make_unique<RunningProgram>(services, look);
}

void BM_BurstOfReminders(benchmark::State &state)
{
    Folder folder(kBurst, QStringLiteral("提醒"));
    FakeClock clock(QDateTime(kDay, QTime(9, 59)));
    FakePowerOff power;
    FakeNotifier notifier;
    FakeAutostart autostart;
    const auto program = startProgram(folder, &clock, &power, &notifier, &autostart);
    MainWindow &window = *program->window;
    window.show();
    window.startupTimer()->stop();
    window.runStartupPass();
    clock.set(kDay, kBurstTime.addSecs(5));

    double seconds = 0;
    double cpu = 0;
    qint64 longestGap = 0;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        Responsiveness answering;
        window.scheduler()->tick();
        while (window.scheduler()->isTicking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        seconds = double(timer.nsecsElapsed()) / 1e9;
        cpu = cpuSeconds() - cpuBefore;
        longestGap = answering.longestGapMs();
        state.SetIterationTime(seconds);
    }
    const qsizetype boxes = window.runNotices()->openBoxes().size();
    // The burst is told in one summary box that lists every run.
    const QMessageBox *summary = window.runNotices()->runBox();
    if (window.book()->completed()->count() != kListRows + kBurst || boxes != 1 || !summary ||
        summary->detailedText().count(u'\n') + 1 < kBurst)
        state.SkipWithError("the burst did not do its job");
    state.counters["boxes"] = double(boxes);
    state.counters["notifications"] = double(notifier.notifications.size());
    state.counters["tick_s"] = seconds;
    state.counters["cpu_s"] = cpu;
    state.counters["longest_unanswered_ms"] = double(longestGap);
    state.counters["rss_MiB"] = residentMiB();
}
BENCHMARK(BM_BurstOfReminders)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Waits until the window has painted once.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget *widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void BM_StartToVisibleWindow(benchmark::State &state)
{
    Folder folder(0, QStringLiteral("邮件"));
    FakeClock clock(QDateTime(kDay, QTime(9, 59)));
    FakePowerOff power;
    FakeNotifier notifier;
    FakeAutostart autostart;
    double rss = 0;
    for (auto _ : state) {
        auto program = startProgram(folder, &clock, &power, &notifier, &autostart);
        FirstPaint paint(program->get());
        program->window->show();
        while (!paint.painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (rss == 0)
            rss = residentMiB();
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
    state.counters["rss_first_MiB"] = rss;
}
BENCHMARK(BM_StartToVisibleWindow)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
