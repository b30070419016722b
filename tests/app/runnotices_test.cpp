// The boxes and notifications of a run: in front of whatever is open, stepped so none
// hides another, the subject in the text, a large body cut short, one box per outcome with
// its reason and next try, runs that end while a box stands gathered into one summary, and
// "稍后提醒" from the box and from the notification as a once-only task on disk.

#include "app/runnotices.h"
#include "support/controltexts.h"
#include "support/fakeclock.h"
#include "support/fakenotifier.h"
#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/taskbook.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tasks;

namespace {

RunReport reportOf(const QString &action, const QString &subject, const QStringList &body = {},
                   RunReport::Outcome outcome = RunReport::Outcome::Shown)
{
    RunReport report;
    report.entry.action = action;
    report.entry.subject = subject;
    report.detail.body = body;
    report.due = QDateTime(QDate(2010, 7, 5), QTime(10, 0));
    report.started = report.due.addSecs(40);
    report.outcome = outcome;
    return report;
}

RunReport reminderOf(const QString &subject, const QStringList &body = {})
{
    return reportOf(kActionReminder, subject, body);
}

RunReport sentMailOf(const QString &subject, const QStringList &body = {})
{
    return reportOf(kActionMail, subject, body, RunReport::Outcome::Sent);
}

// What a summary lists under "显示详细信息", read as the user reads it: after clicking it.
QString openedDetails(QMessageBox *box)
{
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::ActionRole &&
            button->objectName() != QStringLiteral("SnoozeButton")) {
            button->click();
            return box->detailedText();
        }
    }
    ADD_FAILURE() << "the box has no details button";
    return {};
}

class RunNoticesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && keys.isValid());
        secrets = platform::createPlatformSecretProtector(keys.path());
        book = std::make_unique<TaskBook>(dir.path(), secrets.get(), &standingClock());
        book->load();
        window.show();
        notices = new RunNotices(book.get(), &clock, &notifier, &window);
    }
    void TearDown() override { delete notices; }

    QTemporaryDir dir, keys;
    std::unique_ptr<platform::SecretProtector> secrets;
    std::unique_ptr<TaskBook> book;
    FakeClock clock{QDateTime(QDate(2010, 7, 5), QTime(10, 0, 40))};
    FakeNotifier notifier;
    QWidget window;
    RunNotices *notices = nullptr;
};

TEST_F(RunNoticesTest, ATasksBoxShowsItsSubjectAndComesInFrontSteppedFromTheOthers)
{
    // A dialog is open, as the editor may be when a task runs.
    QDialog editor(&window);
    editor.setModal(true);
    editor.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &editor);

    notices->showRunReport(reminderOf(QStringLiteral("喝水")));
    notices->showNotice(QStringLiteral("Vantoreshel"), QStringLiteral("请注意"));
    notices->showError(QStringLiteral("Vantoreshel"), QStringLiteral("写不进去"));
    const QList<QMessageBox *> boxes = notices->openBoxes();
    ASSERT_EQ(boxes.size(), 3);
    // A reminder without a body still says what it is about.
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("喝水"));
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("提醒:喝水"));
    EXPECT_EQ(boxes[1]->text(), QStringLiteral("请注意"));
    // Wide enough for more than a few characters of the caption.
    EXPECT_GE(boxes[0]->width(), std::min(int(RunNotices::kNarrowestTaskBox),
                                          window.screen()->availableGeometry().width() - 80));
    for (QMessageBox *box : boxes) {
        // Owned by the open dialog, so its modality does not block them; above it.
        EXPECT_EQ(box->parentWidget(), &editor);
        EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(box->isModal());
    }
    // Centred on the screen, each a step down and right of the one before (to a pixel:
    // boxes of different widths do not halve alike).
    const QPoint step = boxes[1]->geometry().center() - boxes[0]->geometry().center();
    EXPECT_NEAR(step.x(), 28, 1);
    EXPECT_NEAR(step.y(), 28, 1);
    EXPECT_NE(boxes[2]->pos(), boxes[1]->pos());

    // Closing the dialog leaves the boxes up.
    editor.hide();
    for (QMessageBox *box : boxes)
        EXPECT_TRUE(box->isVisible());
    for (QMessageBox *box : boxes)
        box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().isEmpty(); }, 2000));
}

// What a task says is shown as written: markup stays text (no heading, no link, no picture
// loaded from a path), its lines stay lines, and a direction override in the subject is
// shown instead of turning the rest of it around.
TEST_F(RunNoticesTest, ATasksTextIsShownAsWrittenNeverAsMarkup)
{
    const QString markup = QStringLiteral("<h1>BIG</h1><img src=\"/etc/passwd\"><b>bold</b> "
                                          "<a href=\"http://evil\">link</a>");
    const QString subject = QStringLiteral("<b>周报</b>\u202Efdp.exe");
    const QString shownSubject = QStringLiteral("<b>周报</b>[U+202E]fdp.exe");
    RunReport failed = reportOf(kActionMail, markup, {markup}, RunReport::Outcome::Failed);
    failed.failure = markup;
    // Every label that shows something is plain text, the informative one included.
    const auto expectPlain = [](QMessageBox *box) {
        const QList<QLabel *> labels = box->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            if (!label->text().isEmpty()) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            }
        }
    };
    notices->showRunReport(reminderOf(subject, {markup, QStringLiteral("第二行")}));
    notices->showError(QStringLiteral("Vantoreshel"), markup);
    QList<QMessageBox *> boxes = notices->openBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("提醒:") + shownSubject);
    EXPECT_EQ(boxes[0]->text(), shownSubject);
    EXPECT_EQ(boxes[0]->informativeText(), markup + QStringLiteral("\n第二行"));
    EXPECT_EQ(boxes[1]->text(), markup);
    auto *informative = boxes[0]->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    for (QMessageBox *box : boxes)
        expectPlain(box);

    // A failure's reason is the server's or a file's text: shown as written too.
    boxes[0]->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().size() == 1; }));
    notices->showRunReport(failed);
    ASSERT_NE(notices->runBox(), nullptr);
    EXPECT_TRUE(notices->runBox()->informativeText().contains(QStringLiteral("原因：") + markup));
    expectPlain(notices->runBox());
    // And in a summary, which lists the subjects of the runs that joined it.
    notices->showRunReport(sentMailOf(markup));
    boxes = notices->openBoxes();
    ASSERT_EQ(boxes.size(), 2);
    ASSERT_EQ(notices->runBox(), boxes[1]);
    EXPECT_TRUE(boxes[1]->informativeText().contains(markup + QStringLiteral("\n")));
    EXPECT_TRUE(boxes[1]->detailedText().contains(markup));
    expectPlain(boxes[1]);

    ASSERT_GE(notifier.notifications.size(), 2);
    EXPECT_EQ(notifier.notifications[0].title, QStringLiteral("提醒:") + shownSubject);
    EXPECT_EQ(notifier.notifications[0].body, markup + QStringLiteral("\n第二行"));
    EXPECT_TRUE(notifier.notifications[1].body.contains(markup));
    for (QMessageBox *box : boxes)
        box->button(QMessageBox::Ok)->click();
}

// A task's text shows its direction controls as marks wherever it appears: the box, its
// notification, and a box that tells of the task; the rest of it stays as written.
TEST_F(RunNoticesTest, ATasksTextShowsItsDirectionControlsInBoxesAndNotifications)
{
    for (const ControlText &c : controlTexts()) {
        SCOPED_TRACE(c.inWindow.toStdString());
        notifier.notifications.clear();
        notices->showRunReport(reminderOf(QStringLiteral("提醒"), {c.raw}));
        notices->showNotice(QStringLiteral("Vantoreshel"), c.raw);
        notices->showError(QStringLiteral("Vantoreshel"), c.raw);
        const QList<QMessageBox *> boxes = notices->openBoxes();
        ASSERT_EQ(boxes.size(), 3);
        const QString shown = QString(c.inWindow)
                                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  .replace(u'\r', u'\n');
        EXPECT_EQ(boxes[0]->informativeText(), shown);
        EXPECT_EQ(boxes[1]->text(), c.inWindow);
        EXPECT_EQ(boxes[2]->text(), c.inWindow);
        ASSERT_EQ(notifier.notifications.size(), 1);
        EXPECT_EQ(notifier.notifications[0].body, shown);
        for (QMessageBox *box : boxes)
            box->button(QMessageBox::Ok)->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().isEmpty(); }));
    }
}

// A box stays inside the screen's free area at any scale (this test also runs with
// QT_SCALE_FACTOR=2): a long subject is cut short in the box, its caption and the
// notification, a body shows less until the box fits, and so does a summary's list. A
// short caption is not cut.
TEST_F(RunNoticesTest, BoxesFitInsideTheScreenAtAnyScale)
{
    const QString longSubject(20000, u'长');
    const QStringList longLines(40, QString(100, u'字'));
    const struct
    {
        const char *label;
        RunReport report;
    } cases[] = {
        {"long subject", reminderOf(longSubject, {QStringLiteral("正文")})},
        {"forty long lines", reminderOf(QStringLiteral("长正文"), longLines)},
        {"one line of 20000", sentMailOf(QStringLiteral("一行"), {QString(20000, u'x')})},
        {"short caption", reminderOf(QStringLiteral("Stand up and stretch your legs"))},
    };
    const QRect area = window.screen()->availableGeometry();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        notices->showRunReport(c.report);
        QMessageBox *box = notices->openBoxes().value(0);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(area.contains(box->frameGeometry()))
            << box->frameGeometry().width() << "x" << box->frameGeometry().height() << " at "
            << box->frameGeometry().x() << "," << box->frameGeometry().y();
        EXPECT_LE(box->text().size(), RunNotices::kShownSubjectCharacters + 1);
        EXPECT_LE(box->windowTitle().size(), RunNotices::kShownSubjectCharacters + 1);
        EXPECT_LE(notifier.notifications.last().title.size(),
                  RunNotices::kShownSubjectCharacters + 1);
        const int captionWidth = box->fontMetrics().horizontalAdvance(box->windowTitle());
        if (captionWidth + 120 <= std::min(int(RunNotices::kWidestBox), area.width() - 80)) {
            EXPECT_GE(box->width(), captionWidth + 120);
        }
        box->button(QMessageBox::Ok)->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().isEmpty(); }, 5000));
    }

    // A summary of runs with long subjects and long reasons lists fewer of them until it
    // fits; its details hold them all.
    for (int i = 0; i < 40; ++i) {
        RunReport run = reportOf(kActionMail, QString(60, u'长') + QString::number(i), {},
                                 RunReport::Outcome::Failed);
        run.failure = QString(150, u'因');
        notices->showRunReport(run);
    }
    QMessageBox *summary = notices->runBox();
    ASSERT_NE(summary, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return summary->windowTitle() == QStringLiteral("40 个任务已执行"); }, 5000));
    EXPECT_TRUE(area.contains(summary->frameGeometry()))
        << summary->frameGeometry().width() << "x" << summary->frameGeometry().height();
    EXPECT_TRUE(summary->informativeText().contains(QStringLiteral("……另有 ")));
    EXPECT_EQ(openedDetails(summary).count(QStringLiteral("【发送失败】")), 40);
    summary->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().isEmpty(); }, 5000));
}

TEST_F(RunNoticesTest, ALargeBodyIsShownCutShortAtOnce)
{
    QStringList body;
    for (int i = 0; i < 20000; ++i)
        body << QStringLiteral("第%1行的内容写得很长很长").arg(i);
    ASSERT_GT(body.join(u'\n').size(), 200000);
    QElapsedTimer timer;
    timer.start();
    notices->showRunReport(reminderOf(QStringLiteral("长文"), body));
    EXPECT_LT(timer.elapsed(), 2000);
    const QString shown = notices->openBoxes().value(0)->informativeText();
    EXPECT_LE(shown.size(), RunNotices::kShownCharacters + 20);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("……（正文较长，只显示开头）")));
    const QString bodyShown = body.join(u'\n');
    EXPECT_TRUE(bodyShown.startsWith(shown.left(shown.indexOf(QStringLiteral("\n……")))));
    ASSERT_EQ(notifier.notifications.size(), 1);
    EXPECT_LE(notifier.notifications[0].body.size(), RunNotices::kNotifiedCharacters + 20);
}

// Runs that end while a run's box stands join it: one summary box, "N 个任务已执行", that
// lists each run's time, outcome and subject, those that went wrong first and marked with
// their reason and next try, and every run in the order it ran under its details. One
// notification (under one tag) tells of them all. A thousand runs open one box.
TEST_F(RunNoticesTest, RunsEndingWhileABoxStandsJoinOneSummary)
{
    constexpr int kRuns = 1000;
    for (int i = 0; i < kRuns; ++i) {
        const QString subject = QStringLiteral("任务%1").arg(i);
        RunReport run = i % 2 ? reminderOf(subject, {QStringLiteral("正文%1").arg(i)})
                              : sentMailOf(subject, {QStringLiteral("正文%1").arg(i)});
        if (i % 100 == 50) {
            run.outcome = RunReport::Outcome::Failed;
            run.failure = QStringLiteral("连接被拒绝");
            run.retryAt = QDateTime(QDate(2010, 7, 5), QTime(10, 1));
        }
        notices->showRunReport(run);
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_EQ(notices->openBoxes().size(), 1);
    QMessageBox *box = notices->runBox();
    ASSERT_EQ(box, notices->openBoxes().value(0));
    const QString title = QStringLiteral("1000 个任务已执行");
    // It takes in the last runs once its pause is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->windowTitle() == title; }, 5000))
        << box->windowTitle().toStdString();
    EXPECT_EQ(box->text(), title);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);

    const QStringList listed = box->informativeText().split(u'\n');
    ASSERT_GT(listed.size(), 4);
    EXPECT_EQ(listed[0], QStringLiteral("其中 10 个邮件发送失败。"));
    EXPECT_EQ(listed[1], QString());
    EXPECT_EQ(listed[2], QStringLiteral("10:00  【发送失败】  任务50"));
    EXPECT_EQ(listed[3], QStringLiteral("        连接被拒绝 将于 10:01 重试。"));
    EXPECT_EQ(listed.filter(QStringLiteral("【发送失败】")).size(), 10);
    EXPECT_EQ(listed.last(), QStringLiteral("……另有 988 个任务，点“显示详细信息”可看全部。"));
    EXPECT_TRUE(window.screen()->availableGeometry().contains(box->frameGeometry()));

    // Every run, in the order it ran, with the first line of its body.
    const QStringList all = openedDetails(box).split(u'\n');
    const QStringList runLines = all.filter(QRegularExpression(QStringLiteral("^10:00  ")));
    ASSERT_EQ(runLines.size(), kRuns);
    EXPECT_EQ(runLines[0], QStringLiteral("10:00  发送成功  任务0"));
    EXPECT_EQ(runLines[1], QStringLiteral("10:00  已提醒  任务1"));
    EXPECT_EQ(runLines[50], QStringLiteral("10:00  【发送失败】  任务50"));
    EXPECT_EQ(runLines[999], QStringLiteral("10:00  已提醒  任务999"));
    EXPECT_EQ(all[1], QStringLiteral("        正文0"));

    // The first run's notification, then the summary in its place once the burst's pause
    // is over: never one per run.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !notifier.notifications.isEmpty() &&
                   notifier.notifications.last().title == title;
        },
        3 * RunNotices::kSummaryNotifyMs));
    EXPECT_LE(notifier.notifications.size(), 3);
    EXPECT_EQ(notifier.notifications.first().title, QStringLiteral("邮件:任务0"));
    for (const FakeNotifier::Shown &shown : std::as_const(notifier.notifications))
        EXPECT_EQ(shown.tag, notifier.notifications.first().tag);
    const QString summary = notifier.notifications.last().body;
    EXPECT_TRUE(
        summary.startsWith(QStringLiteral("其中 10 个邮件发送失败。\n10:00 【发送失败】 任务50")))
        << summary.toStdString();
    EXPECT_LE(summary.size(), RunNotices::kNotifiedCharacters + 20);

    // Open, the details take in the runs that join, as the box does.
    notices->showRunReport(reminderOf(QStringLiteral("任务1000")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return box->windowTitle() == QStringLiteral("1001 个任务已执行"); }, 5000));
    EXPECT_TRUE(box->detailedText().endsWith(QStringLiteral("10:00  已提醒  任务1000")));

    box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().isEmpty(); }));
    // Answered, the summary is over: the next run has a box of its own.
    notices->showRunReport(reminderOf(QStringLiteral("喝水")));
    ASSERT_EQ(notices->openBoxes().size(), 1);
    EXPECT_EQ(notices->openBoxes().value(0)->windowTitle(), QStringLiteral("提醒:喝水"));
    EXPECT_EQ(notifier.notifications.last().title, QStringLiteral("提醒:喝水"));
}

// A reminder that joins a summary can still be put off: the summary's "稍后提醒" (and its
// notification's) puts off every reminder it lists, and nothing else.
TEST_F(RunNoticesTest, ASummarysSnoozePutsOffEachOfItsReminders)
{
    for (const bool fromNotification : {false, true}) {
        SCOPED_TRACE(fromNotification ? "from the notification" : "from the box");
        const int before = book->pending()->count();
        notices->showRunReport(reminderOf(QStringLiteral("喝水"), {QStringLiteral("一杯")}));
        notices->showRunReport(sentMailOf(QStringLiteral("周报")));
        notices->showRunReport(reminderOf(QStringLiteral("站会")));
        ASSERT_EQ(notices->openBoxes().size(), 1);
        QMessageBox *box = notices->runBox();
        ASSERT_NE(box, nullptr);
        // Taken in once the pause after the second run is over.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return box->windowTitle() == QStringLiteral("3 个任务已执行"); }, 5000));
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        auto *snooze = box->findChild<QPushButton *>(QStringLiteral("SnoozeButton"));
        ASSERT_NE(snooze, nullptr);
        EXPECT_EQ(snooze->text(), QStringLiteral("稍后提醒"));
        // It keeps its details beside and is still answered by Escape.
        EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Ok));
        if (fromNotification)
            notifier.click(int(notifier.notifications.size()) - 1, QStringLiteral("snooze-10"));
        else
            snooze->menu()->findChild<QAction *>(QStringLiteral("Snooze10"))->trigger();
        EXPECT_EQ(
            book->pending()->lines().mid(before),
            (QStringList{QStringLiteral("2010-07-05|星期**|10:10|一次|提醒|ON|%1|稍后提醒：喝水")
                             .arg(before),
                         QStringLiteral("2010-07-05|星期**|10:10|一次|提醒|ON|%1|稍后提醒：站会")
                             .arg(before + 1)}));
        ASSERT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().isEmpty(); }));
    }
}

TEST(RunNoticesText, ShownTextKeepsShortTextsAndCutsAtTheLimit)
{
    const QString note = QStringLiteral("\n……（正文较长，只显示开头）");
    const QString emoji = QStringLiteral("😀"); // two UTF-16 units
    const struct
    {
        QString text;
        int characters, lines;
        QString shown;
    } cases[] = {
        {QStringLiteral("短"), 10, 5, QStringLiteral("短")},
        {QStringLiteral("0123456789"), 10, 5, QStringLiteral("0123456789")},
        {QStringLiteral("0123456789X"), 10, 5, QStringLiteral("0123456789") + note},
        {QStringLiteral("a\nb\nc\nd"), 100, 2, QStringLiteral("a\nb") + note},
        {QStringLiteral("abc") + emoji + QStringLiteral("d"), 4, 5, QStringLiteral("abc") + note},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RunNotices::shownText(c.text, c.characters, c.lines), c.shown)
            << c.text.toStdString();
}

// "稍后提醒" from the box: the same body as a once-only reminder, minutes on, stored on
// disk under a subject that says it was put off; the box goes. A mail's box has no such
// button.
TEST_F(RunNoticesTest, SnoozeFromTheBoxAddsAOnceOnlyReminder)
{
    notices->showRunReport(sentMailOf(QStringLiteral("周报")));
    EXPECT_EQ(
        notices->openBoxes().value(0)->findChild<QPushButton *>(QStringLiteral("SnoozeButton")),
        nullptr);
    notices->openBoxes().value(0)->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().isEmpty(); }));
    notices->showError(QStringLiteral("Vantoreshel"), QStringLiteral("写不进去"));
    notices->showRunReport(reminderOf(QStringLiteral("喝水"),
                                      {QStringLiteral("一杯"), QString(), QStringLiteral("两杯")}));
    QMessageBox *box = notices->openBoxes().value(1);
    ASSERT_NE(box, nullptr);
    auto *snooze = box->findChild<QPushButton *>(QStringLiteral("SnoozeButton"));
    ASSERT_NE(snooze, nullptr);
    EXPECT_EQ(snooze->text(), QStringLiteral("稍后提醒"));
    QStringList offered;
    for (QAction *action : snooze->menu()->actions())
        offered << action->text();
    EXPECT_EQ(offered,
              (QStringList{QStringLiteral("5分钟后提醒"), QStringLiteral("10分钟后提醒"),
                           QStringLiteral("30分钟后提醒"), QStringLiteral("1小时后提醒")}));
    snooze->menu()->findChild<QAction *>(QStringLiteral("Snooze10"))->trigger();

    const QString line = QStringLiteral("2010-07-05|星期**|10:10|一次|提醒|ON|0|稍后提醒：喝水");
    EXPECT_EQ(book->pending()->lines(), QStringList{line});
    EXPECT_EQ(TestFiles::read(dir.filePath(kPendingFileName)),
              platform::TextCodec::encode(line + QStringLiteral("\r\n")));
    EXPECT_EQ(book->loadDetail(0).body,
              (QStringList{QStringLiteral("一杯"), QString(), QStringLiteral("两杯")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices->openBoxes().size() == 1; }, 2000));
}

// Every content box has its notification; a reminder's offers the same choices, and a
// click on one of them snoozes just as the box does. A click on the notification itself
// asks for the window. Over midnight the date moves on.
TEST_F(RunNoticesTest, TheNotificationOffersSnoozeAndBringsTheWindow)
{
    clock.current = QDateTime(QDate(2010, 7, 5), QTime(23, 50, 0));
    notices->showRunReport(sentMailOf(QStringLiteral("周报"), {QStringLiteral("正文")}));
    notices->openBoxes().value(0)->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().isEmpty(); }));
    notices->showRunReport(reminderOf(QStringLiteral("睡觉")));
    ASSERT_EQ(notifier.notifications.size(), 2);
    EXPECT_EQ(notifier.notifications[0].title, QStringLiteral("邮件:周报"));
    EXPECT_EQ(notifier.notifications[0].body, QStringLiteral("邮件已发送。\n\n正文"));
    EXPECT_EQ(notifier.notifications[0].actionKeys, QStringList{QStringLiteral("default")});
    EXPECT_EQ(notifier.notifications[1].actionKeys,
              (QStringList{QStringLiteral("default"), QStringLiteral("snooze-5"),
                           QStringLiteral("snooze-10"), QStringLiteral("snooze-30"),
                           QStringLiteral("snooze-60")}));

    QSignalSpy wanted(notices, &RunNotices::windowWanted);
    notifier.click(0, QStringLiteral("default"));
    EXPECT_EQ(wanted.count(), 1);

    notifier.click(1, QStringLiteral("snooze-30"));
    EXPECT_EQ(book->pending()->lines(),
              QStringList{QStringLiteral("2010-07-06|星期**|00:20|一次|提醒|ON|0|稍后提醒：睡觉")});
    // Snoozed once: a second click on the same notification adds nothing.
    notifier.click(1, QStringLiteral("snooze-5"));
    EXPECT_EQ(book->pending()->count(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices->openBoxes().isEmpty(); }, 2000));

    // Without actions in the notification, the box alone offers them.
    notifier.actions = false;
    notices->showRunReport(reminderOf(QStringLiteral("喝水")));
    EXPECT_EQ(notifier.notifications.last().actionKeys, QStringList{QStringLiteral("default")});
}

// One box per run says all of it: a missed run made up says when it was due; a mail says
// whether it went, and when it did not, why and when it is tried again or that it waits for
// "重新发送"; a reminder on time says nothing but its body. Only a mail that went well gets
// an information icon. The notification says the same, shorter. Put off again, a reminder
// keeps one "稍后提醒：".
TEST_F(RunNoticesTest, OneBoxSaysWhatBecameOfTheRunWhyAndWhatComesNext)
{
    RunReport missed = reminderOf(QStringLiteral("交房租"), {QStringLiteral("转账")});
    missed.started = missed.due.addDays(2);
    RunReport retried =
        reportOf(kActionMail, QStringLiteral("周报"), {}, RunReport::Outcome::Failed);
    retried.reason = RunReason::Retry;
    retried.started = retried.due.addSecs(5 * 60);
    retried.failure = QStringLiteral("无法连接服务器：连接被拒绝");
    retried.retryAt = retried.started.addSecs(15 * 60);
    RunReport given = reportOf(kActionMail, QStringLiteral("月报"), {QStringLiteral("正文")},
                               RunReport::Outcome::Failed);
    given.failure = QStringLiteral("邮件没有收件人，没有发送。");
    RunReport unsure = reportOf(kActionMail, QStringLiteral("月报"), {QStringLiteral("正文")},
                                RunReport::Outcome::MayHaveArrived);
    unsure.failure = QStringLiteral("服务器在邮件结束后没有回答");
    RunReport refused = sentMailOf(QStringLiteral("通知"), {QStringLiteral("正文")});
    refused.refused = QStringLiteral("以下收件人被服务器拒收：\nb@example.com: 550 no such user");
    const struct
    {
        const char *label;
        RunReport report;
        QMessageBox::Icon icon;
        QString informative;
        QString notified;
    } cases[] = {
        {"on time", reminderOf(QStringLiteral("喝水"), {QStringLiteral("一杯")}),
         QMessageBox::Warning, QStringLiteral("一杯"), QStringLiteral("一杯")},
        {"made up", missed, QMessageBox::Warning,
         QStringLiteral("这是错过的任务，原定于 2010-07-05 10:00 执行。\n\n转账"),
         QStringLiteral("错过的任务，原定于 2010-07-05 10:00。\n\n转账")},
        {"sent", sentMailOf(QStringLiteral("日报"), {QStringLiteral("正文")}),
         QMessageBox::Information, QStringLiteral("邮件已发送。\n\n正文"),
         QStringLiteral("邮件已发送。\n\n正文")},
        {"retry that failed and is tried again", retried, QMessageBox::Warning,
         QStringLiteral("邮件发送失败！请检查发信电邮及SMTP\n原因：无法连接服务器：连接被拒绝\n"
                        "将于 10:20 重试。"),
         QStringLiteral("邮件发送失败，将于 10:20 重试。\n无法连接服务器：连接被拒绝")},
        {"failure that waits for the user", given, QMessageBox::Warning,
         QStringLiteral("邮件发送失败！请检查发信电邮及SMTP\n原因：邮件没有收件人，没有发送。\n"
                        "不会自动重试，可在任务列表中右键点击该任务，选择“重新发送”。\n\n正文"),
         QStringLiteral("邮件发送失败，不会自动重试，可“重新发送”。\n邮件没有收件人，没有发送。"
                        "\n\n正文")},
        {"may have gone", unsure, QMessageBox::Warning,
         QStringLiteral("邮件可能已经发送，服务器没有确认。\n原因：服务器在邮件结束后没有回答\n\n"
                        "正文"),
         QStringLiteral("邮件可能已经发送，服务器没有确认。\n服务器在邮件结束后没有回答\n\n正文")},
        {"sent but a recipient refused", refused, QMessageBox::Warning,
         QStringLiteral("邮件已发送。\n以下收件人被服务器拒收：\nb@example.com: 550 no such "
                        "user\n\n正文"),
         QStringLiteral(
             "邮件已发送，但有收件人被拒收：以下收件人被服务器拒收：；b@example.com: 550 "
             "no such user\n\n正文")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        notifier.notifications.clear();
        notices->showRunReport(c.report);
        const QList<QMessageBox *> boxes = notices->openBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0]->windowTitle(),
                  (c.report.isReminder() ? QStringLiteral("提醒:") : QStringLiteral("邮件:")) +
                      c.report.entry.subject);
        EXPECT_EQ(boxes[0]->informativeText(), c.informative);
        EXPECT_EQ(boxes[0]->icon(), c.icon);
        ASSERT_EQ(notifier.notifications.size(), 1);
        EXPECT_EQ(notifier.notifications[0].title, boxes[0]->windowTitle());
        EXPECT_EQ(notifier.notifications[0].body, c.notified);
        boxes[0]->button(QMessageBox::Ok)->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().isEmpty(); }, 5000));
    }

    EXPECT_EQ(RunNotices::snoozedSubject(QStringLiteral("喝水")), QStringLiteral("稍后提醒：喝水"));
    EXPECT_EQ(RunNotices::snoozedSubject(QStringLiteral("稍后提醒：喝水")),
              QStringLiteral("稍后提醒：喝水"));
}

} // namespace
