#pragma once

#include "runjournal.h"

#include <QDateTime>
#include <QString>

namespace tasks {

// The steps of one run, as the runner and the scheduler put them on record. Each goes to
// the run journal, which is what keeps a run to once across crashes; the task book is the
// one that implements it, and brings the lists in line with the journal.
//
// What each step promises about the disk is what a crash at any point may rely on: an
// effect (a box shown, a mail about to go, a run skipped or marked sent) is on disk before
// it happens, and false (with `error`) means it is not, so the effect must not happen.
class RunRecorder
{
public:
    // Starts a run on record: nothing of the run may happen before this returned an id.
    // An empty id (and `error`) when the journal refuses the run (`refused`: it ran
    // already, or is no retry or resend the journal admits) or cannot be written.
    virtual QString beginRun(int number, const QDateTime &due, const QString &line, int attempt,
                             RunReason reason, QString *error, bool *refused) = 0;
    // A run whose first effect could not be written did not start: the journal forgets it.
    virtual void withdrawRun(const QString &runId) = 0;

    // The reminder is about to show: on disk first, or it does not show.
    virtual bool noteShown(const QString &runId, QString *error) = 0;
    // The mail is about to go to the server: on disk first, or it does not go.
    virtual bool noteSending(const QString &runId, QString *error) = 0;
    // The message's final "." is about to go out: on disk first, or it does not go. After
    // it only the server's answer tells whether the mail was taken.
    virtual bool noteMessageEnd(const QString &runId, QString *error) = 0;
    // A mail that failed before anything went to the server: its first effect, on disk at
    // once, or the run did not start (withdrawRun()).
    virtual bool noteFailedAtOnce(const QString &runId, bool transient, const QDateTime &retryAt,
                                  const QString &reason, QString *error) = 0;
    // A mail's outcome goes to disk as soon as the server has answered, so a crash
    // afterwards cannot turn a mail that went into one that may have gone; where the disk
    // refuses, it goes with the next write, before the lists show it. Unknown: the message
    // went out and the server's answer to its end did not come, so the mail may have
    // arrived.
    virtual void noteSent(const QString &runId, const QString &reply) = 0;
    virtual void noteFailed(const QString &runId, bool transient, const QDateTime &retryAt,
                            const QString &reason) = 0;
    virtual void noteUnknown(const QString &runId, const QString &reason) = 0;
    // A missed run not to be made (the user's or the settings' choice), a mail of unknown
    // fate the user says did go: on disk before the lists say so.
    virtual bool noteSkipped(const QString &runId, QString *error) = 0;
    virtual bool noteMarkedSent(const QString &runId, QString *error) = 0;

    // Brings the lists in line with the journal's outcome of run `runId`, and saves them
    // (unless the book defers run saves); once they are on disk the journal notes the run
    // as recorded. Nothing for a run whose outcome is not known yet.
    virtual bool recordRunOutcome(const QString &runId, QString *error) = 0;
    // Marks the pending row of run `runId` as a mail that may have gone: it does not run
    // by itself until the user decides.
    virtual void markUncertain(const QString &runId) = 0;

protected:
    ~RunRecorder() = default;
};

} // namespace tasks
