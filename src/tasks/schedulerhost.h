#pragma once

#include "runreport.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tasks {

// A run that waits for the user's word: one that fell due while the program did not test
// its minute, or one whose mail was on its way when the program stopped.
struct RunDecision
{
    int number = -1;
    QString subject;
    bool isMail = true;
    QString recipient; // a mail's "To", so the user knows whom a run would reach
    QDateTime due;
    QString runId;  // the journal's run, for a mail of unknown fate
    QString reason; // why its fate is unknown, when the journal says
    // For a mail of unknown fate: whether its end (the final ".") had gone out.
    RunRecord::MessageEnd messageEnd = RunRecord::MessageEnd::Unknown;
};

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
    // A task that has just run: its content and, for a mail, what became of it, why and
    // when it is tried again; everything the run has to tell, so the window says it once.
    // Returns at once (a reminder's box offers to remind again later).
    virtual void showRunReport(const RunReport &report) = 0;
    // Something went wrong that the user must hear about (a file that cannot be written);
    // returns at once too.
    virtual void reportError(const QString &text) = 0;
    // Runs that fell due in minutes the program did not test. The answer comes through
    // Scheduler::runMissed() and Scheduler::skipMissed(), whenever the user gives it.
    virtual void askAboutMissedRuns(const QList<RunDecision> &runs) = 0;
    // Mails that may have gone. The answer comes through Scheduler::resend() and
    // Scheduler::markSent().
    virtual void askAboutUncertainRuns(const QList<RunDecision> &runs) = 0;
};

} // namespace tasks
