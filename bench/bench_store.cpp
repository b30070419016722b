// Loading, showing and saving the task lists at sizes far beyond normal use, to see that
// the cost grows linearly and that a large list still starts and saves at once.

#include "app/tasklistmodel.h"

#include "support/recordedrun.h"
#include "tasks/taskbook.h"

#include "platform/secretprotector.h"
#include "platform/textfile.h"

#include <QApplication>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include "benchmain.h"
#include "support/fakeclock.h"

using namespace platform;
using namespace tasks;

namespace {

// A folder holding `count` waiting and count / 10 completed tasks, with Chinese text and
// every frequency, as a heavy user's files would look.
class Fixture
{
public:
    explicit Fixture(int count)
        : m_protector(createPlatformSecretProtector(m_keys.path()))
    {
        const QString kinds[][3] = {
            {QStringLiteral("2010-07-04"), QStringLiteral("星期**"), QStringLiteral("一次")},
            {QStringLiteral("****-**-**"), QStringLiteral("星期**"), QStringLiteral("每天")},
            {QStringLiteral("****-**-**"), QStringLiteral("星期三"), QStringLiteral("每周")},
            {QStringLiteral("****-**-15"), QStringLiteral("星期**"), QStringLiteral("每月")},
            {QStringLiteral("****-07-04"), QStringLiteral("星期**"), QStringLiteral("每年")},
        };
        QStringList pending, completed;
        pending.reserve(count);
        for (int i = 0; i < count; ++i) {
            const auto &kind = kinds[i % 5];
            TaskEntry entry{kind[0],
                            kind[1],
                            QStringLiteral("%1:%2")
                                .arg(i % 24, 2, 10, QChar(u'0'))
                                .arg(i % 60, 2, 10, QChar(u'0')),
                            kind[2],
                            i % 3 ? QStringLiteral("邮件") : QStringLiteral("提醒"),
                            QStringLiteral("ON"),
                            i,
                            QStringLiteral("第%1号任务：每周例会 | 报告 weekly report").arg(i)};
            pending << FormatTaskLine(entry);
            if (i == 1)
                m_dailyLine = pending.back();
            if (i % 10 == 0)
                completed << pending.back();
        }
        TextFile::writeLines(m_dir.filePath(kPendingFileName), pending);
        TextFile::writeLines(m_dir.filePath(kCompletedFileName), completed);
        TextFile::writeLines(
            m_dir.filePath(account::kSettingsFileName),
            {QStringLiteral("[smtpconfig]"), QStringLiteral("taskco=%1").arg(count)});
    }

    std::unique_ptr<TaskBook> load()
    {
        auto store = std::make_unique<TaskBook>(m_dir.path(), m_protector.get(), &standingClock());
        store->load();
        return store;
    }

    // A daily task's line: recording a run of it rewrites both lists whole, the largest
    // save the program makes.
    QString dailyLine() const { return m_dailyLine; }
    // A day before the first run of the daily task: each run is due a day later, so the
    // journal, which keeps a task to one run a minute, takes every one.
    QDateTime firstDue() const { return QDateTime(QDate(2010, 7, 4), QTime(0, 1)); }

private:
    QString m_dailyLine;
    QTemporaryDir m_dir;
    QTemporaryDir m_keys;
    std::unique_ptr<SecretProtector> m_protector;
};

void setSizes(benchmark::State &state)
{
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Load(benchmark::State &state)
{
    Fixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto store = fixture.load();
        benchmark::DoNotOptimize(store->pending()->count());
    }
    setSizes(state);
}
BENCHMARK(BM_Load)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_Save(benchmark::State &state)
{
    Fixture fixture(static_cast<int>(state.range(0)));
    auto store = fixture.load();
    QString error;
    QDateTime due = fixture.firstDue();
    for (auto _ : state) {
        due = due.addDays(1);
        if (!TestRuns::record(*store, fixture.dailyLine(), due, &error))
            state.SkipWithError(error.toUtf8().constData());
    }
    setSizes(state);
}
BENCHMARK(BM_Save)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// What a start and a close of the program with that many tasks cost: read the files, show
// the list in a view as the main window does, save everything.
void BM_LoadShowSave(benchmark::State &state)
{
    Fixture fixture(static_cast<int>(state.range(0)));
    QString error;
    QDateTime due = fixture.firstDue();
    for (auto _ : state) {
        due = due.addDays(1);
        auto store = fixture.load();
        QTreeView view;
        view.setRootIsDecorated(false);
        view.setUniformRowHeights(true);
        TaskListModel model(store->pending());
        view.setModel(&model);
        view.resize(693, 400);
        view.show();
        QCoreApplication::processEvents();
        view.viewport()->repaint();
        if (!TestRuns::record(*store, fixture.dailyLine(), due, &error))
            state.SkipWithError(error.toUtf8().constData());
    }
    setSizes(state);
}
BENCHMARK(BM_LoadShowSave)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
