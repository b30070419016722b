#include "runnotices.h"

#include "forms/formparts.h"
#include "forms/plaintext.h"
#include "platform/notifier.h"
#include "tasks/clock.h"
#include "tasks/taskbook.h"
#include "tasks/taskentry.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTextEdit>
#include <QTimer>

namespace {

const QString kSnoozeKey = QStringLiteral("snooze-%1");
const QString kSnoozedPrefix = QStringLiteral("稍后提醒：");

QString snoozeLabel(int minutes)
{
    return minutes < 60 ? QStringLiteral("%1分钟后提醒").arg(minutes)
                        : QStringLiteral("%1小时后提醒").arg(minutes / 60);
}

// A subject as boxes and notifications show it: at most so many characters, with its
// direction controls made visible.
QString shownSubject(const QString &subject)
{
    constexpr int kMost = RunNotices::kShownSubjectCharacters;
    QString shown = subject;
    if (shown.size() > kMost) {
        shown.truncate(shown.at(kMost - 1).isHighSurrogate() ? kMost - 1 : kMost);
        shown += QStringLiteral("…");
    }
    return forms::withVisibleBidiControls(shown);
}

// A label shows a CR as a character of its own: each line break becomes one LF.
QString withLineFeeds(const QString &text)
{
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    flat.replace(u'\r', u'\n');
    return flat;
}

const QString kMailFailedText = QStringLiteral("邮件发送失败！请检查发信电邮及SMTP");

QString timeOf(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("HH:mm"));
}

// What happens next to a mail that did not go.
QString nextForFailure(const tasks::RunReport &report)
{
    return report.retryAt.isValid()
               ? QStringLiteral("将于 %1 重试。").arg(timeOf(report.retryAt))
               : QStringLiteral("不会自动重试，可在任务列表中右键点击该任务，选择“重新发送”。");
}

bool isMissedRun(const tasks::RunReport &report)
{
    return report.reason == tasks::RunReason::Due && report.due.isValid() &&
           report.started.isValid() && report.due.secsTo(report.started) >= 60;
}

// A run's outcome in a word, as the completed list says it.
QString outcomeWord(const tasks::RunReport &report)
{
    switch (report.outcome) {
    case tasks::RunReport::Outcome::Shown:
        return QStringLiteral("已提醒");
    case tasks::RunReport::Outcome::Sent:
        return report.refused.isEmpty() ? QStringLiteral("发送成功")
                                        : QStringLiteral("发送成功，但有收件人被拒收");
    case tasks::RunReport::Outcome::Failed:
        return QStringLiteral("发送失败");
    case tasks::RunReport::Outcome::MayHaveArrived:
        return QStringLiteral("可能已经发送");
    }
    return {};
}

// A reason as one line of a list: its breaks become "；".
QString oneLine(const QString &text)
{
    QStringList parts = withLineFeeds(text).split(u'\n', Qt::SkipEmptyParts);
    for (QString &part : parts)
        part = part.trimmed();
    parts.removeAll(QString());
    return parts.join(QStringLiteral("；"));
}

// What a notification says of the run before the body: the same as the box, shorter.
QString notifiedAbout(const tasks::RunReport &report)
{
    QStringList lines;
    if (isMissedRun(report)) {
        lines << QStringLiteral("错过的任务，原定于 %1。")
                     .arg(report.due.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    switch (report.outcome) {
    case tasks::RunReport::Outcome::Shown:
        break;
    case tasks::RunReport::Outcome::Sent:
        lines << (report.refused.isEmpty()
                      ? QStringLiteral("邮件已发送。")
                      : QStringLiteral("邮件已发送，但有收件人被拒收：") + oneLine(report.refused));
        break;
    case tasks::RunReport::Outcome::Failed:
        lines << (report.retryAt.isValid()
                      ? QStringLiteral("邮件发送失败，将于 %1 重试。").arg(timeOf(report.retryAt))
                      : QStringLiteral("邮件发送失败，不会自动重试，可“重新发送”。"));
        if (!report.failure.isEmpty())
            lines << oneLine(report.failure);
        break;
    case tasks::RunReport::Outcome::MayHaveArrived:
        lines << QStringLiteral("邮件可能已经发送，服务器没有确认。");
        if (!report.failure.isEmpty())
            lines << oneLine(report.failure);
        break;
    }
    if (lines.isEmpty())
        return {};
    return lines.join(u'\n') + (report.detail.body.isEmpty() ? QString() : QStringLiteral("\n\n"));
}

} // namespace

QString RunNotices::aboutTheRun(const tasks::RunReport &report)
{
    QStringList lines;
    if (isMissedRun(report)) {
        lines << QStringLiteral("这是错过的任务，原定于 %1 执行。")
                     .arg(report.due.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    switch (report.outcome) {
    case tasks::RunReport::Outcome::Shown:
        break;
    case tasks::RunReport::Outcome::Sent:
        lines << QStringLiteral("邮件已发送。");
        if (!report.refused.isEmpty())
            lines << report.refused;
        break;
    case tasks::RunReport::Outcome::Failed:
        lines << kMailFailedText;
        if (!report.failure.isEmpty())
            lines << QStringLiteral("原因：") + report.failure;
        lines << nextForFailure(report);
        break;
    case tasks::RunReport::Outcome::MayHaveArrived:
        lines << QStringLiteral("邮件可能已经发送，服务器没有确认。");
        if (!report.failure.isEmpty())
            lines << QStringLiteral("原因：") + report.failure;
        break;
    }
    if (lines.isEmpty())
        return {};
    return lines.join(u'\n') + (report.detail.body.isEmpty() ? QString() : QStringLiteral("\n\n"));
}

QString RunNotices::summaryLine(const tasks::RunReport &report)
{
    // A run that went wrong is marked where the eye runs down the list.
    const QString word = report.wentWrong() ? QStringLiteral("【%1】").arg(outcomeWord(report))
                                            : outcomeWord(report);
    QString line = QStringLiteral("%1  %2  %3")
                       .arg(timeOf(report.started.isValid() ? report.started : report.due), word,
                            shownSubject(report.entry.subject));
    if (isMissedRun(report)) {
        line += QStringLiteral("（错过的任务，原定于 %1）")
                    .arg(report.due.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    // A server's answer can run long; the run's own box had it whole.
    constexpr int kMost = 120;
    const auto cut = [](const QString &text) {
        return text.size() > kMost ? text.left(kMost) + QStringLiteral("…") : text;
    };
    QStringList why;
    if (!report.failure.isEmpty())
        why << cut(oneLine(report.failure));
    if (!report.refused.isEmpty())
        why << cut(oneLine(report.refused));
    if (report.outcome == tasks::RunReport::Outcome::Failed)
        why << nextForFailure(report);
    if (!why.isEmpty())
        line += QStringLiteral("\n        ") + why.join(QStringLiteral(" "));
    return line;
}

RunNotices::RunNotices(tasks::TaskBook *book, const tasks::Clock *clock,
                       platform::Notifier *notifier, QWidget *window)
    : QObject(window)
    , m_book(book)
    , m_clock(clock)
    , m_notifier(notifier)
    , m_window(window)
{
    if (m_notifier)
        connect(m_notifier, &platform::Notifier::actionInvoked, this,
                &RunNotices::notificationAction);
    // Each pause ends by taking in what joined meanwhile, so the last run of a burst is
    // never left out.
    m_summaryRefresh.setSingleShot(true);
    m_summaryRefresh.setInterval(kSummaryRefreshMs);
    connect(&m_summaryRefresh, &QTimer::timeout, this, [this] {
        if (m_runBox.boxBehind)
            refreshSummary();
    });
    m_summaryNotify.setSingleShot(true);
    m_summaryNotify.setInterval(kSummaryNotifyMs);
    connect(&m_summaryNotify, &QTimer::timeout, this, [this] {
        if (m_runBox.notificationBehind)
            notifySummary();
    });
}

RunNotices::~RunNotices()
{
    for (const QPointer<QMessageBox> &box : std::as_const(m_boxes))
        delete box.data();
}

QString RunNotices::shownText(const QString &text, int characters, int lines)
{
    qsizetype end = text.size();
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < text.size() && i < end; ++i) {
        if (text.at(i) == u'\n' && ++breaks >= lines)
            end = i;
    }
    end = std::min<qsizetype>(end, characters);
    if (end >= text.size())
        return text;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    QString shown = text.left(end);
    while (shown.endsWith(u'\r') || shown.endsWith(u'\n'))
        shown.chop(1);
    return shown + QStringLiteral("\n……（正文较长，只显示开头）");
}

QList<QMessageBox *> RunNotices::openBoxes() const
{
    QList<QMessageBox *> boxes;
    for (const QPointer<QMessageBox> &box : m_boxes) {
        if (box && box->isVisible())
            boxes << box.data();
    }
    return boxes;
}

QMessageBox *RunNotices::makeBox(int icon, const QString &caption)
{
    // Owned by the dialog the user has open, if any: a box of its own would be blocked
    // behind that dialog's modality until it closed. Never by a message box, which goes
    // when it is answered and would take this one with it; a box that holds up only its
    // own window blocks no box without an owner.
    QWidget *owner = QApplication::activeModalWidget();
    while (owner &&
           (qobject_cast<QMessageBox *>(owner) || owner->windowModality() != Qt::ApplicationModal))
        owner = owner->parentWidget() ? owner->parentWidget()->window() : nullptr;
    auto *box = new QMessageBox(QMessageBox::Icon(icon), caption, QString(), QMessageBox::Ok, owner,
                                Qt::Dialog | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // Escape answers the box also once it has "稍后提醒" and details beside OK.
    box->setEscapeButton(QMessageBox::Ok);
    return box;
}

void RunNotices::showNotice(const QString &caption, const QString &text)
{
    QMessageBox *box = makeBox(QMessageBox::Warning, shownSubject(caption));
    // A message box sizes itself to its text, past the screen's edge if it must.
    box->setText(shownText(text, kShownCharacters, kShownLines));
    show(box);
    fitToScreen(box, QString());
}

QMessageBox *RunNotices::runBox() const
{
    return m_runBox.box && m_runBox.box->isVisible() ? m_runBox.box.data() : nullptr;
}

void RunNotices::showRunReport(const tasks::RunReport &report)
{
    if (runBox())
        joinRunBox(report);
    else
        showLoneRun(report);
}

void RunNotices::showLoneRun(const tasks::RunReport &report)
{
    const QString subject = shownSubject(report.entry.subject);
    const QString caption =
        shownSubject((report.isReminder() ? QStringLiteral("提醒:") : QStringLiteral("邮件:")) +
                     report.entry.subject);
    // A mail that went is good news; anything else wants the user's eye.
    const bool good = report.outcome == tasks::RunReport::Outcome::Sent && !report.wentWrong();
    QMessageBox *box = makeBox(good ? QMessageBox::Information : QMessageBox::Warning, caption);
    box->setText(subject.isEmpty() ? caption : subject);
    // The notification shows the body as well as the box: its direction controls are made
    // visible here, once, for both.
    const QString bodyText = withLineFeeds(report.detail.body.join(QStringLiteral("\n")));
    const QString body =
        forms::withVisibleBidiControls(withLineFeeds(aboutTheRun(report)) + bodyText);
    box->setInformativeText(shownText(body, kShownCharacters, kShownLines));
    const QString tag = QString::number(m_nextTag++);
    m_runBox = RunBox{box, tag, {}, false, false, false};
    m_runBox.runs << report;
    m_runBox.runs.last().detail.body = report.detail.body.mid(0, 1);
    m_summaryRefresh.stop();
    m_summaryNotify.stop();
    if (report.isReminder())
        keepReminder(tag, box, report);
    show(box, kNarrowestTaskBox);
    fitToScreen(box, body);
    if (m_notifier) {
        const QString notified =
            forms::withVisibleBidiControls(withLineFeeds(notifiedAbout(report)) + bodyText);
        m_notifier->notify(tag, caption, shownText(notified, kNotifiedCharacters, 6),
                           notificationActions(report.isReminder()));
    }
    // A run that follows soon joins this box; its notification waits a little so the two do
    // not race past the user.
    m_summaryNotify.start();
}

void RunNotices::joinRunBox(const tasks::RunReport &report)
{
    tasks::RunReport kept = report;
    // A summary shows no more of a body than its first line; a reminder keeps its own for
    // "稍后提醒".
    kept.detail.body = report.detail.body.mid(0, 1);
    m_runBox.runs << kept;
    if (report.isReminder())
        keepReminder(m_runBox.tag, m_runBox.box, report);
    m_runBox.boxBehind = true;
    m_runBox.notificationBehind = true;
    if (!m_summaryRefresh.isActive())
        refreshSummary();
    if (!m_summaryNotify.isActive())
        notifySummary();
}

void RunNotices::keepReminder(const QString &tag, QMessageBox *box, const tasks::RunReport &report)
{
    Reminders &reminders = m_reminders[tag];
    reminders.list.append(Reminder{report.entry, report.detail});
    if (!reminders.box) {
        reminders.box = box;
        addSnoozeButton(box, tag);
        connect(box, &QObject::destroyed, this, [this, tag] {
            if (auto found = m_reminders.find(tag); found != m_reminders.end())
                found->box = nullptr;
        });
    }
}

QList<platform::Notifier::Action> RunNotices::notificationActions(bool snooze) const
{
    QList<platform::Notifier::Action> actions{
        {platform::Notifier::kDefaultAction, QStringLiteral("显示")}};
    if (snooze && m_notifier->supportsActions()) {
        for (const int minutes : kSnoozeMinutes)
            actions.append({kSnoozeKey.arg(minutes), snoozeLabel(minutes)});
    }
    return actions;
}

namespace {

// The runs of a summary, those that went wrong first, each group in the order it ran.
QList<const tasks::RunReport *> wrongFirst(const QList<tasks::RunReport> &runs)
{
    QList<const tasks::RunReport *> ordered;
    for (const tasks::RunReport &run : runs) {
        if (run.wentWrong())
            ordered << &run;
    }
    for (const tasks::RunReport &run : runs) {
        if (!run.wentWrong())
            ordered << &run;
    }
    return ordered;
}

QString summaryTitle(qsizetype runs)
{
    return QStringLiteral("%1 个任务已执行").arg(runs);
}

// "其中 2 个邮件发送失败。" and the like; empty when nothing went wrong.
QString troubleCount(const QList<tasks::RunReport> &runs)
{
    int failed = 0, unsure = 0, refused = 0;
    for (const tasks::RunReport &run : runs) {
        if (run.outcome == tasks::RunReport::Outcome::Failed)
            ++failed;
        else if (run.outcome == tasks::RunReport::Outcome::MayHaveArrived)
            ++unsure;
        else if (!run.refused.isEmpty())
            ++refused;
    }
    QStringList parts;
    if (failed > 0)
        parts << QStringLiteral("%1 个邮件发送失败").arg(failed);
    if (unsure > 0)
        parts << QStringLiteral("%1 个邮件可能已经发送但服务器没有确认").arg(unsure);
    if (refused > 0)
        parts << QStringLiteral("%1 个邮件有收件人被拒收").arg(refused);
    return parts.isEmpty() ? QString()
                           : QStringLiteral("其中 ") + parts.join(QStringLiteral("，")) + u'。';
}

} // namespace

namespace {

// The text edit a message box keeps its details in, once it has any.
QTextEdit *detailsOf(const QMessageBox *box)
{
    return box->findChild<QTextEdit *>();
}

} // namespace

// Every run the box has taken in, in the order they ran, with the first line of each body,
// under "显示详细信息"; the button fills them in before it shows them.
void RunNotices::fillDetails()
{
    m_runBox.detailsBehind = false;
    QMessageBox *box = m_runBox.box;
    if (!box)
        return;
    QStringList all;
    all.reserve(m_runBox.runs.size());
    for (const tasks::RunReport &run : std::as_const(m_runBox.runs)) {
        QString line = summaryLine(run);
        if (!run.detail.body.isEmpty())
            line +=
                QStringLiteral("\n        ") + shownText(oneLine(run.detail.body.first()), 80, 1);
        all << line;
    }
    const bool first = !detailsOf(box);
    box->setDetailedText(all.join(u'\n'));
    if (!first)
        return;
    // The button comes with the first details; pressed comes before the click shows them.
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::ActionRole &&
            button->objectName() != QStringLiteral("SnoozeButton")) {
            connect(button, &QAbstractButton::pressed, this, [this, box] {
                if (m_runBox.box == box && m_runBox.detailsBehind)
                    fillDetails();
            });
        }
    }
}

// The run box as a summary of every run it has taken in: its title, the runs that went
// wrong counted, the first of them listed, and all of them in the order they ran under
// "显示详细信息".
void RunNotices::refreshSummary()
{
    m_runBox.boxBehind = false;
    QMessageBox *box = m_runBox.box;
    if (!box)
        return;
    const QList<tasks::RunReport> &runs = m_runBox.runs;
    const QString title = summaryTitle(runs.size());
    box->setWindowTitle(title);
    box->setText(title);
    const QString trouble = troubleCount(runs);
    box->setIcon(trouble.isEmpty() ? QMessageBox::Information : QMessageBox::Warning);
    const QList<const tasks::RunReport *> ordered = wrongFirst(runs);
    const auto listFirst = [&](qsizetype count) {
        QStringList listed;
        if (!trouble.isEmpty())
            listed << trouble << QString();
        for (qsizetype i = 0; i < ordered.size() && i < count; ++i)
            listed << summaryLine(*ordered[i]);
        if (ordered.size() > count) {
            listed << QStringLiteral("……另有 %1 个任务，点“显示详细信息”可看全部。")
                          .arg(ordered.size() - count);
        }
        box->setInformativeText(listed.join(u'\n'));
        forms::makePlainText(box);
        box->adjustSize();
    };
    qsizetype count = kSummaryListed;
    listFirst(count);
    // Fewer runs listed until the box fits the screen; the details list them all.
    if (const QScreen *screen = m_window->screen()) {
        const int room = screen->availableGeometry().height();
        while (box->frameGeometry().height() > room && count > 0) {
            count /= 2;
            listFirst(count);
        }
    }
    // The details list every run: a thousand lines laid out anew on every refresh were much
    // of what a burst cost, for a list the user may never open. They are filled in when
    // shown, and when the user opens them.
    if (const QTextEdit *details = detailsOf(box); !details || details->isVisible()) {
        fillDetails();
    } else {
        m_runBox.detailsBehind = true;
    }
    forms::makePlainText(box);
    box->adjustSize();
    keepWithinScreen(box);
    // Grown, it must still be on the screen; where the user put it, if it fits there.
    if (const QScreen *screen = m_window->screen()) {
        const QRect area = screen->availableGeometry();
        const QRect frame = box->frameGeometry();
        if (!area.contains(frame))
            place(box, box->property("step").toInt());
    }
    m_summaryRefresh.start();
}

void RunNotices::notifySummary()
{
    m_runBox.notificationBehind = false;
    if (!m_notifier || !m_runBox.box)
        return;
    const QList<tasks::RunReport> &runs = m_runBox.runs;
    QStringList lines;
    if (const QString trouble = troubleCount(runs); !trouble.isEmpty())
        lines << trouble;
    const QList<const tasks::RunReport *> ordered = wrongFirst(runs);
    for (const tasks::RunReport *run : ordered) {
        lines << summaryLine(*run).section(u'\n', 0, 0).simplified();
        if (lines.size() >= 5)
            break;
    }
    bool reminders = false;
    for (const tasks::RunReport &run : runs)
        reminders = reminders || run.isReminder();
    // The same tag as the first run's notification: a desktop that replaces by it shows one.
    m_notifier->notify(m_runBox.tag, summaryTitle(runs.size()),
                       shownText(lines.join(u'\n'), kNotifiedCharacters, 6),
                       notificationActions(reminders));
    m_summaryNotify.start();
}

void RunNotices::showError(const QString &caption, const QString &text)
{
    QMessageBox *box = makeBox(QMessageBox::Critical, caption);
    box->setText(text);
    show(box);
    fitToScreen(box, QString());
}

void RunNotices::addSnoozeButton(QMessageBox *box, const QString &tag)
{
    auto *button = new QPushButton(QStringLiteral("稍后提醒"), box);
    button->setObjectName(QStringLiteral("SnoozeButton"));
    auto *menu = new QMenu(button);
    for (const int minutes : kSnoozeMinutes) {
        QAction *action = menu->addAction(snoozeLabel(minutes));
        action->setObjectName(QStringLiteral("Snooze%1").arg(minutes));
        connect(action, &QAction::triggered, this,
                [this, tag, minutes] { snoozeFromUser(tag, minutes); });
    }
    button->setMenu(menu);
    box->addButton(button, QMessageBox::ActionRole);
    box->setDefaultButton(QMessageBox::Ok);
}

void RunNotices::snoozeFromUser(const QString &tag, int minutes)
{
    const auto found = m_reminders.constFind(tag);
    if (found == m_reminders.constEnd())
        return;
    const Reminders reminders = *found;
    m_reminders.remove(tag);
    QStringList errors;
    for (const Reminder &reminder : reminders.list) {
        QString error;
        if (!snooze(reminder.entry, reminder.detail, minutes, &error))
            errors << error;
    }
    if (!errors.isEmpty()) {
        errors.removeDuplicates();
        showError(QStringLiteral("稍后提醒"),
                  QStringLiteral("无法加入稍后提醒：\n") + errors.join(u'\n'));
        return;
    }
    // As if the user had pressed OK: a message box refuses a plain close.
    if (reminders.box)
        reminders.box->button(QMessageBox::Ok)->click();
}

QString RunNotices::snoozedSubject(const QString &subject)
{
    return subject.startsWith(kSnoozedPrefix) ? subject : kSnoozedPrefix + subject;
}

bool RunNotices::snooze(const tasks::TaskEntry &entry, const tasks::TaskDetail &detail, int minutes,
                        QString *error)
{
    const QDateTime at = m_clock->now().addSecs(qint64(minutes) * 60);
    tasks::TaskEntry later;
    later.date = at.toString(QStringLiteral("yyyy-MM-dd"));
    later.weekday = QStringLiteral("星期**");
    later.time = at.toString(QStringLiteral("HH:mm"));
    later.frequency = tasks::kFrequencyOnce;
    later.action = tasks::kActionReminder;
    later.power = tasks::kPowerOn;
    later.subject = snoozedSubject(entry.subject);
    tasks::TaskDetail content;
    content.body = detail.body;
    const tasks::TaskBook::WriteResult result = m_book->addTask(later, content, nullptr, error);
    // Not saved yet is still added: the next save writes it.
    return result == tasks::TaskBook::WriteResult::Saved ||
           result == tasks::TaskBook::WriteResult::NotSaved;
}

void RunNotices::notificationAction(const QString &tag, const QString &key)
{
    if (key == platform::Notifier::kDefaultAction) {
        Q_EMIT windowWanted();
        for (QMessageBox *box : openBoxes()) {
            box->raise();
            box->activateWindow();
        }
        return;
    }
    for (const int minutes : kSnoozeMinutes) {
        if (key == kSnoozeKey.arg(minutes)) {
            snoozeFromUser(tag, minutes);
            return;
        }
    }
}

// In front, with the focus, and a step below and right of the boxes already open.
void RunNotices::show(QMessageBox *box, int narrowest)
{
    m_boxes.removeAll(nullptr);
    const int step = 28 * int(openBoxes().size() % 8);
    m_boxes.append(box);
    box->setProperty("step", step);
    forms::makePlainText(box);
    // Wide enough for its caption, within reason: a title bar cut to "提醒:St...h" says
    // little.
    if (const QScreen *screen = m_window->screen()) {
        const int wanted =
            std::max(narrowest, box->fontMetrics().horizontalAdvance(box->windowTitle()) + 120);
        const int widest = std::min(kWidestBox, screen->availableGeometry().width() - 80);
        if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
            grid->addItem(new QSpacerItem(std::min(wanted, widest), 0, QSizePolicy::Fixed),
                          grid->rowCount(), 0, 1, grid->columnCount());
    }
    // A message box settles its size only as it shows.
    box->show();
    place(box, step);
    box->raise();
    box->activateWindow();
}

void RunNotices::place(QMessageBox *box, int step)
{
    const QScreen *screen = m_window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize outer = box->frameGeometry().size();
    QPoint at = forms::centredInside(area, outer) + QPoint(step, step);
    // The step must not push a box over the edge.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - outer.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - outer.height())));
    box->move(at);
}

void RunNotices::fitToScreen(QMessageBox *box, const QString &body)
{
    const QScreen *screen = m_window->screen();
    if (!screen)
        return;
    const int room = screen->availableGeometry().height();
    int characters = kShownCharacters;
    int lines = kShownLines;
    while (box->frameGeometry().height() > room && lines > 1) {
        characters /= 2;
        lines /= 2;
        box->setInformativeText(shownText(body, characters, lines));
        forms::makePlainText(box);
        box->adjustSize();
    }
    keepWithinScreen(box);
    place(box, box->property("step").toInt());
}

// A word longer than the screen is wide (a path, a link) is cut at the edge rather than
// pushing the box over it.
void RunNotices::keepWithinScreen(QMessageBox *box)
{
    const QScreen *screen = m_window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frame = box->frameGeometry().size() - box->size();
    if (box->frameGeometry().width() > area.width() ||
        box->frameGeometry().height() > area.height()) {
        const int width = std::min(box->width(), area.width() - frame.width());
        int height = box->height();
        if (box->layout()->hasHeightForWidth())
            height = box->layout()->totalHeightForWidth(width);
        box->setFixedSize(width, std::min(height, area.height() - frame.height()));
    }
}
