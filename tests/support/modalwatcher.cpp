/*
 * Polls every 10 ms for an active, visible message box, records its text and clicks the chosen
 * button. It relies on the thread's event loop, which settle() runs while it waits.
 */
#include "modalwatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>

ModalWatcher::ModalWatcher(QMessageBox::StandardButton answer, QObject *parent)
    : QObject(parent)
    , m_answer(answer)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
    m_timer.start();
}

void ModalWatcher::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    texts << box->text();
    // A box without the chosen button is rejected instead, so it cannot stay open.
    if (QAbstractButton *button = box->button(m_answer))
        button->click();
    else
        box->reject();
}

bool ModalWatcher::settle(int timeoutMs)
{
    return QTest::qWaitFor(
        [] { return !qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); }, timeoutMs);
}
