#pragma once

#include <QList>
#include <QObject>

class QAbstractItemModel;
class QModelIndex;
class QTreeView;
class QWidget;

namespace tasks {
struct TaskRow;
}

// A report-style view of a task list as all three lists show one: six columns, single
// selection. A click on a column's header sorts the rows by it (a third click gives back
// the order of the file); the lines in the files keep their order. A row added to the
// list scrolls into view. A list whose rows keep changing (a burst of runs) is repainted at
// most a few times a second, the first change after a quiet spell at once. Its columns are
// sized as TaskListColumns says.
QTreeView *makeTaskListView(const char *objectName, QAbstractItemModel *model,
                            QWidget *parent = nullptr);

// The task row behind `index` of a view that makeTaskListView() made, in whatever order
// the view shows its rows; null for an invalid index.
const tasks::TaskRow *taskRowOf(const QTreeView *view, const QModelIndex &index);

// The column widths of a task list view. The columns after the subject start as wide as
// their longest usual text in the view's font, and the subject takes the rest of the
// view's width, so that every column shows without scrolling also where a large scale
// factor leaves a narrow window. Once the user drags a column's edge, the widths are the
// user's: kept through every change of the list (a search, a clear), and offered by
// userWidthsChanged() to be kept for the next start.
class TaskListColumns : public QObject
{
    Q_OBJECT
public:
    explicit TaskListColumns(QTreeView *view);

    static TaskListColumns *of(const QTreeView *view);

    QList<int> widths() const { return m_widths; }
    // Widths kept from an earlier start; ignored unless there is one for each column.
    // When they are wider than the view in all, the subject gives up the difference as
    // the view first shows.
    void setUserWidths(const QList<int> &widths);
    bool hasUserWidths() const { return m_user; }

Q_SIGNALS:
    void userWidthsChanged(const QList<int> &widths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();
    void fitSubject(bool growing);
    int minimumSubjectWidth() const;

    QTreeView *m_view;
    // Kept apart from the view: its events still come while the view is being destroyed,
    // when the view can no longer be asked for it.
    QWidget *m_viewport;
    QList<int> m_widths;
    bool m_user = false;
    bool m_applying = false;
    bool m_shown = false;
};
