#pragma once

#include "tasks/tasklist.h"

#include <QAbstractTableModel>

#include <vector>

// A task list as the three list views show it: the subject as the caption, then status,
// frequency, action and the stored date, weekday and time. A line that does not parse
// shows its raw text as the subject and "无法识别" as status.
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
        ColumnCount
    };

    // Follows `list`, which must outlive the model.
    explicit TaskListModel(const tasks::TaskList *list, QObject *parent = nullptr);
    // Holds the rows given to setSnapshot().
    explicit TaskListModel(QObject *parent = nullptr);

    void setSnapshot(std::vector<tasks::TaskRow> rows);
    const tasks::TaskRow &taskRow(int row) const;
    int count() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const tasks::TaskList *m_list = nullptr;
    std::vector<tasks::TaskRow> m_snapshot;
};
