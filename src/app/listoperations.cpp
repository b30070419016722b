#include "listoperations.h"

#include "forms/plaintext.h"
#include "forms/taskeditordialog.h"
#include "tasklistview.h"
#include "tasks/taskbook.h"

#include <QItemSelectionModel>
#include <QMessageBox>
#include <QShortcut>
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

    // The keyboard does what the mouse does: Enter opens the selected row, Delete deletes
    // it as the toolbar button does.
    const std::pair<QTreeView *, int> views[] = {
        {pendingView, TaskEditorDialog::EditPendingTask},
        {completedView, TaskEditorDialog::ReAddCompletedTask}};
    for (const auto &[view, mode] : views) {
        for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
            auto *open = new QShortcut(QKeySequence(key), view, nullptr, nullptr,
                                       Qt::WidgetWithChildrenShortcut);
            connect(open, &QShortcut::activated, this, [this, view, mode] {
                openTask(mode, view, view->selectionModel()->selectedRows().value(0));
            });
        }
        auto *remove = new QShortcut(QKeySequence::Delete, view, nullptr, nullptr,
                                     Qt::WidgetWithChildrenShortcut);
        connect(remove, &QShortcut::activated, this, &ListOperations::deleteSelectedTask);
    }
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
    const tasks::TaskRow *row = taskRowOf(view, index);
    if (!row)
        return;
    if (!row->entry) {
        forms::plainWarning(m_window, m_window->windowTitle(),
                            QStringLiteral("这一行无法识别，不能打开。"));
        return;
    }
    m_editor->setMode(mode, row->key);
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
        forms::plainWarning(m_window, m_window->windowTitle(),
                            QStringLiteral("请先选择要删除的定时任务"));
        return;
    }
    const tasks::TaskRow *row = taskRowOf(view, selected.first());
    if (!row)
        return;
    const quint64 key = row->key;
    QString error;
    const bool saved = view == m_pendingView ? m_book->removePendingRow(key, &error)
                                             : m_book->removeCompletedRow(key, &error);
    reportSaveFailure(saved, error);
}

void ListOperations::reportSaveFailure(bool saved, const QString &error)
{
    if (!saved)
        forms::plainCritical(m_window, m_window->windowTitle(),
                             QStringLiteral("删除已经生效，但没有保存到文件：\n") + error);
}

void ListOperations::clearCompletedTasks()
{
    // "No" is the default: the detail files go at once and cannot come back.
    if (forms::plainQuestion(
            m_window, m_window->windowTitle(), QStringLiteral("确认清空已经完成任务列表吗?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    QString error;
    reportSaveFailure(m_book->clearCompleted(&error), error);
}
