#pragma once

#include <QDate>
#include <QWidget>

class QCalendarWidget;
class QMenu;
class QSpinBox;
class QTreeView;

class TaskListModel;

namespace tasks {
class Clock;
class TaskList;
} // namespace tasks

// The tab "每日行事历": a month calendar steered by a year and a month spin box, and the
// pending tasks that fall on the day picked there. The list is a snapshot taken at the
// search; it changes no task and writes no file.
class DayView : public QWidget
{
    Q_OBJECT
public:
    // `pending` is searched; `completedMenu` (whose only item clears the completed list)
    // is the result list's right-button menu.
    // `clock` tells which day is today.
    DayView(const tasks::TaskList *pending, const tasks::Clock *clock, QMenu *completedMenu,
            QWidget *parent = nullptr);

    QDate date() const;
    TaskListModel *results() const { return m_results; }

public Q_SLOTS:
    // Calendar1's double click: lists the pending rows, as they show now, that fall on
    // the calendar's date.
    void search();

protected:
    // The first showing in a run puts the calendar on today and lists today's tasks; later
    // showings keep the date and the list the user left.
    void showEvent(QShowEvent *event) override;

private:
    void moveCalendar(int year, int month);
    void followCalendar();

    const tasks::TaskList *m_pending;
    const tasks::Clock *m_clock;
    TaskListModel *m_results;
    QSpinBox *m_yearSpin = nullptr;
    QSpinBox *m_monthSpin = nullptr;
    QCalendarWidget *m_calendar = nullptr;
    QTreeView *m_resultView = nullptr;
    bool m_shownOnce = false;
    bool m_moving = false;
    // The day of the month the user picked. A month without it shows its last day, and
    // the next month that has it shows it again.
    int m_pickedDay = 1;
};
