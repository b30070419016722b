#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Answers the message boxes a test provokes: each one that opens is recorded (its text)
// and closed with `answer`. Modal boxes run their own event loop, so the watcher polls
// from a timer that keeps firing inside it.
class ModalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ModalWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok,
                          QObject *parent = nullptr);

    void setAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }
    QStringList texts;

private:
    void poll();

    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};
