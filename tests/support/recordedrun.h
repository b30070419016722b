#pragma once

#include "tasks/taskbook.h"
#include "tasks/taskentry.h"

#include <QDateTime>

namespace TestRuns {

// A run as the task runner makes it: begun in the journal, its reminder shown or its mail
// sent, then recorded in the lists. Each call is due a minute after the one before, so
// the journal admits every one of them. False with the reason when any step fails.
inline bool record(tasks::TaskBook &book, const QString &line, QString *error = nullptr)
{
    static QDateTime due(QDate(2010, 7, 4), QTime(10, 35));
    due = due.addSecs(60);
    const std::optional<tasks::TaskEntry> entry = tasks::ParseTaskLine(line);
    if (!entry)
        return false;
    const QString id = book.beginRun(entry->number, due, line, 1, tasks::RunReason::Due, error);
    if (id.isEmpty())
        return false;
    const bool noted = entry->action == tasks::kActionMail ? book.journal()->noteSending(id, error)
                                                           : book.journal()->noteShown(id, error);
    if (noted && entry->action == tasks::kActionMail)
        book.journal()->noteSent(id, QStringLiteral("250 Ok"));
    return noted && book.recordRunOutcome(id, error);
}

} // namespace TestRuns
