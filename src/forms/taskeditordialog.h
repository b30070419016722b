#pragma once

#include "tasks/taskbook.h"

#include <QDialog>
#include <QPalette>

#include <functional>
#include <memory>

namespace tasks {
class Clock;
}

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QToolButton;

namespace forms {

// The task editor: the only place a task is made or changed. Created once with the main
// window and shown modally in one of three modes; it turns its inputs into a task line
// and a detail file and hands them to the task book. The fields and detail lines it
// works on are its own, never the scheduler's running task.
class TaskEditorDialog : public QDialog
{
    Q_OBJECT
public:
    enum Mode {
        NewTask = 88,            // "新建任务"
        EditPendingTask = 99,    // double click in the pending list
        ReAddCompletedTask = 77, // double click in the completed list: add it again
    };

    // Asks the user for a file to attach without waiting for the answer: `chosen` gets the
    // file once the user has picked one, and is not called when the user cancels.
    using FileChooser =
        std::function<void(QWidget *parent, std::function<void(const QString &)> chosen)>;

    // `clock` (not null) gives a new task its first date and time.
    TaskEditorDialog(tasks::TaskBook *book, const tasks::Clock *clock, QWidget *parent = nullptr);
    ~TaskEditorDialog() override;

    // Set before each showing. `rowKey` names the task's row in the pending list (mode 99)
    // or the completed list (mode 77). Any other mode leaves the inputs as they stand and
    // makes both action buttons only close the dialog.
    void setMode(int mode, quint64 rowKey = 0);
    int mode() const { return m_mode; }

    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    // The file chooser's filter: every file.
    static QString attachmentFilter();

public Q_SLOTS:
    void addTask();          // SpeedButton3 "新增"
    void saveEditedTask();   // SpeedButton4 "编辑"
    void chooseAttachment(); // SpeedButton1 "浏览..."
    void clearAttachment();  // SpeedButton2 "清除"

protected:
    void showEvent(QShowEvent *event) override;
    // Enter adds the task, or saves it when a stored task is being changed; inside the
    // message it is a line break as ever.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildTopPanel(QWidget *panel);
    void buildMiddlePanel(QWidget *panel);
    void buildBottomPanel(QWidget *panel);

    void showNewTask();
    void showStoredTask(const tasks::TaskList &list);
    void applyFrequencyRule(const QString &frequency);
    void applyActionChoice();

    bool refuseBadSeparators();
    // Checks what would be stored and runs `store` when it may be: not after showing the
    // first problem under the inputs, nor when the user decides against a once-only time
    // that has passed.
    void checkInputsThen(std::function<void()> store);
    void showProblem(QWidget *input, const QString &text);
    QWidget *inputOf(int field) const;
    tasks::TaskEntry collectInputs(tasks::TaskDetail *detail);
    void reportWriteFailure(tasks::TaskBook::WriteResult result, const QString &error,
                            const QString &whatHappened);

    tasks::TaskBook *m_book;
    const tasks::Clock *m_clock;
    int m_mode = NewTask;
    quint64 m_rowKey = 0;
    int m_taskNumber = -1; // the number of the task shown in mode 99
    FileChooser m_chooseFile;

    QRadioButton *m_mailChoice = nullptr;
    QRadioButton *m_reminderChoice = nullptr;
    QLineEdit *m_year = nullptr;
    QLineEdit *m_month = nullptr;
    QLineEdit *m_day = nullptr;
    QLineEdit *m_week = nullptr;
    QLineEdit *m_hour = nullptr;
    QLineEdit *m_minute = nullptr;
    QComboBox *m_frequency = nullptr;
    QLineEdit *m_recipient = nullptr;
    QLineEdit *m_cc = nullptr;
    QLineEdit *m_subject = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QLineEdit *m_attachment = nullptr;
    QToolButton *m_browseButton = nullptr;
    QToolButton *m_clearButton = nullptr;
    QCheckBox *m_powerOff = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_editButton = nullptr;
    QToolButton *m_cancelButton = nullptr;
    QLabel *m_problem = nullptr;
    QPalette m_normalInputPalette;
};

} // namespace forms
