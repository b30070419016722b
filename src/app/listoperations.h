#pragma once

#include "tasks/taskbook.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>

class QModelIndex;
class QTabWidget;
class QTreeView;
class QWidget;

namespace forms {
class TaskEditorDialog;
}

// What the user does with the two task lists: make a task, open one in the editor,
// delete one and take the deletion back, clear the completed list. The lists change
// through the task book, which saves each change.
class ListOperations : public QObject
{
    Q_OBJECT
public:
    // `pages` holds the pending list view on its first tab and the completed list view
    // on its second; `window` owns the message boxes.
    ListOperations(tasks::TaskBook *book, forms::TaskEditorDialog *editor, QTabWidget *pages,
                   QTreeView *pendingView, QTreeView *completedView, QWidget *window);

public Q_SLOTS:
    void newTask();                                   // SpeedButton1 "新建任务"
    void openPendingTask(const QModelIndex &index);   // ListView1 double click
    void openCompletedTask(const QModelIndex &index); // ListView2 double click
    void deleteSelectedTask();                        // SpeedButton2 "删除任务"
    // The Delete key: the same, after the user said yes.
    void askAndDeleteSelectedTask();
    // "撤销删除": the row deleted last comes back where it was, with its detail file; each
    // further undo brings back the deletion before it, newest first.
    void undoDelete();
    void clearCompletedTasks(); // N5 "清空已完成任务"

Q_SIGNALS:
    // A row was deleted (`subject` as shown); undoDelete() can bring it back.
    void taskDeleted(const QString &subject);
    // A deleted row is back.
    void deletionUndone(const QString &subject);
    // Whether a deletion of this session is left to undo.
    void undoAvailable(bool available);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openTask(int mode, QTreeView *view, const QModelIndex &index);
    bool isOnVisibleTab(QTreeView *view) const;
    // The selected row of the visible list, or null after telling the user why none.
    const tasks::TaskRow *rowToDelete(QTreeView **view) const;
    void deleteRow(QTreeView *view, const tasks::TaskRow &row);
    // Whether a toolbar click on `row` is the second half of a double click whose first
    // half deleted the row before it: the list then selected `row` by itself, and the user
    // has not touched the list since.
    bool isSecondClickOfADeletion(QTreeView *view, const tasks::TaskRow &row) const;
    void reportSaveFailure(bool saved, const QString &error);

    tasks::TaskBook *m_book;
    forms::TaskEditorDialog *m_editor;
    QTabWidget *m_pages;
    QTreeView *m_pendingView;
    QTreeView *m_completedView;
    QWidget *m_window;
    // Every deletion of the session, the newest last.
    QList<tasks::TaskBook::RemovedRow> m_removed;
    // The toolbar's last deletion: when, in which view, and the row the view selected after.
    QElapsedTimer m_lastToolbarDeletion;
    QTreeView *m_lastDeletionView = nullptr;
    quint64 m_selectedAfterDeletion = 0;
};

// A row's subject as a message names it: cut short and with direction controls shown.
QString subjectForMessage(const tasks::TaskRow &row);
