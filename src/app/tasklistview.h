#pragma once

class QAbstractItemModel;
class QModelIndex;
class QTreeView;
class QWidget;

namespace tasks {
struct TaskRow;
}

// A report-style view of a task list as all three lists show one: six columns of fixed
// widths, single selection. A click on a column's header sorts the rows by it (a third
// click gives back the order of the file); the lines in the files keep their order. A
// row added to the list scrolls into view.
QTreeView *makeTaskListView(const char *objectName, QAbstractItemModel *model,
                            QWidget *parent = nullptr);

// The task row behind `index` of a view that makeTaskListView() made, in whatever order
// the view shows its rows; null for an invalid index.
const tasks::TaskRow *taskRowOf(const QTreeView *view, const QModelIndex &index);
