#include "tasklist.h"

namespace tasks {

namespace {

const QString kSpace = QStringLiteral(" ");

} // namespace

TaskList::TaskList(QObject *parent)
    : QAbstractTableModel(parent)
{}

TaskList::Row TaskList::makeRow(const QString &line, TaskStatus status)
{
    Row row{line, ParseTaskLine(line), status};
    if (!row.entry)
        row.status = TaskStatus::Unreadable;
    return row;
}

QString TaskList::line(int row) const
{
    return m_rows.at(static_cast<size_t>(row)).line;
}

TaskStatus TaskList::status(int row) const
{
    return m_rows.at(static_cast<size_t>(row)).status;
}

const std::optional<TaskEntry> &TaskList::entry(int row) const
{
    return m_rows.at(static_cast<size_t>(row)).entry;
}

QStringList TaskList::lines() const
{
    QStringList out;
    out.reserve(count());
    for (const Row &row : m_rows)
        out.append(row.line);
    return out;
}

int TaskList::setLines(const QStringList &lines, TaskStatus status)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(static_cast<size_t>(lines.size()));
    int unreadable = 0;
    for (const QString &text : lines) {
        m_rows.push_back(makeRow(text, status));
        if (m_rows.back().status == TaskStatus::Unreadable)
            ++unreadable;
    }
    endResetModel();
    return unreadable;
}

void TaskList::append(const QString &line, TaskStatus status)
{
    insert(count(), line, status);
}

void TaskList::insert(int row, const QString &line, TaskStatus status)
{
    Q_ASSERT(row >= 0 && row <= count());
    beginInsertRows({}, row, row);
    m_rows.insert(m_rows.begin() + row, makeRow(line, status));
    endInsertRows();
}

void TaskList::replace(int row, const QString &line, TaskStatus status)
{
    m_rows.at(static_cast<size_t>(row)) = makeRow(line, status);
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void TaskList::setStatus(int row, TaskStatus status)
{
    Row &r = m_rows.at(static_cast<size_t>(row));
    // An unreadable line never runs, so nothing may give it a runnable status.
    if (r.status == TaskStatus::Unreadable || r.status == status)
        return;
    r.status = status;
    Q_EMIT dataChanged(index(row, StatusColumn), index(row, StatusColumn));
}

void TaskList::remove(int row)
{
    Q_ASSERT(row >= 0 && row < count());
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void TaskList::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int TaskList::rowOfNumber(int number) const
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].entry && m_rows[i].entry->number == number)
            return static_cast<int>(i);
    }
    return -1;
}

int TaskList::unreadableCount() const
{
    int n = 0;
    for (const Row &row : m_rows) {
        if (row.status == TaskStatus::Unreadable)
            ++n;
    }
    return n;
}

int TaskList::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, which a tree view asks about.
    return parent.isValid() ? 0 : count();
}

int TaskList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TaskList::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= count())
        return {};
    const Row &row = m_rows[static_cast<size_t>(index.row())];
    if (!row.entry) {
        switch (index.column()) {
        case SubjectColumn:
            return row.line;
        case StatusColumn:
            return taskStatusText(row.status);
        default:
            return QString();
        }
    }
    const TaskEntry &e = *row.entry;
    switch (index.column()) {
    case SubjectColumn:
        return e.subject;
    case StatusColumn:
        return taskStatusText(row.status);
    case FrequencyColumn:
        return e.frequency;
    case ActionColumn:
        return e.action;
    case NextTimeColumn:
        return e.date + kSpace + e.weekday + kSpace + e.time;
    default:
        return {};
    }
}

QVariant TaskList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case SubjectColumn:
        return QStringLiteral("定时主题");
    case StatusColumn:
        return QStringLiteral("定时状态");
    case FrequencyColumn:
        return QStringLiteral("频率");
    case ActionColumn:
        return QStringLiteral("动作");
    case NextTimeColumn:
        return QStringLiteral(" 下次时间");
    default:
        return {};
    }
}

} // namespace tasks
