#pragma once

class QAbstractItemModel;
class QTreeView;
class QWidget;

// A report-style view of a task list as all three lists show one: five columns of fixed
// widths, single selection, never sorted. A row added to the list scrolls into view.
QTreeView *makeTaskListView(const char *objectName, QAbstractItemModel *model,
                            QWidget *parent = nullptr);
