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

// What a task's box says of the run before the body, with an empty line after it: when a
// missed run made up was due, and what became of a mail. Empty for a reminder on time.
QString aboutTheRun(const tasks::RunReport &report)
{
    QStringList lines;
    if (report.reason == tasks::RunReason::Due && report.due.isValid() &&
        report.started.isValid() && report.due.secsTo(report.started) >= 60) {
        lines << QStringLiteral("这是错过的任务，原定于 %1 执行。")
                     .arg(report.due.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    switch (report.outcome) {
    case tasks::RunReport::Outcome::Shown:
        break;
    case tasks::RunReport::Outcome::Sent:
        lines << QStringLiteral("邮件已发送。");
        break;
    case tasks::RunReport::Outcome::Failed:
        lines << QStringLiteral("邮件没有发送成功。");
        break;
    case tasks::RunReport::Outcome::MayHaveArrived:
        lines << QStringLiteral("邮件可能已经发送，服务器没有确认。");
        break;
    }
    if (lines.isEmpty())
        return {};
    return lines.join(u'\n') + (report.detail.body.isEmpty() ? QString() : QStringLiteral("\n\n"));
}

} // namespace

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
    return box;
}

void RunNotices::showNotice(const QString &caption, const QString &text)
{
    QMessageBox *box = makeBox(QMessageBox::Warning, shownSubject(caption));
    box->setText(text);
    show(box);
    fitToScreen(box, QString());
}

void RunNotices::showRunReport(const tasks::RunReport &report)
{
    const QString subject = shownSubject(report.entry.subject);
    const QString caption =
        shownSubject((report.isReminder() ? QStringLiteral("提醒:") : QStringLiteral("邮件:")) +
                     report.entry.subject);
    QMessageBox *box = makeBox(QMessageBox::Warning, caption);
    box->setText(subject.isEmpty() ? caption : subject);
    // The notification shows the body as well as the box: its direction controls are made
    // visible here, once, for both.
    const QString body = forms::withVisibleBidiControls(
        withLineFeeds(aboutTheRun(report) + report.detail.body.join(QStringLiteral("\n"))));
    box->setInformativeText(shownText(body, kShownCharacters, kShownLines));
    const QString tag = QString::number(m_nextTag++);
    QList<platform::Notifier::Action> actions;
    if (report.isReminder()) {
        m_reminders.insert(tag, Reminder{report.entry, report.detail, box});
        connect(box, &QObject::destroyed, this, [this, tag] {
            if (auto found = m_reminders.find(tag); found != m_reminders.end())
                found->box = nullptr;
        });
        addSnoozeButton(box, tag);
        if (m_notifier && m_notifier->supportsActions()) {
            for (const int minutes : kSnoozeMinutes)
                actions.append({kSnoozeKey.arg(minutes), snoozeLabel(minutes)});
        }
    }
    show(box, kNarrowestTaskBox);
    fitToScreen(box, body);
    if (m_notifier) {
        actions.prepend({platform::Notifier::kDefaultAction, QStringLiteral("显示")});
        m_notifier->notify(tag, caption, shownText(body, kNotifiedCharacters, 6), actions);
    }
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
    const Reminder reminder = *found;
    m_reminders.remove(tag);
    QString error;
    if (!snooze(reminder.entry, reminder.detail, minutes, &error)) {
        showError(QStringLiteral("稍后提醒"), QStringLiteral("无法加入稍后提醒：\n") + error);
        return;
    }
    // As if the user had pressed OK: a message box refuses a plain close.
    if (reminder.box)
        reminder.box->button(QMessageBox::Ok)->click();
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
    // A word longer than the screen is wide (a path, a link) is cut at the edge rather
    // than pushing the box over it.
    const QRect area = screen->availableGeometry();
    const QSize frame = box->frameGeometry().size() - box->size();
    if (box->frameGeometry().width() > area.width()) {
        const int width = area.width() - frame.width();
        int height = box->height();
        if (box->layout()->hasHeightForWidth())
            height = box->layout()->totalHeightForWidth(width);
        box->setFixedSize(width, std::min(height, area.height() - frame.height()));
    }
    place(box, box->property("step").toInt());
}
