#pragma once

#include "tasks/taskbook.h"
#include "tasks/taskentry.h"

#include <QDateTime>

namespace TestRuns {

// A run of `line` due at `due` that goes well, put on record through the same task book
// calls, in the same order, as the task runner makes them: begun, its reminder shown or
// its mail about to go and then sent, its outcome brought into the lists, and everything
// saved before a task that powers the machine off. The journal refuses a second run of a
// task for the same minute, so a test that records a task twice gives two minutes. False
// with the reason the runner would report when a step fails; the run stays where it
// stopped.
inline bool record(tasks::TaskBook &book, const QString &line, const QDateTime &due,
                   QString *error = nullptr)
{
    const std::optional<tasks::TaskEntry> entry = tasks::ParseTaskLine(line);
    if (!entry)
        return false;
    QString reason;
    const QString id = book.beginRun(entry->number, due, line, 1, tasks::RunReason::Due, &reason);
    bool done = !id.isEmpty();
    if (done && entry->action == tasks::kActionMail) {
        done = book.noteSending(id, &reason);
        if (done)
            book.noteSent(id, QStringLiteral("250 Ok"));
    } else if (done) {
        done = book.noteShown(id, &reason);
    }
    if (done)
        done = book.recordRunOutcome(id, &reason);
    if (done && entry->power == tasks::kPowerOff)
        done = book.saveUnsaved(&reason);
    if (!done && error)
        *error = reason;
    return done;
}

} // namespace TestRuns
