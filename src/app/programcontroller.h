#pragma once

#include "tasks/schedulerhost.h"

#include <QObject>
#include <QString>

#include <functional>

#include <memory>

namespace platform {
class Autostart;
class PowerOff;
class SecretProtector;
} // namespace platform

namespace tasks {
class Clock;
class Scheduler;
class TaskBook;
} // namespace tasks

// What the program needs from outside: where the files are and the OS services. main()
// passes the real ones, tests pass a temporary folder and fakes.
struct ProgramServices
{
    QString dataFolder;
    platform::SecretProtector *secrets = nullptr;
    platform::Autostart *autostart = nullptr;
    QString executablePath;
    // Null: a power-off is refused and reported. Tests pass a fake.
    platform::PowerOff *powerOff = nullptr;
    // Where every time the program reads comes from; must be set.
    const tasks::Clock *clock = nullptr;
};

// What the program asks of its window besides what the scheduler asks: nothing here
// may be needed while the program ends by a signal, when nobody is there to answer.
class ProgramView : public tasks::SchedulerHost
{
public:
    // An error box the user must acknowledge. It returns at once; `acknowledged`, when
    // given, runs once the user has closed the box.
    virtual void showError(const QString &text, std::function<void()> acknowledged) = 0;
    // The tasks could not be saved at exit: asks whether to end anyway, and returns at once;
    // `answer` gets true when the user wants to end, false to stay.
    virtual void confirmExitWithoutSave(std::function<void(bool)> answer) = 0;
    // The program ends: the window goes without hiding to the tray.
    virtual void closeForExit() = 0;
};

// The program itself: the task book, the scheduler and how the program ends. The window
// shows the lists and forwards the user's actions here.
//
// Every way to end runs through quit(): the tray's "关闭", "退出定时", and (through
// quitOnSignal()) SIGTERM, SIGINT and SIGHUP. A mail on its way is waited for, at most
// its own time limit, so its outcome is on record and it is never sent twice; then the
// autostart entry is renewed while the user wants it and the tasks are saved. A save
// that fails lets the user stay; at a signal nobody can answer, so the lists go to a
// recovery copy instead and the exit code says so. What the user is asked on the way is
// answered later, by the view's callbacks: nothing here waits in an event loop of its own
// but the session's save. exitFinished() tells main() that the event loop may end. The
// session's save at logout is commitSessionData().
class ProgramController : public QObject
{
    Q_OBJECT
public:
    explicit ProgramController(const ProgramServices &services, QObject *parent = nullptr);
    // A program that ends without an exit (the session closing, say) still keeps what
    // memory holds; there is no one left to show a message to.
    ~ProgramController() override;

    // Loads the tasks and starts the scheduler, which reports to `view`; the view must
    // outlive the controller's use of it (until exitFinished() or destruction).
    void start(ProgramView *view);

    tasks::TaskBook *book() const { return m_book.get(); }
    tasks::Scheduler *scheduler() const { return m_scheduler.get(); }
    const tasks::Clock *clock() const { return m_clock; }
    platform::Autostart *autostart() const { return m_services.autostart; }
    QString executablePath() const { return m_services.executablePath; }
    // The load's findings that the user must hear once (unreadable lines, lost password).
    QString startupMessage() const { return m_startupMessage; }

    // Writes what the task book could not write when it changed; false (after telling
    // the user) when a file still cannot be written.
    bool saveTasks();
    // The user ends the program.
    void quit();
    // A signal asks the program to end (logout, systemctl stop, Ctrl+C).
    void quitOnSignal();
    // The session is ending (logout, shutdown) and may end the program without a signal
    // once this returns: a mail on its way is waited for, then everything is saved.
    void commitSessionData();

    bool isExiting() const { return m_exiting; }
    // 0, or 1 when the program ended with data it could not save where it belongs.
    int exitCode() const { return m_exitCode; }

Q_SIGNALS:
    // The exit steps have run: the program may end.
    void exitFinished();
    void startupPassRan();

private:
    void runExitSteps();
    void saveAtExit();
    void finishExit();
    void keepRecoveryCopy(const QString &saveError);

    ProgramServices m_services;
    const tasks::Clock *m_clock;
    std::unique_ptr<platform::PowerOff> m_refusedPowerOff;
    std::unique_ptr<tasks::TaskBook> m_book;
    std::unique_ptr<tasks::Scheduler> m_scheduler;
    ProgramView *m_view = nullptr;
    QString m_startupMessage;
    bool m_exiting = false;
    bool m_waitingForSend = false; // the exit waits for the mail on its way
    bool m_quitBySignal = false;
    bool m_exitDone = false;
    bool m_askingAtExit = false; // the exit waits for the user's answer in a box
    int m_exitCode = 0;
};
