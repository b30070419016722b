#include "tasklistview.h"

#include <QHeaderView>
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
    view->setSortingEnabled(false);
    view->setModel(model);
    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(false);
    const int widths[] = {240, 80, 60, 60, 200};
    for (int column = 0; column < 5; ++column)
        view->setColumnWidth(column, widths[column]);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, view,
                     [view, model](const QModelIndex &parentIndex, int, int last) {
                         view->scrollTo(model->index(last, 0, parentIndex));
                     });
    return view;
}
