#pragma once

#include <QString>
#include <QStringList>

namespace tasks {

// The content of one task, in "Task<number>.ini" beside the list files: recipient, cc
// and attachment path on the first three lines, the body after them.
struct TaskDetail
{
    QString recipient;
    QString cc;
    QString attachment;
    QStringList body;

    // The body as one text, each line followed by CR LF.
    QString bodyText() const;

    friend bool operator==(const TaskDetail &, const TaskDetail &) = default;
};

QString taskDetailPath(const QString &folder, int number);
// Whether `name` is the name of a detail file, "Task<number>.ini".
bool isTaskDetailFileName(const QString &name);

// A missing file gives an empty detail; it is not an error. A file that exists but cannot
// be read also gives an empty detail, and `error` (when given) says why.
TaskDetail LoadTaskDetail(const QString &folder, int number, QString *error = nullptr);

// Replaces the file whole (atomically). False with a readable reason on failure.
bool SaveTaskDetail(const QString &folder, int number, const TaskDetail &detail,
                    QString *error = nullptr);

} // namespace tasks
