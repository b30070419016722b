#pragma once

#include "tasks/schedulerhost.h"

#include <QDialog>

#include <functional>

class QTreeWidget;

namespace forms {

// One dialog for a list of runs that wait for the user's word (runs missed while the
// program did not run, mails that may have gone): each row names the task, says whether it
// is a mail (and to whom) or a reminder and when it was due, and carries the two choices; two
// buttons below apply a choice to every row left. It does not wait: each choice is handed on as it
// is made, and the dialog closes when no row is left. Rows that arrive while it is open join it.
class RunDecisionDialog : public QDialog
{
    Q_OBJECT
public:
    using Choice = std::function<void(const QList<tasks::RunDecision> &)>;

    // The list's columns: what the task is (its subject; a mail or a reminder, and whom a
    // mail goes to), when it was due, the two choices, and what is known of a mail.
    enum Column { SubjectColumn, KindColumn, DueColumn, FirstColumn, SecondColumn, StateColumn };

    struct Texts
    {
        QString title;
        QString intro;
        QString first;     // e.g. "立即执行"
        QString second;    // e.g. "跳过"
        QString firstAll;  // e.g. "全部立即执行"
        QString secondAll; // e.g. "全部跳过"
        // Each row says what is known of its mail: whether its end had gone out.
        bool tellsMessageEnd = false;
    };
    static Texts missedRunTexts();
    static Texts uncertainRunTexts();
    // What a row of "可能已经发送" says of its mail.
    static QString messageEndText(tasks::RunRecord::MessageEnd end);

    RunDecisionDialog(const Texts &texts, Choice first, Choice second, QWidget *parent = nullptr);

    void addRuns(const QList<tasks::RunDecision> &runs);
    int rowCount() const;

private:
    void choose(int row, bool first);
    void chooseAll(bool first);

    Texts m_texts;
    Choice m_first;
    Choice m_second;
    QTreeWidget *m_list = nullptr;
    QList<tasks::RunDecision> m_runs; // row i of the list
};

} // namespace forms
