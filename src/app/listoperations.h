#pragma once

#include <QObject>

class QModelIndex;
class QTabWidget;
class QTreeView;
class QWidget;

namespace forms {
class TaskEditorDialog;
}

namespace tasks {
class TaskBook;
}

// What the user does with the two task lists: make a task, open one in the editor,
// delete one, clear the completed list. The lists change through the task book, which
// saves each change.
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
    void clearCompletedTasks();                       // N5 "清空已完成任务"

private:
    void openTask(int mode, QTreeView *view, const QModelIndex &index);
    bool isOnVisibleTab(QTreeView *view) const;
    void reportSaveFailure(bool saved, const QString &error);

    tasks::TaskBook *m_book;
    forms::TaskEditorDialog *m_editor;
    QTabWidget *m_pages;
    QTreeView *m_pendingView;
    QTreeView *m_completedView;
    QWidget *m_window;
};
