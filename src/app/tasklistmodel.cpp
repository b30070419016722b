#include "tasklistmodel.h"

#include "forms/plaintext.h"
#include "tasks/clock.h"
#include "tasks/schedule.h"

#include <limits>

using tasks::TaskList;
using tasks::TaskRow;

namespace {
QString statusText(const TaskRow &row);
}

TaskListModel::TaskListModel(const TaskList *list, QObject *parent)
    : TaskListModel(list, Rows::Pending, parent)
{}

TaskListModel::TaskListModel(const TaskList *list, Rows rows, QObject *parent)
    : QAbstractTableModel(parent)
    , m_list(list)
    , m_rows(rows)
{
    connect(list, &TaskList::rowAboutToBeInserted, this,
            [this](int row) { beginInsertRows({}, row, row); });
    connect(list, &TaskList::rowInserted, this, [this] { endInsertRows(); });
    connect(list, &TaskList::rowAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows({}, row, row); });
    connect(list, &TaskList::rowRemoved, this, [this] { endRemoveRows(); });
    connect(list, &TaskList::rowChanged, this,
            [this](int row) { Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1)); });
    connect(list, &TaskList::aboutToBeReset, this, [this] { beginResetModel(); });
    connect(list, &TaskList::wasReset, this, [this] { endResetModel(); });
}

TaskListModel::TaskListModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

void TaskListModel::setSnapshot(std::vector<TaskRow> rows)
{
    Q_ASSERT(!m_list);
    beginResetModel();
    m_snapshot = std::move(rows);
    endResetModel();
}

void TaskListModel::setClock(const tasks::Clock *clock)
{
    m_clock = clock;
    refreshNextRuns();
}

void TaskListModel::refreshNextRuns()
{
    if (count() > 0)
        Q_EMIT dataChanged(index(0, NextRunColumn), index(count() - 1, NextRunColumn));
}

namespace {

// The moment the next run is counted from: a row that may still run in the current minute
// has it to come; one that has run today is past it.
QDateTime countFrom(const TaskRow &row, const QDateTime &now)
{
    if (row.status == tasks::TaskStatus::HasRun)
        return now;
    return QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())).addSecs(-1);
}

std::optional<QDateTime> nextRun(const TaskRow &row, const QDateTime &now)
{
    if (!row.entry || row.status == tasks::TaskStatus::Completed ||
        row.status == tasks::TaskStatus::Uncertain)
        return std::nullopt;
    // A failed mail's next run is its next try.
    if (row.status == tasks::TaskStatus::Failed)
        return row.retryAt.isValid() ? std::optional<QDateTime>(row.retryAt) : std::nullopt;
    return row.schedule.nextRunAfter(countFrom(row, now));
}

} // namespace

QString TaskListModel::nextRunText(const TaskRow &row, const QDateTime &now)
{
    if (!row.entry || row.status == tasks::TaskStatus::Completed ||
        row.status == tasks::TaskStatus::Unreadable)
        return {};
    const tasks::Schedule &schedule = row.schedule;
    if (row.status == tasks::TaskStatus::Uncertain)
        return QStringLiteral("可能已经发送，请确认");
    if (row.status == tasks::TaskStatus::Failed && !row.retryAt.isValid())
        return QStringLiteral("发送失败，可重新发送");
    if (!schedule.timeOfDay())
        return QStringLiteral("时间无效，不会执行");
    if (const std::optional<QDateTime> next = nextRun(row, now)) {
        return next->toString(QStringLiteral("yyyy-MM-dd ")) + tasks::WeekdayName(next->date()) +
               next->toString(QStringLiteral(" HH:mm"));
    }
    if (schedule.frequency() == tasks::Frequency::Once)
        return QStringLiteral("时间已过，不会再执行");
    return QStringLiteral("日期无效，不会执行");
}

QString TaskListModel::runText(const TaskRow &row)
{
    QString text;
    if (row.ranAt.isValid())
        text = row.ranAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (row.tries > 1)
        text += QStringLiteral("（尝试 %1 次）").arg(row.tries);
    return text;
}

const TaskRow &TaskListModel::taskRow(int row) const
{
    return m_list ? m_list->row(row) : m_snapshot.at(static_cast<size_t>(row));
}

int TaskListModel::count() const
{
    return m_list ? m_list->count() : static_cast<int>(m_snapshot.size());
}

int TaskListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, which a tree view asks about.
    return parent.isValid() ? 0 : count();
}

int TaskListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

QString ranAtText(const TaskRow &row)
{
    return QStringLiteral("执行于 %1")
        .arg(row.ranAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

// A failed mail that is tried again says when. When a completed run happened has a column
// of its own, so that the status stays short enough to be read whole.
QString statusText(const TaskRow &row)
{
    QString text = tasks::taskStatusText(row.status);
    if (row.status == tasks::TaskStatus::Failed && row.retryAt.isValid())
        text += QStringLiteral("，%1 重试").arg(row.retryAt.toString(QStringLiteral("HH:mm")));
    return text;
}

// The reason a mail failed or the server's answer to one that went, under when it ran and
// how many tries it took.
QString statusToolTip(const TaskRow &row)
{
    QStringList parts;
    if (row.ranAt.isValid())
        parts << ranAtText(row);
    if (row.tries > 1)
        parts << QStringLiteral("共尝试 %1 次").arg(row.tries);
    if (!row.note.isEmpty())
        parts << row.note;
    return parts.join(u'\n');
}

} // namespace

QVariant TaskListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const TaskRow &row = taskRow(index.row());
    if (role == Qt::ToolTipRole) {
        const bool tells = index.column() == StatusColumn ||
                           (index.column() == NextRunColumn && m_rows == Rows::Completed);
        const QString tip = tells ? statusToolTip(row) : QString();
        return tip.isEmpty() ? QVariant() : QVariant(forms::plainToolTip(tip));
    }
    if (role != Qt::DisplayRole && role != SortRole)
        return {};
    if (index.column() == NextRunColumn && m_rows == Rows::Completed) {
        if (role == SortRole)
            return row.ranAt.isValid() ? row.ranAt.toMSecsSinceEpoch()
                                       : std::numeric_limits<qint64>::min();
        return runText(row);
    }
    if (index.column() == NextRunColumn) {
        if (!m_clock)
            return role == SortRole ? QVariant(std::numeric_limits<qint64>::max()) : QString();
        const QDateTime now = m_clock->now();
        if (role == SortRole) {
            const std::optional<QDateTime> next = nextRun(row, now);
            return next ? next->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
        }
        return nextRunText(row, now);
    }
    if (!row.entry) {
        switch (index.column()) {
        case SubjectColumn:
            return forms::withVisibleBidiControls(row.line);
        case StatusColumn:
            return statusText(row);
        default:
            return QString();
        }
    }
    const tasks::TaskEntry &e = *row.entry;
    const QChar space = u' ';
    switch (index.column()) {
    case SubjectColumn:
        return forms::withVisibleBidiControls(e.subject);
    case StatusColumn:
        return statusText(row);
    case FrequencyColumn:
        return e.frequency;
    case ActionColumn:
        return e.action;
    case NextTimeColumn:
        return e.date + space + e.weekday + space + e.time;
    default:
        return {};
    }
}

QVariant TaskListModel::headerData(int section, Qt::Orientation orientation, int role) const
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
    case NextRunColumn:
        return m_rows == Rows::Completed ? QStringLiteral("执行时间") : QStringLiteral("下次执行");
    default:
        return {};
    }
}
