// The boxes and notifications of a run: in front of whatever is open, stepped so none
// hides another, the subject in the text, a large body cut short, and "稍后提醒" from the
// box and from the notification as a once-only task on disk.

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
    notices->showRunReport(
        sentMailOf(QStringLiteral("周报"), {QStringLiteral("第一行"), QStringLiteral("第二行")}));
    notices->showError(QStringLiteral("Vantoreshel"), QStringLiteral("写不进去"));
    const QList<QMessageBox *> boxes = notices->openBoxes();
    ASSERT_EQ(boxes.size(), 3);
    // A reminder without a body still says what it is about.
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("喝水"));
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("提醒:喝水"));
    EXPECT_EQ(boxes[1]->text(), QStringLiteral("周报"));
    EXPECT_EQ(boxes[1]->informativeText(), QStringLiteral("邮件已发送。\n\n第一行\n第二行"));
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
    notices->showRunReport(reminderOf(subject, {markup, QStringLiteral("第二行")}));
    notices->showRunReport(reportOf(kActionMail, markup, {markup}, RunReport::Outcome::Failed));
    notices->showError(QStringLiteral("Vantoreshel"), markup);
    const QList<QMessageBox *> boxes = notices->openBoxes();
    ASSERT_EQ(boxes.size(), 3);

    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("提醒:") + shownSubject);
    EXPECT_EQ(boxes[0]->text(), shownSubject);
    EXPECT_EQ(boxes[0]->informativeText(), markup + QStringLiteral("\n第二行"));
    EXPECT_EQ(boxes[1]->text(), markup);
    EXPECT_EQ(boxes[2]->text(), markup);
    for (QMessageBox *box : boxes) {
        const QList<QLabel *> labels = box->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            if (!label->text().isEmpty()) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            }
        }
    }
    auto *informative = boxes[0]->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);

    ASSERT_EQ(notifier.notifications.size(), 2);
    EXPECT_EQ(notifier.notifications[0].title, QStringLiteral("提醒:") + shownSubject);
    EXPECT_EQ(notifier.notifications[0].body, markup + QStringLiteral("\n第二行"));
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
// notification, and a body shows less until the box fits. A short caption is not cut.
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices->openBoxes().size() == 1; }, 2000));

    // Without actions in the notification, the box alone offers them.
    notifier.actions = false;
    notices->showRunReport(reminderOf(QStringLiteral("喝水")));
    EXPECT_EQ(notifier.notifications.last().actionKeys, QStringList{QStringLiteral("default")});
}

// What the box says of the run: a missed run made up says when it was due, a mail says
// whether it went, a reminder on time says nothing but its body. Put off again, a reminder
// keeps one "稍后提醒：".
TEST_F(RunNoticesTest, TheBoxSaysWhenAMissedRunWasDueAndWhatBecameOfTheMail)
{
    RunReport missed = reminderOf(QStringLiteral("交房租"), {QStringLiteral("转账")});
    missed.started = missed.due.addDays(2);
    RunReport retried =
        reportOf(kActionMail, QStringLiteral("周报"), {}, RunReport::Outcome::Failed);
    retried.reason = RunReason::Retry;
    retried.started = retried.due.addSecs(5 * 60);
    const struct
    {
        const char *label;
        RunReport report;
        QString informative;
    } cases[] = {
        {"on time", reminderOf(QStringLiteral("喝水"), {QStringLiteral("一杯")}),
         QStringLiteral("一杯")},
        {"made up", missed,
         QStringLiteral("这是错过的任务，原定于 2010-07-05 10:00 执行。\n\n转账")},
        {"retry that failed", retried, QStringLiteral("邮件没有发送成功。")},
        {"may have gone",
         reportOf(kActionMail, QStringLiteral("月报"), {QStringLiteral("正文")},
                  RunReport::Outcome::MayHaveArrived),
         QStringLiteral("邮件可能已经发送，服务器没有确认。\n\n正文")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        notices->showRunReport(c.report);
        QMessageBox *box = notices->openBoxes().value(0);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->informativeText(), c.informative);
        box->button(QMessageBox::Ok)->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return notices->openBoxes().isEmpty(); }, 5000));
    }

    EXPECT_EQ(RunNotices::snoozedSubject(QStringLiteral("喝水")), QStringLiteral("稍后提醒：喝水"));
    EXPECT_EQ(RunNotices::snoozedSubject(QStringLiteral("稍后提醒：喝水")),
              QStringLiteral("稍后提醒：喝水"));
}

} // namespace
