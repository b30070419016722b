#include "tasklistview.h"

#include "tasklistmodel.h"

#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTreeView>

QTreeView *makeTaskListView(const char *objectName, QAbstractItemModel *model, QWidget *parent)
{
    auto *view = new QTreeView(parent);
    view->setObjectName(QString::fromLatin1(objectName));
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Sorting lives in the view only: the task book's lists stay in file order.
    auto *sorted = new QSortFilterProxyModel(view);
    sorted->setSourceModel(model);
    sorted->setSortRole(TaskListModel::SortRole);
    sorted->setSortLocaleAware(true);
    sorted->setDynamicSortFilter(true);
    view->setModel(sorted);
    view->header()->setSortIndicatorClearable(true);
    view->setSortingEnabled(true);
    view->header()->setSortIndicator(-1, Qt::AscendingOrder);
    sorted->sort(-1);

    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(false);
    // The subject and the stored pattern give up some width so that the next run shows
    // without scrolling in the window's first size.
    const int widths[] = {160, 80, 60, 60, 170, 150};
    for (int column = 0; column < TaskListModel::ColumnCount; ++column)
        view->setColumnWidth(column, widths[column]);
    QObject::connect(sorted, &QAbstractItemModel::rowsInserted, view,
                     [view, sorted](const QModelIndex &parentIndex, int, int last) {
                         view->scrollTo(sorted->index(last, 0, parentIndex));
                     });
    return view;
}

const tasks::TaskRow *taskRowOf(const QTreeView *view, const QModelIndex &index)
{
    const auto *sorted = qobject_cast<const QSortFilterProxyModel *>(view->model());
    if (!sorted || !index.isValid() || index.model() != sorted)
        return nullptr;
    const QModelIndex source = sorted->mapToSource(index);
    const auto *model = qobject_cast<const TaskListModel *>(sorted->sourceModel());
    if (!model || !source.isValid() || source.row() >= model->count())
        return nullptr;
    return &model->taskRow(source.row());
}
