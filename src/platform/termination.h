#pragma once

#include <QObject>

namespace platform {

// Turns the operating system's polite requests to end the program into a Qt signal on
// the thread that created the watcher. On Linux these are SIGTERM (what session
// managers and `systemctl --user stop` send at logout), SIGINT (Ctrl+C in a terminal)
// and SIGHUP (the terminal went away); the handlers stay in place, so the program is
// never killed by them while it saves.
//
// While a slot connected to terminationRequested() runs (it may save files or wait in a
// message box), further requests are swallowed: a second Ctrl+C must not start the exit
// again inside the first. Once it has returned, the next request is passed on.
//
// One watcher at a time: the handlers and their pipe belong to the process.
class TerminationWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject *parent = nullptr);
    ~TerminationWatcher() override;

    // False when the handlers could not be installed (or the platform has none); the
    // program then ends on those signals as it would without a watcher.
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void terminationRequested();

private:
    void deliver();

    bool m_active = false;
    bool m_delivering = false;
};

} // namespace platform
