#include "listoperations.h"

#include "forms/taskeditordialog.h"
#include "tasks/taskstore.h"

#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTreeView>

using forms::TaskEditorDialog;

ListOperations::ListOperations(tasks::TaskStore *store, TaskEditorDialog *editor, QTabWidget *pages,
                               QTreeView *pendingView, QTreeView *completedView, QWidget *window)
    : QObject(window)
    , m_store(store)
    , m_editor(editor)
    , m_pages(pages)
    , m_pendingView(pendingView)
    , m_completedView(completedView)
    , m_window(window)
{
    connect(pendingView, &QTreeView::doubleClicked, this, &ListOperations::openPendingTask);
    connect(completedView, &QTreeView::doubleClicked, this, &ListOperations::openCompletedTask);
}

void ListOperations::newTask()
{
    m_editor->setMode(TaskEditorDialog::NewTask);
    m_editor->exec();
}

void ListOperations::openPendingTask(const QModelIndex &index)
{
    openTask(TaskEditorDialog::EditPendingTask, m_pendingView, index);
}

void ListOperations::openCompletedTask(const QModelIndex &index)
{
    openTask(TaskEditorDialog::ReAddCompletedTask, m_completedView, index);
}

void ListOperations::openTask(int mode, QTreeView *view, const QModelIndex &index)
{
    if (!index.isValid() || index.model() != view->model())
        return;
    const tasks::TaskList *list = view == m_pendingView ? m_store->pending() : m_store->completed();
    if (!list->entry(index.row())) {
        QMessageBox::warning(m_window, m_window->windowTitle(),
                             QStringLiteral("这一行无法识别，不能打开。"));
        return;
    }
    m_editor->setMode(mode, index.row());
    m_editor->exec();
}

bool ListOperations::isOnVisibleTab(QTreeView *view) const
{
    const QWidget *page = m_pages->currentWidget();
    return page && (page == view || page->isAncestorOf(view));
}

void ListOperations::deleteSelectedTask()
{
    QTreeView *view = isOnVisibleTab(m_pendingView)     ? m_pendingView
                      : isOnVisibleTab(m_completedView) ? m_completedView
                                                        : nullptr;
    if (!view || view->model()->rowCount() == 0)
        return;
    const QModelIndexList selected = view->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        QMessageBox::warning(m_window, m_window->windowTitle(),
                             QStringLiteral("请先选择要删除的定时任务"));
        return;
    }
    const int row = selected.first().row();
    if (view == m_pendingView)
        m_store->removePendingRow(row);
    else
        m_store->removeCompletedRow(row);
}

void ListOperations::clearCompletedTasks()
{
    // "No" is the default: the detail files go at once and cannot come back.
    if (QMessageBox::question(
            m_window, m_window->windowTitle(), QStringLiteral("确认清空已经完成任务列表吗?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    m_store->clearCompleted();
}
