#include "listoperations.h"

#include "forms/taskeditordialog.h"
#include "tasklistmodel.h"
#include "tasks/taskbook.h"

#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTreeView>

using forms::TaskEditorDialog;

ListOperations::ListOperations(tasks::TaskBook *book, TaskEditorDialog *editor, QTabWidget *pages,
                               QTreeView *pendingView, QTreeView *completedView, QWidget *window)
    : QObject(window)
    , m_book(book)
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
    const auto *model = static_cast<const TaskListModel *>(view->model());
    const tasks::TaskRow &row = model->taskRow(index.row());
    if (!row.entry) {
        QMessageBox::warning(m_window, m_window->windowTitle(),
                             QStringLiteral("这一行无法识别，不能打开。"));
        return;
    }
    m_editor->setMode(mode, row.key);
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
    const auto *model = static_cast<const TaskListModel *>(view->model());
    const quint64 key = model->taskRow(selected.first().row()).key;
    QString error;
    const bool saved = view == m_pendingView ? m_book->removePendingRow(key, &error)
                                             : m_book->removeCompletedRow(key, &error);
    reportSaveFailure(saved, error);
}

void ListOperations::reportSaveFailure(bool saved, const QString &error)
{
    if (!saved)
        QMessageBox::critical(m_window, m_window->windowTitle(),
                              QStringLiteral("删除已经生效，但没有保存到文件：\n") + error);
}

void ListOperations::clearCompletedTasks()
{
    // "No" is the default: the detail files go at once and cannot come back.
    if (QMessageBox::question(
            m_window, m_window->windowTitle(), QStringLiteral("确认清空已经完成任务列表吗?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    QString error;
    reportSaveFailure(m_book->clearCompleted(&error), error);
}
