#include "programcontroller.h"

#include "platform/autostart.h"
#include "platform/datafolder.h"
#include "platform/poweroff.h"
#include "platform/textfile.h"
#include "tasks/clock.h"
#include "tasks/scheduler.h"
#include "tasks/taskbook.h"

#include <QEventLoop>
#include <QStringList>

#include <cstdio>

using tasks::TaskBook;

namespace {

// The load's findings as the user reads them at start; empty when there is nothing to say.
QString startupMessageText(const TaskBook::LoadReport &report)
{
    QStringList parts;
    for (const auto &[file, count] : report.unreadableLines) {
        parts << QStringLiteral("文件 %1 中有 %2 行无法识别，这些行将原样保留，不会执行。")
                     .arg(file)
                     .arg(count);
    }
    for (const auto &[file, why] : report.unreadableFiles)
        parts << why + QStringLiteral("本次运行既不会使用也不会覆盖这个文件。");
    if (report.passwordLost)
        parts << QStringLiteral("无法解开保存的邮箱密码，请在“设置”中重新输入密码。");
    if (!report.journalError.isEmpty())
        parts << QStringLiteral("运行记录无法读取，任务将不会执行：") + report.journalError;
    if (report.unreadableJournalLines > 0) {
        parts << QStringLiteral("运行记录中有 %1 行无法识别（损坏或不完整），已跳过；"
                                "其余的运行记录照常使用。")
                     .arg(report.unreadableJournalLines);
    }
    if (!report.runsOfUnknownTasks.isEmpty()) {
        QStringList numbers;
        for (const int number : report.runsOfUnknownTasks)
            numbers << QString::number(number);
        parts << QStringLiteral("运行记录中有编号为 %1 的任务的运行，但任务列表中没有这些任务，"
                                "它们没有加入任务列表。")
                     .arg(numbers.join(QStringLiteral("、")));
    }
    if (report.counterAtLimit)
        parts << QStringLiteral("任务编号已达上限，新任务将使用尚未被占用的最小编号。");
    if (report.settingsSectionMissing) {
        parts << QStringLiteral(
                     "设置文件 %1 中找不到 [smtpconfig] 段，邮件帐户为空，开机自动运行保持关闭。")
                     .arg(account::kSettingsFileName);
    }
    if (const QString utf8 = platform::TextFile::utf8Notice(report.utf8Files); !utf8.isEmpty())
        parts << utf8;
    return parts.join(u'\n');
}

// Stands in when no power-off service was given: a task that asks for one says so.
class RefusedPowerOff final : public platform::PowerOff
{
public:
    bool powerOff(QString *error) override
    {
        if (error)
            *error = QStringLiteral("无法关闭计算机：本程序没有关机服务。");
        return false;
    }
};

} // namespace

ProgramController::ProgramController(const ProgramServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_clock(services.clock)
    , m_book(std::make_unique<TaskBook>(services.dataFolder, services.secrets, m_clock))
{
    if (!m_services.powerOff) {
        m_refusedPowerOff = std::make_unique<RefusedPowerOff>();
        m_services.powerOff = m_refusedPowerOff.get();
    }
}

ProgramController::~ProgramController()
{
    if (!m_exitDone) {
        QString error;
        m_book->saveUnsaved(&error);
    }
}

void ProgramController::start(ProgramView *view)
{
    m_view = view;
    m_scheduler =
        std::make_unique<tasks::Scheduler>(m_book.get(), view, m_services.powerOff, m_clock);
    connect(m_scheduler.get(), &tasks::Scheduler::startupPassRan, this,
            &ProgramController::startupPassRan);
    m_startupMessage = startupMessageText(m_book->load());
    m_scheduler->start();
}

bool ProgramController::saveTasks()
{
    QString error;
    if (m_book->saveUnsaved(&error))
        return true;
    m_view->showError(error, {});
    return false;
}

void ProgramController::quit()
{
    if (m_waitingForSend || m_exitDone)
        return;
    if (m_askingAtExit) {
        // Nobody answers the boxes at a signal: the exit goes on without them.
        if (m_quitBySignal)
            saveAtExit();
        return;
    }
    m_scheduler->stop();
    if (m_scheduler->runner()->isRunning()) {
        m_waitingForSend = true;
        m_view->showMailStatus(QStringLiteral("正在等待邮件发送结束，随后退出……"));
        connect(
            m_scheduler->runner(), &tasks::TaskRunner::finished, this,
            [this] {
                m_waitingForSend = false;
                quit();
            },
            Qt::SingleShotConnection);
        return;
    }
    m_exiting = true;
    runExitSteps();
}

void ProgramController::quitOnSignal()
{
    m_quitBySignal = true;
    quit();
}

// Waiting, at most the mail's own time limit, puts its outcome on record: otherwise the
// next start would find a mail that may have gone and have to ask about it. User input is
// held back meanwhile, so nothing new starts while the session ends. Qt wants the save
// done before this returns, hence the one nested event loop of the program.
void ProgramController::commitSessionData()
{
    tasks::TaskRunner *runner = m_scheduler->runner();
    if (runner->isRunning()) {
        // An exit already waiting for the mail ends the program itself afterwards.
        const bool exiting = m_waitingForSend;
        if (!exiting)
            m_scheduler->stop();
        QEventLoop wait;
        connect(runner, &tasks::TaskRunner::finished, &wait, &QEventLoop::quit);
        if (runner->isRunning())
            wait.exec(QEventLoop::ExcludeUserInputEvents);
        // The logout may still be cancelled: then the tasks go on.
        if (!exiting)
            m_scheduler->resume();
    }
    saveTasks();
}

// The exit steps: renew the autostart entry while the user wants it, then save. When
// the save fails the user may stay, so the tasks in memory are not thrown away unasked.
void ProgramController::runExitSteps()
{
    if (m_book->mailSettings().startWithSession && m_services.autostart) {
        QString error;
        if (!m_services.autostart->enable(m_services.executablePath, &error)) {
            if (m_quitBySignal) {
                std::fprintf(stderr, "vantoreshel: %s\n", qPrintable(error));
            } else {
                m_askingAtExit = true;
                m_view->showError(error, [this] {
                    m_askingAtExit = false;
                    saveAtExit();
                });
                return;
            }
        }
    }
    saveAtExit();
}

void ProgramController::saveAtExit()
{
    if (m_exitDone)
        return;
    if (m_quitBySignal) {
        m_askingAtExit = false;
        QString error;
        if (!m_book->saveUnsaved(&error))
            keepRecoveryCopy(error);
        finishExit();
        return;
    }
    QString error;
    if (m_book->saveUnsaved(&error)) {
        finishExit();
        return;
    }
    m_askingAtExit = true;
    m_view->showError(error, [this] {
        if (m_exitDone)
            return;
        m_view->confirmExitWithoutSave([this](bool endAnyway) {
            m_askingAtExit = false;
            if (m_exitDone)
                return;
            if (endAnyway) {
                finishExit();
                return;
            }
            // The user chose to stay after a failed save: the tasks go on running.
            m_exiting = false;
            m_scheduler->resume();
        });
    });
}

void ProgramController::finishExit()
{
    m_exitDone = true;
    m_view->closeForExit();
    Q_EMIT exitFinished();
}

// The lists could not be saved and nobody is there to ask: they go to a folder of their
// own in the per-user data folder, and standard error and the journal say where.
void ProgramController::keepRecoveryCopy(const QString &saveError)
{
    m_exitCode = 1;
    const QString folder = platform::perUserDataFolder() + QStringLiteral("/recovery-") +
                           m_clock->now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString error;
    if (m_book->writeRecoveryCopy(folder, &error)) {
        std::fprintf(stderr, "vantoreshel: the tasks could not be saved (%s); a copy is in %s\n",
                     qPrintable(saveError), qPrintable(folder));
    } else {
        std::fprintf(stderr,
                     "vantoreshel: the tasks could not be saved (%s), nor a copy in %s (%s)\n",
                     qPrintable(saveError), qPrintable(folder), qPrintable(error));
    }
}
