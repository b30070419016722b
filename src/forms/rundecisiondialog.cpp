/*
 * Asks the user what to do with task runs that did not go normally, one row per run, and hands
 * each decision to one of two handlers given at construction. The same window serves missed runs
 * and mails without a server confirmation; the set of texts passed in makes the difference. Rows
 * arrive through addRuns, even while the window is open, and leave through choose or chooseAll.
 * The run list and the tree are parallel, entry n of one belonging to row n of the other, so both
 * must change together and the tree must stay unsorted.
 */
#include "rundecisiondialog.h"

#include "plaintext.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace forms {

RunDecisionDialog::Texts RunDecisionDialog::missedRunTexts()
{
    return {QStringLiteral("错过的任务"),
            QStringLiteral("以下任务在程序没有运行或计算机休眠时到期，没有执行："),
            QStringLiteral("立即执行"),
            QStringLiteral("跳过"),
            QStringLiteral("全部立即执行"),
            QStringLiteral("全部跳过")};
}

RunDecisionDialog::Texts RunDecisionDialog::uncertainRunTexts()
{
    // The values go by position; the closing true is what turns on the column telling how far the
    // mail got, and with it the wider window.
    return {QStringLiteral("可能已经发送"),
            QStringLiteral("以下邮件在发送时没有得到服务器的确认（服务器没有回答、连接断开或程序"
                           "在发送时停止）。邮件的结尾（最后的“.”）发出之后，服务器才可能收下"
                           "邮件；每一行说明它是否已经发出。为了不重复发送，这些邮件不会自动"
                           "再发，只有选择“重新发送”才会再发一次："),
            QStringLiteral("重新发送"),
            QStringLiteral("视为已发送"),
            QStringLiteral("全部重新发送"),
            QStringLiteral("全部视为已发送"),
            true};
}

QString RunDecisionDialog::messageEndText(tasks::RunRecord::MessageEnd end)
{
    // Without a default label the compiler can point out a new enumerator; a value not handled
    // here gets the "not known" text.
    switch (end) {
    case tasks::RunRecord::MessageEnd::Sent:
        return QStringLiteral("整封邮件连同结尾都已发出，服务器没有确认，可能已经收下。");
    case tasks::RunRecord::MessageEnd::NotSent:
        return QStringLiteral("邮件的结尾没有发出，服务器没有收下这封邮件。");
    case tasks::RunRecord::MessageEnd::Unknown:
        break;
    }
    return QStringLiteral("不知道邮件的结尾是否已经发出。");
}

RunDecisionDialog::RunDecisionDialog(const Texts &texts, Choice first, Choice second,
                                     QWidget *parent)
    : QDialog(parent)
    , m_texts(texts)
    , m_first(std::move(first))
    , m_second(std::move(second))
{
    setWindowTitle(texts.title);
    setModal(false);
    auto *intro = new QLabel(texts.intro, this);
    intro->setWordWrap(true);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("RunList"));
    m_list->setRootIsDecorated(false);
    // Labels go by position and must follow the order of the column constants; the two empty ones
    // head the button columns.
    m_list->setHeaderLabels({QStringLiteral("任务"), QStringLiteral("类型"),
                             QStringLiteral("应执行时间"), QString(), QString(),
                             QStringLiteral("情况")});
    m_list->setColumnHidden(StateColumn, !texts.tellsMessageEnd);
    // The last section would otherwise take up spare width, which is meant for the subject.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(SubjectColumn, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(KindColumn, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(DueColumn, QHeaderView::ResizeToContents);

    auto *allFirst = new QPushButton(texts.firstAll, this);
    allFirst->setObjectName(QStringLiteral("FirstForAll"));
    auto *allSecond = new QPushButton(texts.secondAll, this);
    allSecond->setObjectName(QStringLiteral("SecondForAll"));
    // No button answers Enter: a key pressed on a box that came up unasked must never
    // send a mail or make a run. Escape and the close box leave every row undecided.
    for (QPushButton *button : {allFirst, allSecond}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(allFirst, &QPushButton::clicked, this, [this] { chooseAll(true); });
    connect(allSecond, &QPushButton::clicked, this, [this] { chooseAll(false); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(allFirst);
    buttons->addWidget(allSecond);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    // Never wider or taller than the screen (a large scale), where the list scrolls.
    QSize wanted(texts.tellsMessageEnd ? 960 : 700, 300);
    // On a screen with 800 x 600 available, a wanted 960 x 300 becomes 800 x 300.
    if (const QScreen *shown = screen())
        wanted = wanted.boundedTo(shown->availableGeometry().size());
    resize(wanted);
    // With the focus on the list, a Space typed as the window appears presses no button.
    m_list->setFocus();
}

int RunDecisionDialog::rowCount() const
{
    return int(m_runs.size());
}

void RunDecisionDialog::addRuns(const QList<tasks::RunDecision> &runs)
{
    for (const tasks::RunDecision &run : runs) {
        // A run asked about twice (two ticks, a start and a tick) is one row.
        const bool known = std::any_of(m_runs.cbegin(), m_runs.cend(), [&](const auto &other) {
            return other.number == run.number && other.due == run.due && other.runId == run.runId;
        });
        if (known)
            continue;
        m_runs << run;
        auto *item = new QTreeWidgetItem(m_list);
        item->setText(SubjectColumn, withVisibleBidiControls(run.subject));
        item->setText(
            KindColumn,
            !run.isMail ? QStringLiteral("提醒")
            : run.recipient.isEmpty()
                ? QStringLiteral("邮件")
                : QStringLiteral("邮件 → %1").arg(withVisibleBidiControls(run.recipient)));
        // Shown to the minute only, while the duplicate test uses the full time, so two rows can
        // look alike and still be different runs.
        item->setText(DueColumn, run.due.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        if (m_texts.tellsMessageEnd) {
            item->setText(StateColumn, messageEndText(run.messageEnd));
            item->setToolTip(SubjectColumn, item->text(StateColumn));
        }
        for (const bool first : {true, false}) {
            auto *button = new QToolButton(m_list);
            button->setText(first ? m_texts.first : m_texts.second);
            button->setObjectName(first ? QStringLiteral("First") : QStringLiteral("Second"));
            // The item is captured, not its row number, because rows move up as earlier ones are
            // answered: after row 0 goes, the button made for row 2 must act on row 1.
            connect(button, &QToolButton::clicked, this,
                    [this, item, first] { choose(m_list->indexOfTopLevelItem(item), first); });
            m_list->setItemWidget(item, first ? FirstColumn : SecondColumn, button);
        }
    }
    // This sizes the columns once for the present contents, so it is repeated after each batch.
    m_list->resizeColumnToContents(FirstColumn);
    m_list->resizeColumnToContents(SecondColumn);
    m_list->resizeColumnToContents(StateColumn);
}

void RunDecisionDialog::choose(int row, bool first)
{
    // An item no longer in the tree gives index -1, which ends here.
    if (row < 0 || row >= m_runs.size())
        return;
    // Run and row are both gone before the handler is called, so a handler that calls addRuns
    // finds the two lists in step. Emptiness is tested afterwards, so rows added that way keep the
    // window open.
    const tasks::RunDecision run = m_runs.takeAt(row);
    delete m_list->takeTopLevelItem(row);
    (first ? m_first : m_second)({run});
    if (m_runs.isEmpty())
        accept();
}

void RunDecisionDialog::chooseAll(bool first)
{
    // The copy outlives the clearing and reaches the handler as one list in a single call, not one
    // call per run. Unlike choose, the window then closes whatever the handler did.
    const QList<tasks::RunDecision> runs = m_runs;
    m_runs.clear();
    m_list->clear();
    (first ? m_first : m_second)(runs);
    accept();
}

} // namespace forms
