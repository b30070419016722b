#pragma once

#include "taskentry.h"
#include "taskstatus.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <optional>
#include <vector>

namespace tasks {

// One of the two task lists. Row i holds line i of its file together with its in-memory
// status, so "row i is line i" is a property of this one container. The list views show
// it directly through the model interface; nothing sorts it.
//
// Columns: subject, status, frequency, action, and date + " " + weekday + " " + time.
// A line that does not parse shows its raw text as the subject and "无法识别" as status.
class TaskList : public QAbstractTableModel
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

    explicit TaskList(QObject *parent = nullptr);

    int count() const { return static_cast<int>(m_rows.size()); }
    QString line(int row) const;
    TaskStatus status(int row) const;
    // The parsed fields, or nullopt for an unreadable line.
    const std::optional<TaskEntry> &entry(int row) const;
    QStringList lines() const;

    // Replaces the whole content: each line gets `status`, or Unreadable when it does
    // not parse. Returns the number of unreadable lines.
    int setLines(const QStringList &lines, TaskStatus status);
    void append(const QString &line, TaskStatus status);
    void insert(int row, const QString &line, TaskStatus status);
    void replace(int row, const QString &line, TaskStatus status);
    // An unreadable row keeps its status: it must never become runnable.
    void setStatus(int row, TaskStatus status);
    void remove(int row);
    void clear();

    // The first row whose parsed number is `number`, or -1.
    int rowOfNumber(int number) const;
    int unreadableCount() const;

    // QAbstractTableModel
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        QString line;
        std::optional<TaskEntry> entry;
        TaskStatus status;
    };
    static Row makeRow(const QString &line, TaskStatus status);

    std::vector<Row> m_rows;
};

} // namespace tasks
