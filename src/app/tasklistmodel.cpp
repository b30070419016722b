/*
 * Shows tasks as a table, either from a live TaskList, whose signals are passed on as model
 * changes, or from a snapshot handed over whole. Two row numbers are in play: the list row, which
 * is the place in the source, and the view row, which is the place on screen. When sorted, m_order
 * holds the list row for each view row; when unsorted it is empty and the two are equal. data()
 * turns a view row into a task and rowData() makes its text, tooltip or sort key, so sorting and
 * display share the same code.
 */
#include "tasklistmodel.h"

#include "forms/plaintext.h"
#include "tasks/clock.h"
#include "tasks/schedule.h"

#include <QString>

#include <algorithm>
#include <limits>
#include <numeric>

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
    // Sorted, a new row's place is known only once it is in the list.
    connect(list, &TaskList::rowAboutToBeInserted, this, [this](int row) {
        if (!isSorted())
            beginInsertRows({}, row, row);
    });
    connect(list, &TaskList::rowInserted, this, &TaskListModel::listInserted);
    connect(list, &TaskList::rowAboutToBeRemoved, this, &TaskListModel::listAboutToRemove);
    connect(list, &TaskList::rowRemoved, this, &TaskListModel::listRemoved);
    connect(list, &TaskList::rowChanged, this, &TaskListModel::listChanged);
    connect(list, &TaskList::aboutToBeReset, this, [this] { beginResetModel(); });
    connect(list, &TaskList::wasReset, this, [this] {
        // The old order may name list rows that no longer exist, so it is rebuilt after the list
        // has its new content and before views are told to read again.
        m_order = sortedRows();
        endResetModel();
    });
}

TaskListModel::TaskListModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

void TaskListModel::setSnapshot(std::vector<TaskRow> rows)
{
    Q_ASSERT(!m_list);
    beginResetModel();
    m_snapshot = std::move(rows);
    m_order = sortedRows();
    endResetModel();
}

void TaskListModel::sort(int column, Qt::SortOrder order)
{
    // A column out of range becomes -1, which means the source's own order. The direction has no
    // effect then, so a second call with such a column returns early.
    column = column >= 0 && column < ColumnCount ? column : -1;
    if (column == m_sortColumn && (column < 0 || order == m_sortOrder))
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    reorder();
}

QVariant TaskListModel::sortKey(int row) const
{
    return rowData(taskRow(row), m_sortColumn, SortRole);
}

// Compares as numbers only when both keys are LongLong, so 9 comes before 10; as text it would
// not. The tie-break on the list row comes after the direction is applied, so two different rows
// never count as equal and a row has exactly one right place, which listInserted() and
// listChanged() rely on.
bool TaskListModel::before(const QVariant &a, int rowA, const QVariant &b, int rowB) const
{
    int order = 0;
    if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong) {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        order = x < y ? -1 : (x > y ? 1 : 0);
    } else {
        order = QString::localeAwareCompare(a.toString(), b.toString());
    }
    if (m_sortOrder == Qt::DescendingOrder)
        order = -order;
    // Equal keys keep the file's order, whichever way the column sorts.
    return order < 0 || (order == 0 && rowA < rowB);
}

// Works out one key per row up front, since a next-run key means a schedule calculation and
// sorting compares a row many times. Ascending keys 30, 10, 20 give {1, 2, 0}: view row 0 shows
// list row 1.
std::vector<int> TaskListModel::sortedRows() const
{
    if (!isSorted())
        return {};
    std::vector<int> rows(static_cast<size_t>(count()));
    std::iota(rows.begin(), rows.end(), 0);
    std::vector<QVariant> keys;
    keys.reserve(rows.size());
    for (const int row : rows)
        keys.push_back(sortKey(row));
    std::sort(rows.begin(), rows.end(),
              [&](int a, int b) { return before(keys[size_t(a)], a, keys[size_t(b)], b); });
    return rows;
}

// The reverse of m_order, found by a linear search: with {1, 2, 0}, list row 0 is at view row 2.
// Gives -1 for a row that has no place yet.
int TaskListModel::viewOfRow(int row) const
{
    if (m_order.empty())
        return row;
    const auto found = std::find(m_order.cbegin(), m_order.cend(), row);
    return found == m_order.cend() ? -1 : int(found - m_order.cbegin());
}

void TaskListModel::reorder()
{
    // Views may create persistent indexes in answer to this signal, so the list of them is read
    // only after it.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Each index's row by the order it was made in (still in m_order, whatever sort() set).
    const QModelIndexList kept = persistentIndexList();
    std::vector<int> keptRows;
    keptRows.reserve(size_t(kept.size()));
    for (const QModelIndex &index : kept)
        keptRows.push_back(rowOfView(index.row()));
    m_order = sortedRows();
    // Inverts the new order to find where each task went. If {0, 1, 2} becomes {1, 2, 0}, an index
    // at view row 0 stood for list row 0 and moves to view row 2, so selections stay with their
    // tasks.
    std::vector<int> viewOf(static_cast<size_t>(count()));
    for (size_t view = 0; view < viewOf.size(); ++view)
        viewOf[size_t(rowOfView(int(view)))] = int(view);
    QModelIndexList moved;
    moved.reserve(kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i)
        moved << index(viewOf[size_t(keptRows[size_t(i)])], kept[i].column());
    changePersistentIndexList(kept, moved);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TaskListModel::listInserted(int row)
{
    if (!isSorted()) {
        endInsertRows();
        return;
    }
    // The list already holds the new row, so later rows have moved up by one. With m_order {1, 0}
    // and an insertion at 1, the order becomes {2, 0} before row 1 is placed. Reading sort keys
    // before this shift would fetch the wrong tasks.
    for (int &shown : m_order) {
        if (shown >= row)
            ++shown;
    }
    const QVariant key = sortKey(row);
    const auto place = std::lower_bound(m_order.cbegin(), m_order.cend(), row, [&](int shown, int) {
        return before(sortKey(shown), shown, key, row);
    });
    const int view = int(place - m_order.cbegin());
    beginInsertRows({}, view, view);
    m_order.insert(m_order.begin() + view, row);
    endInsertRows();
}

void TaskListModel::listAboutToRemove(int row)
{
    const int view = viewOfRow(row);
    // The view row is announced and dropped while the list still has the task. The other numbers
    // are closed up in listRemoved(): taking list row 1 out of {2, 1, 0} leaves {2, 0} here and
    // {1, 0} there.
    beginRemoveRows({}, view, view);
    if (isSorted())
        m_order.erase(m_order.begin() + view);
}

void TaskListModel::listRemoved(int row)
{
    for (int &shown : m_order) {
        if (shown > row)
            --shown;
    }
    endRemoveRows();
}

void TaskListModel::listChanged(int row)
{
    const int view = viewOfRow(row);
    Q_EMIT dataChanged(index(view, 0), index(view, ColumnCount - 1));
    if (!isSorted())
        return;
    // A changed key may have moved the row out of its place.
    const QVariant key = sortKey(row);
    // The other rows are taken to be in order, so comparing with the two neighbours is enough, and
    // the full sort runs only when the row is out of place.
    const bool afterPrevious = view == 0 || before(sortKey(m_order[size_t(view - 1)]),
                                                   m_order[size_t(view - 1)], key, row);
    const bool beforeNext =
        view + 1 >= int(m_order.size()) ||
        before(key, row, sortKey(m_order[size_t(view + 1)]), m_order[size_t(view + 1)]);
    if (!afterPrevious || !beforeNext)
        reorder();
}

void TaskListModel::setClock(const tasks::Clock *clock)
{
    m_clock = clock;
    refreshNextRuns();
}

void TaskListModel::refreshNextRuns()
{
    // Next runs depend on the clock and not only on the tasks, so the column can go stale without
    // a signal from the list. An empty table has no last row to name.
    if (count() > 0)
        Q_EMIT dataChanged(index(0, NextRunColumn), index(count() - 1, NextRunColumn));
    if (m_sortColumn == NextRunColumn)
        reorder();
}

namespace {

// The moment the next run is counted from: a row that may still run in the current minute
// has it to come; one that has run today is past it.
QDateTime countFrom(const TaskRow &row, const QDateTime &now)
{
    if (row.status == tasks::TaskStatus::HasRun)
        return now;
    // At 09:30:45 this gives 09:29:59, so a task due at 09:30 still shows today. With HasRun the
    // count starts at 09:30:45 and that time is past.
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
    // This and the failed case come before the schedule is looked at: nextRun() gives nothing for
    // either, and the texts at the end would wrongly blame the date or time.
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
    // A flat list: rows have no children, which a tree view asks about. Sorted, a row new
    // to the list counts once it has its place.
    if (parent.isValid())
        return 0;
    return isSorted() ? int(m_order.size()) : count();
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
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    return rowData(shownRow(index.row()), index.column(), role);
}

QVariant TaskListModel::rowData(const TaskRow &row, int column, int role) const
{
    if (role == Qt::ToolTipRole) {
        const bool tells =
            column == StatusColumn || (column == NextRunColumn && m_rows == Rows::Completed);
        const QString tip = tells ? statusToolTip(row) : QString();
        return tip.isEmpty() ? QVariant() : QVariant(forms::plainToolTip(tip));
    }
    if (role != Qt::DisplayRole && role != SortRole)
        return {};
    if (column == NextRunColumn && m_rows == Rows::Completed) {
        // A completed task without a run time gets the smallest number, so it sorts first when
        // ascending. It must stay a qint64, or before() would compare as text.
        if (role == SortRole)
            return row.ranAt.isValid() ? row.ranAt.toMSecsSinceEpoch()
                                       : std::numeric_limits<qint64>::min();
        return runText(row);
    }
    if (column == NextRunColumn) {
        if (!m_clock)
            return role == SortRole ? QVariant(std::numeric_limits<qint64>::max()) : QString();
        const QDateTime now = m_clock->now();
        if (role == SortRole) {
            const std::optional<QDateTime> next = nextRun(row, now);
            // Tasks with no next run get the largest number and so come after the others when
            // ascending, first when descending.
            return next ? next->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
        }
        return nextRunText(row, now);
    }
    // Handled after the next-run column, which copes with a missing entry itself. From here on the
    // entry may be dereferenced.
    if (!row.entry) {
        switch (column) {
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
    switch (column) {
    case SubjectColumn:
        return forms::withVisibleBidiControls(e.subject);
    case StatusColumn:
        return statusText(row);
    case FrequencyColumn:
        return e.frequency;
    case ActionColumn:
        return e.action;
    case NextTimeColumn:
        // These are the entry's stored texts joined as they are; the computed time is in
        // NextRunColumn.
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
