#include "forms/rundecisiondialog.h"

#include "support/testfiles.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using forms::RunDecisionDialog;
using tasks::RunDecision;

namespace {

RunDecision run(int number, const char16_t *subject)
{
    RunDecision decision;
    decision.number = number;
    decision.subject = QString::fromUtf16(subject);
    decision.due = QDateTime(QDate(2026, 12, 17), QTime(10, number));
    return decision;
}

QList<int> numbers(const QList<RunDecision> &runs)
{
    QList<int> out;
    for (const RunDecision &r : runs)
        out << r.number;
    return out;
}

// Each row's choice goes on at once and alone; the buttons below take every row left;
// runs that arrive later join the open dialog.
TEST(RunDecisionDialog, EachChoiceIsHandedOnAsItIsMade)
{
    QList<int> madeUp;
    QList<int> skipped;
    RunDecisionDialog dialog(
        RunDecisionDialog::missedRunTexts(),
        [&](const QList<RunDecision> &runs) { madeUp += numbers(runs); },
        [&](const QList<RunDecision> &runs) { skipped += numbers(runs); });
    dialog.addRuns({run(1, u"周报"), run(2, u"喝水")});
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("错过的任务"));
    auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("RunList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->topLevelItem(1)->text(RunDecisionDialog::SubjectColumn),
              QStringLiteral("喝水"));
    EXPECT_EQ(list->topLevelItem(1)->text(RunDecisionDialog::DueColumn),
              QStringLiteral("2026-12-17 10:02"));

    auto *second = qobject_cast<QToolButton *>(
        list->itemWidget(list->topLevelItem(1), RunDecisionDialog::SecondColumn));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text(), QStringLiteral("跳过"));
    second->click();
    EXPECT_EQ(skipped, QList<int>{2});
    EXPECT_EQ(dialog.rowCount(), 1);
    EXPECT_TRUE(dialog.isVisible());

    dialog.addRuns({run(3, u"日报")});
    dialog.findChild<QPushButton *>(QStringLiteral("FirstForAll"))->click();
    EXPECT_EQ(madeUp, (QList<int>{1, 3}));
    EXPECT_EQ(skipped, QList<int>{2});
    EXPECT_FALSE(dialog.isVisible());
}

// A box that came up unasked is easily answered with a key meant for another window:
// neither Enter, nor Space on the first focus, nor Escape or the close box may choose for
// the user. Rows left undecided stay so; a run asked about twice is one row.
TEST(RunDecisionDialog, NoKeyChoosesForTheUser)
{
    QList<int> resent;
    QList<int> markedSent;
    RunDecisionDialog dialog(
        RunDecisionDialog::uncertainRunTexts(),
        [&](const QList<RunDecision> &runs) { resent += numbers(runs); },
        [&](const QList<RunDecision> &runs) { markedSent += numbers(runs); });
    RunDecision first = run(1, u"周报");
    first.runId = QStringLiteral("N1-202612171001-1");
    dialog.addRuns({first, run(2, u"月报")});
    dialog.addRuns({first});
    EXPECT_EQ(dialog.rowCount(), 2);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("可能已经发送"));
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();

    QWidget *focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(focus, key);
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(resent.isEmpty());
    EXPECT_TRUE(markedSent.isEmpty());
    EXPECT_TRUE(dialog.isVisible());

    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(resent.isEmpty());
    EXPECT_TRUE(markedSent.isEmpty());
}

// A mail of unknown fate says what is known of it: whether its end (the final ".") went
// out, after which alone the server could take it. The dialog's sentence claims nothing
// of every mail; missed runs have no such column.
TEST(RunDecisionDialog, EachMailOfUnknownFateSaysWhetherItsEndWentOut)
{
    using End = tasks::RunRecord::MessageEnd;
    const struct
    {
        End end;
        const char16_t *says;
    } cases[] = {
        {End::Sent, u"整封邮件连同结尾都已发出，服务器没有确认，可能已经收下。"},
        {End::NotSent, u"邮件的结尾没有发出，服务器没有收下这封邮件。"},
        {End::Unknown, u"不知道邮件的结尾是否已经发出。"},
    };
    RunDecisionDialog dialog(
        RunDecisionDialog::uncertainRunTexts(), [](const auto &) {}, [](const auto &) {});
    QList<RunDecision> runs;
    for (const auto &c : cases) {
        RunDecision decision = run(int(runs.size()) + 1, u"周报");
        decision.runId = QStringLiteral("N%1-201007051000-1").arg(decision.number);
        decision.messageEnd = c.end;
        runs << decision;
    }
    dialog.addRuns(runs);
    dialog.show();
    auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("RunList"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_FALSE(list->isColumnHidden(RunDecisionDialog::StateColumn));
    EXPECT_EQ(list->headerItem()->text(RunDecisionDialog::StateColumn), QStringLiteral("情况"));
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(list->topLevelItem(row)->text(RunDecisionDialog::StateColumn),
                  QString::fromUtf16(cases[row].says))
            << row;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("全部交给")))
            << label->text().toStdString();

    RunDecisionDialog missed(
        RunDecisionDialog::missedRunTexts(), [](const auto &) {}, [](const auto &) {});
    missed.addRuns({run(1, u"周报")});
    EXPECT_TRUE(missed.findChild<QTreeWidget *>(QStringLiteral("RunList"))
                    ->isColumnHidden(RunDecisionDialog::StateColumn));
}

} // namespace
