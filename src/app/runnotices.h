#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

namespace platform {
class Notifier;
}

#include "tasks/runreport.h"

namespace tasks {
class Clock;
class TaskBook;
} // namespace tasks

// The boxes a run shows, and the notification that goes with each task's content, so a
// run is seen whether the window is in view, in the tray or behind an open dialog.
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

    // `notifier` may be null (no notifications). `window` is the main window.
    RunNotices(tasks::TaskBook *book, const tasks::Clock *clock, platform::Notifier *notifier,
               QWidget *window);
    ~RunNotices() override;

    // A box with an OK button that returns at once.
    void showNotice(const QString &caption, const QString &text);
    // The box and the notification of a task that has run: captioned "提醒:" or "邮件:" and
    // the subject, the subject as its text, then when a missed run was due, what became of a
    // mail, and the body.
    void showRunReport(const tasks::RunReport &report);
    // A failure the user must hear about, in a box of the same kind.
    void showError(const QString &caption, const QString &text);

    // Adds the reminder again, `minutes` from now, as a once-only task whose subject says it
    // was put off. False with the reason when it could not be stored.
    bool snooze(const tasks::TaskEntry &entry, const tasks::TaskDetail &detail, int minutes,
                QString *error);
    // The subject of a reminder put off for later.
    static QString snoozedSubject(const QString &subject);

    QList<QMessageBox *> openBoxes() const;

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
        QPointer<QMessageBox> box;
    };

    QMessageBox *makeBox(int icon, const QString &caption);
    void addSnoozeButton(QMessageBox *box, const QString &tag);
    void snoozeFromUser(const QString &tag, int minutes);
    void show(QMessageBox *box, int narrowest = 0);
    // Shows less of `body` until the box fits the screen's free area, and places it there.
    void fitToScreen(QMessageBox *box, const QString &body);
    void place(QMessageBox *box, int step);
    void notificationAction(const QString &tag, const QString &key);

    tasks::TaskBook *m_book;
    const tasks::Clock *m_clock;
    platform::Notifier *m_notifier;
    QWidget *m_window;
    QList<QPointer<QMessageBox>> m_boxes;
    QHash<QString, Reminder> m_reminders; // by tag
    quint64 m_nextTag = 1;
};
