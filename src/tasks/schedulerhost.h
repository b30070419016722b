#pragma once

#include <QString>

namespace tasks {

// What the scheduler needs from the window it runs in. Nothing here may wait for the user:
// a box that is still open must never hold the scheduler back.
class SchedulerHost
{
public:
    virtual ~SchedulerHost() = default;

    // Bring the window out of the tray (nothing when it is already shown).
    virtual void showWindow() = 0;
    // The outcome of the last mail send, in the status bar.
    virtual void showMailStatus(const QString &text) = 0;
    // A warning box with an OK button that returns at once; one box per call.
    virtual void showNotice(const QString &caption, const QString &text) = 0;
    // Something went wrong that the user must hear about (a file that cannot be written);
    // returns at once too.
    virtual void reportError(const QString &text) = 0;
};

} // namespace tasks
