#pragma once

// Mails as the program sends them at their minute: daily mail tasks in a data folder, and
// the scheduler with its runner on a set clock, ticking minute by minute on 5 July 2010.

#include "fakeclock.h"
#include "fakepoweroff.h"
#include "fakeschedulerhost.h"
#include "testfiles.h"

#include "platform/textcodec.h"
#include "tasks/scheduler.h"
#include "tasks/taskbook.h"
#include "tasks/taskdetail.h"

#include <QTest>

class ScheduledMails
{
public:
    // Writes the task files of daily mails to `recipient`: task 3 at 10:00, 4 at 10:01 and
    // so on, one for each of `count` minutes. Before the book is loaded.
    static bool write(const QString &folder, const QString &recipient, int count)
    {
        QString lines;
        for (int i = 0; i < count; ++i) {
            const int number = 3 + i;
            lines += QStringLiteral("****-**-**|星期**|10:%1|每天|邮件|ON|%2|日报%2\r\n")
                         .arg(i, 2, 10, QLatin1Char('0'))
                         .arg(number);
            if (!tasks::SaveTaskDetail(
                    folder, number, tasks::TaskDetail{recipient, {}, {}, {QStringLiteral("今天")}},
                    nullptr))
                return false;
        }
        TestFiles::write(folder + QStringLiteral("/") + tasks::kPendingFileName,
                         platform::TextCodec::encode(lines));
        return true;
    }

    explicit ScheduledMails(tasks::TaskBook *book)
        : m_scheduler(book, &host, &power, &clock)
    {
        clock.set(QDate(2010, 7, 5), QTime(9, 59));
        m_scheduler.start();
        clock.moveTo(clock.current.addSecs(10));
        m_scheduler.runStartupPass();
    }

    // The minute 10:`minute` comes: its mail is sent (or fails) before this returns.
    bool runMinute(int minute)
    {
        clock.set(QDate(2010, 7, 5), QTime(10, minute));
        m_scheduler.tick();
        return QTest::qWaitFor([&] { return !m_scheduler.isTicking(); }, 30000);
    }

    FakeSchedulerHost host;
    FakePowerOff power;
    FakeClock clock;

private:
    tasks::Scheduler m_scheduler;
};
