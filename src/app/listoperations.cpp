/*
 * Carries out what the user asks of the two task lists, by mouse, key or toolbar. Opening goes
 * through openTask() to the one shared editor. Both ways of deleting pick their row with
 * rowToDelete() and end in deleteRow(), which puts the removed row on the m_removed stack that
 * undoDelete() takes from. The task book makes each change and reports separately whether it was
 * saved, so a change can stand in memory while a message says the file was not written.
 */
#include "listoperations.h"

#include "forms/formparts.h"
#include "forms/plaintext.h"
#include "forms/taskeditordialog.h"
#include "tasklistview.h"
#include "tasks/taskbook.h"
#include "tasks/taskentry.h"

#include <QApplication>
#include <QEvent>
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
    // A click or a key in a list is the user choosing a row again.
    for (QTreeView *view : {pendingView, completedView}) {
        // Key presses arrive at the view but mouse presses at its viewport, so both are watched.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }

    // The keyboard does what the mouse does: Enter opens the selected row, Delete deletes
    // it as the toolbar button does.
    const std::pair<QTreeView *, int> views[] = {
        {pendingView, TaskEditorDialog::EditPendingTask},
        {completedView, TaskEditorDialog::ReAddCompletedTask}};
    for (const auto &[view, mode] : views) {
        // Return and the keypad's Enter are different keys to Qt.
        for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
            // Limited to the view and its children: both lists use the same keys, and a wider
            // context would make them ambiguous.
            auto *open = new QShortcut(QKeySequence(key), view, nullptr, nullptr,
                                       Qt::WidgetWithChildrenShortcut);
            connect(open, &QShortcut::activated, this, [this, view, mode] {
                // With nothing selected, value(0) gives an invalid index instead of reading past
                // the end.
                openTask(mode, view, view->selectionModel()->selectedRows().value(0));
            });
        }
        // One key press is easily made by mistake, so the key asks first.
        auto *remove = new QShortcut(QKeySequence::Delete, view, nullptr, nullptr,
                                     Qt::WidgetWithChildrenShortcut);
        connect(remove, &QShortcut::activated, this, &ListOperations::askAndDeleteSelectedTask);
    }
}

void ListOperations::newTask()
{
    // A task being edited keeps what was typed into it.
    if (forms::bringForwardIfOpen(m_editor))
        return;
    m_editor->setMode(TaskEditorDialog::NewTask);
    m_editor->show();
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
    // An unreadable row is reported even while the editor is open; only a readable one brings the
    // open editor forward, and what is in it stays.
    if (!row->entry) {
        forms::plainWarning(m_window, m_window->windowTitle(),
                            QStringLiteral("这一行无法识别，不能打开。"));
        return;
    }
    if (forms::bringForwardIfOpen(m_editor))
        return;
    // The row is handed on by its key, which still names it if the list is reordered meanwhile.
    m_editor->setMode(mode, row->key);
    m_editor->show();
}

bool ListOperations::isOnVisibleTab(QTreeView *view) const
{
    const QWidget *page = m_pages->currentWidget();
    // The view may be the tab's page itself or lie somewhere inside it.
    return page && (page == view || page->isAncestorOf(view));
}

QString subjectForMessage(const tasks::TaskRow &row)
{
    constexpr int kLongest = 40;
    QString subject = row.entry ? row.entry->subject : row.line;
    if (subject.size() > kLongest) {
        // Counted in UTF-16 units: 40 units stay whole, and 41 are cut to 40 plus the ellipsis. If
        // the 40th is the first half of a surrogate pair, the cut falls at 39, so no half
        // character is left.
        subject.truncate(subject.at(kLongest - 1).isHighSurrogate() ? kLongest - 1 : kLongest);
        subject += QStringLiteral("…");
    }
    // After the cut, so that what stands in for a control is not itself cut short.
    return forms::withVisibleBidiControls(subject);
}

// Sets *view in every case, to null on a tab that holds neither list. That case and an empty list
// end silently; only a filled list without a selection brings the warning.
const tasks::TaskRow *ListOperations::rowToDelete(QTreeView **view) const
{
    *view = isOnVisibleTab(m_pendingView)     ? m_pendingView
            : isOnVisibleTab(m_completedView) ? m_completedView
                                              : nullptr;
    if (!*view || (*view)->model()->rowCount() == 0)
        return nullptr;
    const QModelIndexList selected = (*view)->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        forms::plainWarning(m_window, m_window->windowTitle(),
                            QStringLiteral("请先选择要删除的定时任务"));
        return nullptr;
    }
    return taskRowOf(*view, selected.first());
}

void ListOperations::deleteSelectedTask()
{
    QTreeView *view = nullptr;
    const tasks::TaskRow *row = rowToDelete(&view);
    if (!row || isSecondClickOfADeletion(view, *row))
        return;
    deleteRow(view, *row);
    // Started after the deletion, so the time spent saving does not use up the double-click
    // interval.
    m_lastToolbarDeletion.start();
    m_lastDeletionView = view;
    // Read after the deletion: this is the row the view moved to by itself. If row 7 was deleted
    // and row 8 is now selected, 8 is remembered, and a quick second click on it is ignored. 0
    // stands for no row.
    const QModelIndexList selected = view->selectionModel()->selectedRows();
    const tasks::TaskRow *next = selected.isEmpty() ? nullptr : taskRowOf(view, selected.first());
    m_selectedAfterDeletion = next ? next->key : 0;
}

bool ListOperations::eventFilter(QObject *watched, QEvent *event)
{
    // A press in either list makes the selection the user's own, so the next toolbar click deletes
    // at once. The event is only observed and goes on to the list.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
        m_lastToolbarDeletion.invalidate();
    return QObject::eventFilter(watched, event);
}

bool ListOperations::isSecondClickOfADeletion(QTreeView *view, const tasks::TaskRow &row) const
{
    // isValid() comes first because elapsed() means nothing on an invalidated timer. An ignored
    // click does not restart the timer, so clicking on deletes again once the interval has passed.
    return m_lastToolbarDeletion.isValid() && view == m_lastDeletionView &&
           row.key == m_selectedAfterDeletion &&
           m_lastToolbarDeletion.elapsed() < QApplication::doubleClickInterval();
}

void ListOperations::askAndDeleteSelectedTask()
{
    QTreeView *view = nullptr;
    const tasks::TaskRow *row = rowToDelete(&view);
    if (!row)
        return;
    // The list may change while the question is open (a run, say): the answer acts on the
    // row asked about, found again by its key, and only while it still holds that line.
    forms::askPlainQuestion(
        m_window, m_window->windowTitle(),
        QStringLiteral("删除“%1”？").arg(subjectForMessage(*row)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No, this,
        [this, view, key = row->key, line = row->line](QMessageBox::StandardButton answer) {
            if (answer != QMessageBox::Yes)
                return;
            const tasks::TaskList *list =
                view == m_pendingView ? m_book->pending() : m_book->completed();
            if (const int index = list->rowOfKey(key); index >= 0 && list->line(index) == line)
                deleteRow(view, list->row(index));
        });
}

void ListOperations::deleteRow(QTreeView *view, const tasks::TaskRow &row)
{
    // Taken before the removal, because `row` may refer into the list that is about to lose it.
    const QString subject = subjectForMessage(row);
    QString error;
    tasks::TaskBook::RemovedRow removed;
    const bool saved = m_book->removeRowUndoably(view == m_pendingView, row.key, &removed, &error);
    // The position, not `saved`, tells whether the row went: a deletion that could not be written
    // still counts and can be undone.
    if (removed.position >= 0) {
        m_removed.append(removed);
        Q_EMIT taskDeleted(subject);
        Q_EMIT undoAvailable(true);
    }
    reportSaveFailure(saved, error);
}

void ListOperations::undoDelete()
{
    if (m_removed.isEmpty())
        return;
    // A copy, because the stack's entry is dropped below while its values are still needed.
    const tasks::TaskBook::RemovedRow removed = m_removed.last();
    QString error;
    const tasks::TaskBook::WriteResult result = m_book->restoreRow(removed, &error);
    // Nothing was restored, so the entry stays on the stack and the undo can be tried again.
    if (result == tasks::TaskBook::WriteResult::DetailNotWritten) {
        forms::plainCritical(m_window, m_window->windowTitle(),
                             QStringLiteral("无法撤销删除：\n") + error);
        return;
    }
    tasks::TaskRow restored;
    restored.line = removed.line;
    restored.entry = tasks::ParseTaskLine(restored.line);
    QTreeView *view = removed.pending ? m_pendingView : m_completedView;
    const int row = removed.position;
    // Dropped before the signal, which reports what is left.
    m_removed.removeLast();
    Q_EMIT undoAvailable(!m_removed.isEmpty());
    Q_EMIT deletionUndone(subjectForMessage(restored));
    // The row comes back selected, on its own tab, so the user sees what returned.
    for (int page = 0; page < m_pages->count(); ++page) {
        if (m_pages->widget(page) == view || m_pages->widget(page)->isAncestorOf(view))
            m_pages->setCurrentIndex(page);
    }
    const tasks::TaskList *list = view == m_pendingView ? m_book->pending() : m_book->completed();
    // The list may have shrunk since: position 5 in a list of 4 rows gives 3, the last. An empty
    // list gives -1, and nothing is selected.
    const int shown = std::min(row, list->count() - 1);
    if (auto *sorted = view->model(); shown >= 0) {
        for (int i = 0; i < sorted->rowCount(); ++i) {
            const QModelIndex index = sorted->index(i, 0);
            // The view may be sorted differently from the list, so the row is found by its
            // identity, not by its number.
            if (taskRowOf(view, index) == &list->row(shown)) {
                view->setCurrentIndex(index);
                view->scrollTo(index);
                break;
            }
        }
    }
    // NotSaved means the row is back in memory, so the steps above still apply and only the
    // message differs.
    if (result == tasks::TaskBook::WriteResult::NotSaved)
        forms::plainCritical(m_window, m_window->windowTitle(),
                             QStringLiteral("删除已经撤销，但没有保存到文件：\n") + error);
}

void ListOperations::reportSaveFailure(bool saved, const QString &error)
{
    if (!saved)
        forms::plainCritical(m_window, m_window->windowTitle(),
                             QStringLiteral("删除已经生效，但没有保存到文件：\n") + error);
}

// Leaves m_removed alone, so single deletions made earlier can still be undone.
void ListOperations::clearCompletedTasks()
{
    // "No" is the default: the detail files go at once and cannot come back.
    forms::askPlainQuestion(m_window, m_window->windowTitle(),
                            QStringLiteral("确认清空已经完成任务列表吗?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No, this,
                            [this](QMessageBox::StandardButton answer) {
                                if (answer != QMessageBox::Yes)
                                    return;
                                QString error;
                                // `error` is passed by reference, so the text clearCompleted()
                                // writes is seen whichever argument is evaluated first.
                                reportSaveFailure(m_book->clearCompleted(&error), error);
                            });
}
