#pragma once

#include "schedule.h"
#include "taskentry.h"
#include "taskstatus.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <optional>
#include <vector>

namespace tasks {

// One row of a task list: the line as stored, its fields when it parses, and its
// in-memory status. `key` tells rows apart for as long as the program runs: the
// completed list holds one row per run of a repeating task, all with the same task
// number, and a line that does not parse has no number at all.
struct TaskRow
{
    quint64 key = 0;
    QString line;
    std::optional<TaskEntry> entry;
    TaskStatus status = TaskStatus::Waiting;
    // The entry's schedule, read once when the line is; for a line that does not parse,
    // one that never runs.
    Schedule schedule;
    // What the run journal adds: the server's reply or why a mail failed, and when a
    // failed mail is tried again (invalid: not by itself).
    QString note;
    QDateTime retryAt;
    // A completed row: when its run happened, as the journal has it (invalid: not known),
    // and how many tries it took (0: not known).
    QDateTime ranAt;
    int tries = 0;
};

// One of the two task lists, in file order: row i is line i of its file. Only the task
// book changes it; everyone else reads it and follows its signals, which come before and
// after each change so that a view can keep its rows in step.
class TaskList : public QObject
{
    Q_OBJECT
public:
    explicit TaskList(QObject *parent = nullptr);

    int count() const { return static_cast<int>(m_rows.size()); }
    const TaskRow &row(int row) const { return m_rows.at(static_cast<size_t>(row)); }
    const std::vector<TaskRow> &rows() const { return m_rows; }
    QString line(int row) const { return this->row(row).line; }
    TaskStatus status(int row) const { return this->row(row).status; }
    // The parsed fields, or nullopt for an unreadable line.
    const std::optional<TaskEntry> &entry(int row) const { return this->row(row).entry; }
    QStringList lines() const;

    // The first row whose parsed number is `number`, or -1.
    int rowOfNumber(int number) const;
    // The row with `key`, or -1 when it has gone.
    int rowOfKey(quint64 key) const;
    int unreadableCount() const;

Q_SIGNALS:
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void rowChanged(int row);
    void aboutToBeReset();
    void wasReset();

private:
    friend class TaskBook;

    // Replaces the whole content: each line gets `status`, or Unreadable when it does
    // not parse. Returns the number of unreadable lines.
    int setLines(const QStringList &lines, TaskStatus status);
    void append(const QString &line, TaskStatus status);
    // A new row at `row` (0 to count()), the rows from there on moving down.
    void insert(int row, const QString &line, TaskStatus status);
    void replace(int row, const QString &line, TaskStatus status);
    // An unreadable row keeps its status: it must never become runnable.
    void setStatus(int row, TaskStatus status);
    void setOutcome(int row, TaskStatus status, const QString &note, const QDateTime &retryAt);
    void setRunTime(int row, const QDateTime &ranAt, int tries);
    void remove(int row);
    void clear();

    TaskRow makeRow(const QString &line, TaskStatus status);

    std::vector<TaskRow> m_rows;
    quint64 m_nextKey = 1;
};

} // namespace tasks
