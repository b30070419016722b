/*
 * Holds the rows of a task list and announces its changes. Lines become rows through makeRow(),
 * which parses them and hands out keys. Inserting, removing and resetting emit one signal before
 * the vector changes and one after it, so count() differs between the two; changes within a row
 * emit only rowChanged(), afterwards. Row indexes shift with insertions and removals, so whoever
 * must find a row again later should hold its key.
 */
#include "tasklist.h"

namespace tasks {

TaskList::TaskList(QObject *parent)
    : QObject(parent)
{}

TaskRow TaskList::makeRow(const QString &line, TaskStatus status)
{
    // The values follow the order of TaskRow's members, and `tries` keeps its default of 0. Keys
    // start at 1, so 0 never belongs to a row made here.
    TaskRow row{m_nextKey++, line, ParseTaskLine(line), status, {}, {}, {}, {}};
    if (row.entry)
        row.schedule = Schedule::of(*row.entry);
    else
        row.status = TaskStatus::Unreadable;
    return row;
}

QStringList TaskList::lines() const
{
    QStringList out;
    out.reserve(count());
    for (const TaskRow &row : m_rows)
        out.append(row.line);
    return out;
}

int TaskList::setLines(const QStringList &lines, TaskStatus status)
{
    Q_EMIT aboutToBeReset();
    // The key counter is not reset: the same lines loaded again get new keys, and a key held from
    // before finds nothing instead of a wrong row.
    m_rows.clear();
    m_rows.reserve(static_cast<size_t>(lines.size()));
    int unreadable = 0;
    for (const QString &text : lines) {
        m_rows.push_back(makeRow(text, status));
        if (m_rows.back().status == TaskStatus::Unreadable)
            ++unreadable;
    }
    Q_EMIT wasReset();
    return unreadable;
}

void TaskList::append(const QString &line, TaskStatus status)
{
    const int row = count();
    Q_EMIT rowAboutToBeInserted(row);
    m_rows.push_back(makeRow(line, status));
    Q_EMIT rowInserted(row);
}

void TaskList::insert(int row, const QString &line, TaskStatus status)
{
    Q_ASSERT(row >= 0 && row <= count());
    Q_EMIT rowAboutToBeInserted(row);
    // With `row` equal to count() this adds at the end.
    m_rows.insert(m_rows.begin() + row, makeRow(line, status));
    Q_EMIT rowInserted(row);
}

void TaskList::replace(int row, const QString &line, TaskStatus status)
{
    TaskRow &r = m_rows.at(static_cast<size_t>(row));
    const quint64 key = r.key;
    // The status comes from the new line, so this is how an unreadable row can become readable
    // again. makeRow() uses up a key that is then dropped; the gap does no harm, as keys need only
    // be unique.
    r = makeRow(line, status);
    r.key = key; // the same row, with new content and no outcome of an earlier run
    Q_EMIT rowChanged(row);
}

void TaskList::setStatus(int row, TaskStatus status)
{
    TaskRow &r = m_rows.at(static_cast<size_t>(row));
    // An unchanged status emits nothing, which spares views a needless update.
    if (r.status == TaskStatus::Unreadable || r.status == status)
        return;
    r.status = status;
    Q_EMIT rowChanged(row);
}

void TaskList::setOutcome(int row, TaskStatus status, const QString &note, const QDateTime &retryAt)
{
    TaskRow &r = m_rows.at(static_cast<size_t>(row));
    if (r.status == TaskStatus::Unreadable)
        return;
    r.status = status;
    // Both are overwritten each time: an empty note or an invalid time clears what an earlier run
    // left.
    r.note = note;
    r.retryAt = retryAt;
    Q_EMIT rowChanged(row);
}

void TaskList::setRunTime(int row, const QDateTime &ranAt, int tries)
{
    TaskRow &r = m_rows.at(static_cast<size_t>(row));
    // Leaves the status alone, so unreadable rows need no exception here.
    r.ranAt = ranAt;
    r.tries = tries;
    Q_EMIT rowChanged(row);
}

void TaskList::remove(int row)
{
    Q_ASSERT(row >= 0 && row < count());
    Q_EMIT rowAboutToBeRemoved(row);
    m_rows.erase(m_rows.begin() + row);
    Q_EMIT rowRemoved(row);
}

void TaskList::clear()
{
    Q_EMIT aboutToBeReset();
    m_rows.clear();
    Q_EMIT wasReset();
}

int TaskList::rowOfNumber(int number) const
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].entry && m_rows[i].entry->number == number)
            return static_cast<int>(i);
    }
    return -1;
}

int TaskList::rowOfKey(quint64 key) const
{
    // A plain scan, because insert() can put a newer key above older ones and the keys are then
    // not in order.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].key == key)
            return static_cast<int>(i);
    }
    return -1;
}

int TaskList::unreadableCount() const
{
    // Counted afresh on each call, so it follows later edits, unlike the number setLines()
    // returned.
    int n = 0;
    for (const TaskRow &row : m_rows) {
        if (row.status == TaskStatus::Unreadable)
            ++n;
    }
    return n;
}

} // namespace tasks
