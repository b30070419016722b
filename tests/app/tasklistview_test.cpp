// A task list view under many changes: a burst of runs changes its rows many times a second,
// and the view must neither repaint for each change nor fall behind the last one; a row
// added scrolls into view once the list is on screen.

#include "app/tasklistmodel.h"
#include "app/tasklistview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Six columns of rows, as a task list has.
std::unique_ptr<QStandardItemModel> rowsModel(int rows)
{
    auto model = std::make_unique<QStandardItemModel>(0, TaskListModel::ColumnCount);
    for (int row = 0; row < rows; ++row) {
        QList<QStandardItem *> items;
        for (int column = 0; column < TaskListModel::ColumnCount; ++column)
            items << new QStandardItem(QStringLiteral("第%1号任务：周报 %2").arg(row).arg(column));
        model->appendRow(items);
    }
    return model;
}

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Whether the last row lies within the view's visible part.
bool lastRowShown(const QTreeView *view)
{
    const QAbstractItemModel *model = view->model();
    const QRect last = view->visualRect(model->index(model->rowCount() - 1, 0));
    return last.isValid() && view->viewport()->rect().intersects(last);
}

} // namespace

// The first change of a quiet list shows at once; a run of changes is shown a few times a
// second, and its last change is shown in the end.
TEST(TaskListView, AListThatKeepsChangingIsRepaintedAFewTimesASecondAndEndsCurrent)
{
    std::unique_ptr<QStandardItemModel> model = rowsModel(200);
    std::unique_ptr<QTreeView> view(makeTaskListView("ListView1", model.get()));
    view->resize(700, 400);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    PaintCounter counter(view->viewport());

    // The first change of a list that has been quiet is not held back.
    counter.paints = 0;
    model->item(0, 1)->setText(QStringLiteral("正在发送"));
    EXPECT_TRUE(view->viewport()->updatesEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 5000));

    // A burst: a row changes, then goes, in each turn of the event loop.
    counter.paints = 0;
    QElapsedTimer burst;
    burst.start();
    constexpr int kRuns = 150;
    for (int run = 0; run < kRuns; ++run) {
        model->item(0, 1)->setText(QStringLiteral("正在发送"));
        QApplication::processEvents();
        model->removeRow(0);
        QApplication::processEvents();
    }
    const qint64 took = burst.elapsed();
    const int paintsDuring = counter.paints;
    // Without pacing each turn repaints: 300 paints. However slow the machine, no more than
    // one for each pace that passed, and one at the start.
    EXPECT_LE(paintsDuring, 2 + took / 250) << "in " << took << " ms";

    // The last change is on screen once the pace is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->viewport()->updatesEnabled(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > paintsDuring; }, 5000));
    EXPECT_EQ(model->rowCount(), 200 - kRuns);
    EXPECT_EQ(view->model()->index(0, 0).data().toString(),
              QStringLiteral("第%1号任务：周报 0").arg(kRuns));
}

// A row added at the end of a long list scrolls into view: at once where the list is on
// screen, and where it is not (the other tab), as soon as it shows.
TEST(TaskListView, AnAddedRowScrollsIntoViewOnceTheListShows)
{
    std::unique_ptr<QStandardItemModel> model = rowsModel(500);
    QWidget window;
    window.resize(700, 400);
    QTreeView *view = makeTaskListView("ListView2", model.get(), &window);
    view->resize(700, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_FALSE(lastRowShown(view));

    model->appendRow(new QStandardItem(QStringLiteral("新任务")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastRowShown(view); }, 5000));

    view->scrollToTop();
    view->hide();
    model->appendRow(new QStandardItem(QStringLiteral("又一个新任务")));
    QApplication::processEvents();
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastRowShown(view); }, 5000));
}
