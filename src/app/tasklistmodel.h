#pragma once

#include "tasks/tasklist.h"

#include <QAbstractTableModel>
#include <QDateTime>

#include <vector>

namespace tasks {
class Clock;
}

// A task list as the three list views show it: the subject as the caption, then status,
// frequency, action, the stored date, weekday and time, and when the task runs next (or
// why it never will). A line that does not parse shows its raw text as the subject and
// "无法识别" as status.
//
// It either follows a list of the task book, row for row, or holds rows of its own (the
// day view's snapshot, which does not change with the list it was taken from).
class TaskListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        SubjectColumn,
        StatusColumn,
        FrequencyColumn,
        ActionColumn,
        NextTimeColumn,
        NextRunColumn,
        ColumnCount
    };
    // What a header click sorts by: the text, and for the next run its moment, so that
    // "2010-07-09" comes after "2010-07-08" whatever the weekday says.
    static constexpr int SortRole = Qt::UserRole + 1;

    // What the last column tells: when a task runs next, or for the completed list, when
    // its run happened and how many tries it took.
    enum class Rows { Pending, Completed };

    // Follows `list`, which must outlive the model.
    explicit TaskListModel(const tasks::TaskList *list, QObject *parent = nullptr);
    TaskListModel(const tasks::TaskList *list, Rows rows, QObject *parent = nullptr);
    // Holds the rows given to setSnapshot().
    explicit TaskListModel(QObject *parent = nullptr);

    void setSnapshot(std::vector<tasks::TaskRow> rows);
    // The clock the next run is counted from; without one the column stays empty.
    void setClock(const tasks::Clock *clock);
    // A new minute may change when tasks run next.
    void refreshNextRuns();

    // When the task of `row` runs next after `now`: "2010-07-09 星期五 10:30", or why it
    // never runs; empty for a completed or unreadable row.
    static QString nextRunText(const tasks::TaskRow &row, const QDateTime &now);
    // When a completed row's run happened, and its tries when there were more than one:
    // "2010-07-04 10:36（尝试 3 次）"; empty when the journal does not tell.
    static QString runText(const tasks::TaskRow &row);
    const tasks::TaskRow &taskRow(int row) const;
    int count() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const tasks::TaskList *m_list = nullptr;
    Rows m_rows = Rows::Pending;
    const tasks::Clock *m_clock = nullptr;
    std::vector<tasks::TaskRow> m_snapshot;
};
