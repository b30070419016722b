#include "tasklistview.h"

#include "tasklistmodel.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <numeric>

namespace {

// A burst of runs changes a list many times a second (each run moves a row and changes its
// status), and every change repainted the whole list, shaping each of its Chinese texts
// anew: most of the program's time in a burst went there. The first change after a quiet
// spell shows at once; changes that follow within the pace are shown together when it ends,
// so a list that keeps changing is repainted a few times a second, however many runs end.
//
// A row added to the list is scrolled into view once the changes of the moment are in,
// and not before the list is on screen: scrolling lays out every row, which a hidden list
// (the other tab) would otherwise do once per run.
class ListChangePacer : public QObject
{
public:
    ListChangePacer(QTreeView *view, QAbstractItemModel *model)
        : QObject(view)
        , m_view(view)
        , m_held{view->viewport(), view->header(), view->verticalScrollBar()}
    {
        m_release.setSingleShot(true);
        connect(&m_release, &QTimer::timeout, this, &ListChangePacer::release);
        // Connected before the view takes the model, so each of these runs before the
        // view's own slot asks for its repaint.
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                &ListChangePacer::changing);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ListChangePacer::changing);
        connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, &ListChangePacer::changing);
        connect(model, &QAbstractItemModel::dataChanged, this, &ListChangePacer::changing);
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                &ListChangePacer::changing);
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ListChangePacer::changing);
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this, model](const QModelIndex &parent, int, int last) {
                    m_scrollTarget = model->index(last, 0, parent);
                    scrollSoon();
                });
        m_view->installEventFilter(this);
    }

    static constexpr int kPaceMs = 250;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::Show && m_scrollTarget.isValid())
            scrollSoon();
        return QObject::eventFilter(watched, event);
    }

private:
    void changing()
    {
        // One change of a row can come as several signals (a sorted list's data change, then
        // its new order): all that come in the same turn as the first pass too.
        if (m_release.isActive() || m_passing)
            return;
        if (m_lastShown.isValid() && m_lastShown.elapsed() < kPaceMs) {
            for (const QPointer<QWidget> &widget : m_held) {
                if (widget)
                    widget->setUpdatesEnabled(false);
            }
            m_release.start(int(kPaceMs - m_lastShown.elapsed()));
        } else {
            m_lastShown.start();
            m_passing = true;
            QTimer::singleShot(0, this, [this] { m_passing = false; });
        }
    }

    void release()
    {
        // Enabled again, each repaints whole.
        for (const QPointer<QWidget> &widget : m_held) {
            if (widget)
                widget->setUpdatesEnabled(true);
        }
        m_lastShown.start();
    }

    // Once the changes held back show, at most once a pace.
    void scrollSoon()
    {
        if (m_scrollPending)
            return;
        m_scrollPending = true;
        QTimer::singleShot(m_release.isActive() ? m_release.remainingTime() : 0, this, [this] {
            m_scrollPending = false;
            if (!m_scrollTarget.isValid() || !m_view->isVisible())
                return;
            m_view->scrollTo(m_scrollTarget);
            m_scrollTarget = QPersistentModelIndex();
        });
    }

    QTreeView *m_view;
    // What a change repaints: the rows, and the header and scroll bar that follow their
    // layout. Destroyed before this, with the view.
    QPointer<QWidget> m_held[3];
    QElapsedTimer m_lastShown;
    QTimer m_release;
    QPersistentModelIndex m_scrollTarget;
    bool m_scrollPending = false;
    bool m_passing = false;
};

// Sizes its sections with the font they are drawn in. Qt's header measures every caption
// in bold, for the bold a selected column's caption may take; these headers never show
// one, and the measuring alone loaded the bold face of the CJK font, some megabytes of the
// program's memory for as long as it runs.
class TaskListHeader : public QHeaderView
{
public:
    explicit TaskListHeader(QWidget *parent)
        : QHeaderView(Qt::Horizontal, parent)
    {
        // As a tree view's own header is.
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setHighlightSections(false);
    }

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        if (!model())
            return {};
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.section = logicalIndex;
        option.text = model()->headerData(logicalIndex, orientation()).toString();
        option.fontMetrics = fontMetrics();
        if (isSortIndicatorShown())
            option.sortIndicator = QStyleOptionHeader::SortDown;
        return style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
    }
};

} // namespace

QTreeView *makeTaskListView(const char *objectName, QAbstractItemModel *model, QWidget *parent)
{
    auto *view = new QTreeView(parent);
    view->setObjectName(QString::fromLatin1(objectName));
    view->setHeader(new TaskListHeader(view));
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // A header click sorts the model's rows; the task book's lists stay in file order. The
    // indicator is cleared before sorting is switched on, which sorts by it at once.
    new ListChangePacer(view, model);
    view->setModel(model);
    view->header()->setSortIndicatorClearable(true);
    view->header()->setSortIndicator(-1, Qt::AscendingOrder);
    view->setSortingEnabled(true);

    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(false);
    new TaskListColumns(view);
    return view;
}

const tasks::TaskRow *taskRowOf(const QTreeView *view, const QModelIndex &index)
{
    const auto *model = qobject_cast<const TaskListModel *>(view->model());
    if (!model || !index.isValid() || index.model() != model || index.row() >= model->rowCount())
        return nullptr;
    return &model->shownRow(index.row());
}

namespace {

// The longest texts a column usually holds beside its caption: a stored time with its
// weekday, a next run that will not come. Rarer longer ones (a retry's time, a run that
// took several tries) say the rest in their tooltip.
const QStringList &usualTexts(int column)
{
    static const QStringList none;
    static const QStringList status{QStringLiteral("可能已经发送")};
    static const QStringList frequency{QStringLiteral("每周")};
    static const QStringList action{QStringLiteral("邮件")};
    static const QStringList storedTime{QStringLiteral("2010-07-08 星期四 10:25")};
    static const QStringList nextRun{QStringLiteral("2010-07-08 星期四 10:25"),
                                     QStringLiteral("时间已过，不会再执行")};
    switch (column) {
    case TaskListModel::StatusColumn:
        return status;
    case TaskListModel::FrequencyColumn:
        return frequency;
    case TaskListModel::ActionColumn:
        return action;
    case TaskListModel::NextTimeColumn:
        return storedTime;
    case TaskListModel::NextRunColumn:
        return nextRun;
    default:
        return none;
    }
}

// The subject's width where the view is wide enough, the one the lists were designed with.
constexpr int kDesignedSubjectWidth = 240;

} // namespace

TaskListColumns::TaskListColumns(QTreeView *view)
    : QObject(view)
    , m_view(view)
    , m_viewport(view->viewport())
{
    setObjectName(QStringLiteral("TaskListColumns"));
    QHeaderView *header = view->header();
    const QFontMetrics items = view->fontMetrics();
    const QFontMetrics captions = header->fontMetrics();
    // Room for the cell's margins, and in the header for the sort mark beside the caption.
    const int itemRoom =
        2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) +
        items.averageCharWidth();
    const int captionRoom =
        2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
        header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) +
        captions.averageCharWidth();
    QAbstractItemModel *model = view->model();
    for (int column = 0; column < TaskListModel::ColumnCount; ++column) {
        int width =
            captions.horizontalAdvance(model->headerData(column, Qt::Horizontal).toString()) +
            captionRoom;
        for (const QString &text : usualTexts(column))
            width = std::max(width, items.horizontalAdvance(text) + itemRoom);
        m_widths << (column == TaskListModel::SubjectColumn ? kDesignedSubjectWidth : width);
    }
    apply();

    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (m_applying || column >= m_widths.size() || m_widths.at(column) == width)
            return;
        m_widths[column] = width;
        m_user = true;
        Q_EMIT userWidthsChanged(m_widths);
    });
    // A model reset (a new search, a cleared list) gives a header its default widths.
    connect(model, &QAbstractItemModel::modelReset, this, &TaskListColumns::apply);
    m_viewport->installEventFilter(this);
}

TaskListColumns *TaskListColumns::of(const QTreeView *view)
{
    return view->findChild<TaskListColumns *>(QStringLiteral("TaskListColumns"),
                                              Qt::FindDirectChildrenOnly);
}

void TaskListColumns::setUserWidths(const QList<int> &widths)
{
    if (widths.size() != m_widths.size() ||
        std::any_of(widths.cbegin(), widths.cend(), [](int w) { return w <= 0 || w > 4000; }))
        return;
    m_widths = widths;
    m_user = true;
    apply();
    if (m_shown)
        fitSubject(false);
}

bool TaskListColumns::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport && event->type() == QEvent::Resize) {
        // Until the user sets widths the subject follows the window; the user's widths
        // only give way where they would not fit the first time they show.
        if (!m_user || !m_shown)
            fitSubject(!m_user);
        m_shown = true;
    }
    return QObject::eventFilter(watched, event);
}

void TaskListColumns::apply()
{
    m_applying = true;
    for (int column = 0; column < m_widths.size(); ++column)
        m_view->setColumnWidth(column, m_widths.at(column));
    m_applying = false;
}

int TaskListColumns::minimumSubjectWidth() const
{
    return m_view->fontMetrics().horizontalAdvance(QStringLiteral("定时主题定时"));
}

// The subject takes what the other columns leave of the view's width: no less than a few
// characters, and when `growing` is false, no more than it has.
void TaskListColumns::fitSubject(bool growing)
{
    const int available = m_view->viewport()->width();
    if (available <= 0)
        return;
    const int others = std::accumulate(m_widths.cbegin() + 1, m_widths.cend(), 0);
    int subject = std::max(minimumSubjectWidth(), available - others);
    if (!growing)
        subject = std::min(subject, m_widths.at(TaskListModel::SubjectColumn));
    if (subject == m_widths.at(TaskListModel::SubjectColumn))
        return;
    m_widths[TaskListModel::SubjectColumn] = subject;
    apply();
}
