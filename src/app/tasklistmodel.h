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
//
// It sorts itself: sort() orders its rows by a column (sort(-1) gives back the file's
// order) and keeps them in that order as the list changes, while the list itself stays in
// file order. A sorting proxy in front of a list of ten thousand rows made every change cost
// a pass over all of them through the proxy's mapping, once per run in a burst.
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
    // The row of the list (or snapshot), by its place in the list.
    const tasks::TaskRow &taskRow(int row) const;
    int count() const;
    // The row the model shows at `row`, in the order it is sorted in.
    const tasks::TaskRow &shownRow(int row) const { return taskRow(rowOfView(row)); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    bool isSorted() const { return m_sortColumn >= 0; }
    int rowOfView(int view) const { return m_order.empty() ? view : m_order[size_t(view)]; }
    int viewOfRow(int row) const;
    QVariant rowData(const tasks::TaskRow &row, int column, int role) const;
    QVariant sortKey(int row) const;
    // Whether list row `a` comes before list row `b` in the order sorted by.
    bool before(const QVariant &a, int rowA, const QVariant &b, int rowB) const;
    std::vector<int> sortedRows() const;
    // Sorts anew, telling views and moving persistent indexes with their rows.
    void reorder();
    void listInserted(int row);
    void listAboutToRemove(int row);
    void listRemoved(int row);
    void listChanged(int row);

    const tasks::TaskList *m_list = nullptr;
    Rows m_rows = Rows::Pending;
    const tasks::Clock *m_clock = nullptr;
    std::vector<tasks::TaskRow> m_snapshot;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    // While sorted: the list's row shown at each place; empty in the file's order.
    std::vector<int> m_order;
};
