/*
 * Shows which pending tasks fall on a chosen day. The spin boxes and the calendar steer each
 * other: a spin box change goes through moveCalendar(), a picked day through followCalendar(), and
 * m_moving keeps either from answering changes made by the program itself. Changing the date does
 * not refresh the list; search() does, on the calendar's activation or at the first showing.
 */
#include "dayview.h"

#include "forms/formparts.h"
#include "tasklistmodel.h"
#include "tasklistview.h"

#include "tasks/clock.h"
#include "tasks/schedule.h"
#include "tasks/tasklist.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QShowEvent>
#include <QSpinBox>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

using tasks::TaskList;

DayView::DayView(const TaskList *pending, const tasks::Clock *clock, QMenu *completedMenu,
                 QWidget *parent)
    : QWidget(parent)
    , m_pending(pending)
    , m_clock(clock)
    , m_results(new TaskListModel(this))
{
    setObjectName(QStringLiteral("TabSheet3"));

    QFrame *strip = forms::makePanel(this, "Panel3");
    strip->setFixedHeight(151);
    auto *yearLabel = new QLabel(QStringLiteral("年"), strip);
    m_yearSpin = new QSpinBox(strip);
    m_yearSpin->setObjectName(QStringLiteral("SpinEdit1"));
    m_yearSpin->setRange(2000, 2050);
    m_yearSpin->setValue(2008);
    yearLabel->setBuddy(m_yearSpin);
    auto *monthLabel = new QLabel(QStringLiteral("月"), strip);
    m_monthSpin = new QSpinBox(strip);
    m_monthSpin->setObjectName(QStringLiteral("SpinEdit2"));
    m_monthSpin->setRange(1, 12);
    m_monthSpin->setValue(1);
    monthLabel->setBuddy(m_monthSpin);
    m_calendar = new QCalendarWidget(strip);
    m_calendar->setObjectName(QStringLiteral("Calendar1"));
    m_calendar->setFixedSize(320, 120);
    m_calendar->setFirstDayOfWeek(Qt::Sunday);
    m_calendar->setNavigationBarVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // The same years as the year spin box, so each month it can name lies within the calendar's
    // range.
    m_calendar->setDateRange(QDate(2000, 1, 1), QDate(2050, 12, 31));
    m_calendar->setToolTip(QStringLiteral("选定日期后双击开始检索"));
    // Six weeks and the day names share 120 pixels: the rows may be lower than the
    // grid's default, which would push the last week out of sight.
    if (auto *grid = m_calendar->findChild<QTableView *>())
        grid->verticalHeader()->setMinimumSectionSize(1);
    // Runs before the signals are connected and brings the calendar to the spin boxes' starting
    // month.
    moveCalendar(m_yearSpin->value(), m_monthSpin->value());

    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 8, 8, 8);
    for (QWidget *w : {static_cast<QWidget *>(yearLabel), static_cast<QWidget *>(m_yearSpin),
                       static_cast<QWidget *>(monthLabel), static_cast<QWidget *>(m_monthSpin)})
        stripLayout->addWidget(w, 0, Qt::AlignTop);
    stripLayout->addSpacing(12);
    stripLayout->addWidget(m_calendar, 0, Qt::AlignTop);
    stripLayout->addStretch(1);

    m_results->setClock(m_clock);
    m_resultView = makeTaskListView("ListView3", m_results, this);
    m_resultView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_resultView, &QWidget::customContextMenuRequested, this,
            [this, completedMenu](const QPoint &pos) {
                // A scroll area reports the position in its viewport's coordinates, so the
                // viewport maps it; the view itself would be off by the header's height.
                completedMenu->popup(m_resultView->viewport()->mapToGlobal(pos));
            });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(strip);
    layout->addWidget(m_resultView, 1);

    const auto spinChanged = [this] {
        if (!m_moving)
            moveCalendar(m_yearSpin->value(), m_monthSpin->value());
    };
    connect(m_yearSpin, &QSpinBox::valueChanged, this, spinChanged);
    connect(m_monthSpin, &QSpinBox::valueChanged, this, spinChanged);
    connect(m_calendar, &QCalendarWidget::selectionChanged, this, &DayView::followCalendar);
    connect(m_calendar, &QCalendarWidget::activated, this, &DayView::search);
}

QDate DayView::date() const
{
    return m_calendar->selectedDate();
}

void DayView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    const QDate today = m_clock->now().date();
    // Set before moveCalendar(), which reads it: with the initial 1, opening on June 15 would
    // select June 1.
    m_pickedDay = today.day();
    // Both boxes change under the guard, so the calendar moves once, to the full date, and not
    // first to the new year with the old month.
    m_moving = true;
    m_yearSpin->setValue(today.year());
    m_monthSpin->setValue(today.month());
    m_moving = false;
    moveCalendar(today.year(), today.month());
    // Last, because it reads the date the calendar has just been given.
    search();
}

// Clears m_moving when it ends, so a caller that needs the guard for further steps has to set it
// again.
void DayView::moveCalendar(int year, int month)
{
    const QDate first(year, month, 1);
    m_moving = true;
    // With m_pickedDay 31, February 2023 gives min(31, 28) - 1 = 27 days after the 1st, the 28th;
    // March then gives the 31st again. The guard keeps followCalendar() from storing the 28.
    m_calendar->setSelectedDate(first.addDays(std::min(m_pickedDay, first.daysInMonth()) - 1));
    m_calendar->setCurrentPage(year, month);
    m_moving = false;
}

// The user picked a day, also one of a neighbouring month that the calendar shows
// greyed: the spin boxes follow its month.
void DayView::followCalendar()
{
    if (m_moving)
        return;
    const QDate picked = m_calendar->selectedDate();
    m_pickedDay = picked.day();
    // Without the guard, picking 31 December 2023 from the page of January 2024 would first send
    // the calendar to January 2023, as the year box changes while the month box still says 1.
    m_moving = true;
    m_yearSpin->setValue(picked.year());
    m_monthSpin->setValue(picked.month());
    m_moving = false;
    m_calendar->setCurrentPage(picked.year(), picked.month());
}

void DayView::search()
{
    const QDate day = date();
    std::vector<tasks::TaskRow> found;
    for (const tasks::TaskRow &row : m_pending->rows()) {
        // A row without an entry could not be read as a task, so it is left out before its
        // schedule is asked. Matches are copied and keep the pending list's order.
        if (row.entry && row.schedule.fallsOn(day))
            found.push_back(row);
    }
    m_results->setSnapshot(std::move(found));
    if (m_results->count() > 0)
        m_resultView->scrollToBottom();
}
