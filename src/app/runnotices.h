#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QMessageBox;
class QWidget;

#include "platform/notifier.h"
#include "tasks/runreport.h"

namespace tasks {
class Clock;
class TaskBook;
} // namespace tasks

// The boxes a run shows, and the notification that goes with each, so a run is seen
// whether the window is in view, in the tray or behind an open dialog.
//
// A run tells everything in one box: the task's subject and body and, for a mail, whether it
// went, why not, and when it is tried again (or that it waits for "重新发送"). A mail that
// went gets an information box; a failure, a mail that may not have arrived and a reminder
// get a warning.
//
// Runs that end while an earlier run's box still stands join that box, which becomes one
// summary ("N 个任务已执行") listing each run's time, outcome and subject, failures first and
// marked; its notification likewise tells of them all. So the burst starts at the second run:
// a second box would only cover the first, and by the tenth no one reads them, while a list
// shows at a glance what went wrong. A box counts as standing until it is answered, so a run
// an hour after a box the user left open joins it too: the box then says both, which the user
// still has to read. A reminder whose box stands alone keeps its box and its "稍后提醒"; a
// summary's "稍后提醒" puts off every reminder it lists. The summary takes in new runs at
// most once a second and renotifies at most every few seconds, so 1,000 runs ending within a
// minute cost a handful of repaints, not 1,000 boxes.
//
// Every box comes up in front of the main window and of any dialog open at that moment,
// and takes the focus; several open at once are stepped down and to the right so none
// hides another. A task's content box shows the subject as its text and at most the
// first few thousand characters of the body, which keeps a large body from freezing the
// window; less of both when that is needed to keep the box inside the screen. A reminder's box and
// notification offer "稍后提醒": the same reminder again as a once-only task some minutes on, which
// outlives a restart like any task and whose subject starts with "稍后提醒：".
class RunNotices : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSnoozeMinutes[] = {5, 10, 30, 60};
    // How much of a body a box or a notification shows.
    static constexpr int kShownCharacters = 4000;
    static constexpr int kShownLines = 40;
    static constexpr int kNotifiedCharacters = 300;
    // How much of a subject a box, its caption and a notification show.
    static constexpr int kShownSubjectCharacters = 200;
    // The widest a box grows to show its whole caption.
    static constexpr int kWidestBox = 600;
    // A task's box is at least this wide, so that a short subject does not leave its
    // caption cut.
    static constexpr int kNarrowestTaskBox = 360;
    // How many runs a summary lists in its text; all of them are under "显示详细信息".
    static constexpr int kSummaryListed = 12;
    // How often a summary at most takes in the runs that joined it, and renotifies.
    static constexpr int kSummaryRefreshMs = 1000;
    static constexpr int kSummaryNotifyMs = 5000;

    // `notifier` may be null (no notifications). `window` is the main window.
    RunNotices(tasks::TaskBook *book, const tasks::Clock *clock, platform::Notifier *notifier,
               QWidget *window);
    ~RunNotices() override;

    // A box with an OK button that returns at once.
    void showNotice(const QString &caption, const QString &text);
    // The box and the notification of a task that has run: captioned "提醒:" or "邮件:" and
    // the subject, the subject as its text, then when a missed run was due, what became of a
    // mail and why, and the body. Joins the summary when another run's box stands.
    void showRunReport(const tasks::RunReport &report);
    // The box of the runs that stands: a lone run's or a summary; null when none does.
    QMessageBox *runBox() const;
    // A failure the user must hear about, in a box of the same kind.
    void showError(const QString &caption, const QString &text);

    // Adds the reminder again, `minutes` from now, as a once-only task whose subject says it
    // was put off. False with the reason when it could not be stored.
    bool snooze(const tasks::TaskEntry &entry, const tasks::TaskDetail &detail, int minutes,
                QString *error);
    // The subject of a reminder put off for later.
    static QString snoozedSubject(const QString &subject);

    QList<QMessageBox *> openBoxes() const;

    // What a box says of a run before its body: when a missed run was due, what became of a
    // mail, why, and what happens next. Empty for a reminder on time.
    static QString aboutTheRun(const tasks::RunReport &report);
    // One run as a summary lists it: time, outcome and subject, then why it went wrong.
    static QString summaryLine(const tasks::RunReport &report);
    // The start of `text` that a box shows, with a note when the rest is left out.
    static QString shownText(const QString &text, int characters, int lines);

Q_SIGNALS:
    // The user clicked a notification: the window and its boxes should come forward.
    void windowWanted();

private:
    struct Reminder
    {
        tasks::TaskEntry entry;
        tasks::TaskDetail detail;
    };
    // The reminders a box (and its notification, by its tag) can put off.
    struct Reminders
    {
        QList<Reminder> list;
        QPointer<QMessageBox> box;
    };
    // The box of the runs that stands and what it tells of.
    struct RunBox
    {
        QPointer<QMessageBox> box;
        QString tag;
        QList<tasks::RunReport> runs; // bodies cut to what a summary shows
        bool boxBehind = false;       // runs joined since the box last took them in
        bool detailsBehind = false;   // runs taken in that the hidden details do not list yet
        bool notificationBehind = false;
    };

    QMessageBox *makeBox(int icon, const QString &caption);
    void showLoneRun(const tasks::RunReport &report);
    void joinRunBox(const tasks::RunReport &report);
    void refreshSummary();
    void fillDetails();
    void notifySummary();
    void keepReminder(const QString &tag, QMessageBox *box, const tasks::RunReport &report);
    QList<platform::Notifier::Action> notificationActions(bool snooze) const;
    void addSnoozeButton(QMessageBox *box, const QString &tag);
    void snoozeFromUser(const QString &tag, int minutes);
    void show(QMessageBox *box, int narrowest = 0);
    // Shows less of `body` until the box fits the screen's free area, and places it there.
    void fitToScreen(QMessageBox *box, const QString &body);
    void keepWithinScreen(QMessageBox *box);
    void place(QMessageBox *box, int step);
    void notificationAction(const QString &tag, const QString &key);

    tasks::TaskBook *m_book;
    const tasks::Clock *m_clock;
    platform::Notifier *m_notifier;
    QWidget *m_window;
    QList<QPointer<QMessageBox>> m_boxes;
    QHash<QString, Reminders> m_reminders; // by tag
    quint64 m_nextTag = 1;
    RunBox m_runBox;
    QTimer m_summaryRefresh; // while it runs, the summary has just taken in its runs
    QTimer m_summaryNotify;  // while it runs, the summary's notification is fresh
};
