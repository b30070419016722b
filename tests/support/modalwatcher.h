#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Answers the message boxes a test provokes: each one that opens is recorded (its text)
// and closed with `answer`. A box opens without waiting for its answer, so the watcher
// polls from a timer, and a test waits with settle() for the boxes its step opened.
class ModalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ModalWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok,
                          QObject *parent = nullptr);

    void setAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }
    // Waits until no box is open any more: each was answered, and what followed its answer
    // (another box among it) has run. False when one is still open after `timeoutMs`.
    [[nodiscard]] bool settle(int timeoutMs = 10000);
    QStringList texts;

private:
    void poll();

    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};
