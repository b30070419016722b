#pragma once

#include <QString>

namespace tasks {

// A row's state. It lives only in memory: a load starts pending rows as Waiting and
// completed rows as Completed, then the run journal tells what became of each run.
enum class TaskStatus {
    Waiting,    // "等待执行": may run at its time today
    NotToday,   // "本日无效": today is not one of its days
    HasRun,     // "已经执行": a repeating task that ran since the program started
    Completed,  // "已经完成": a row of the completed list the journal knows nothing of
    Unreadable, // a line that does not parse: kept and written back as it is, never run
    Sent,       // "发送成功": a run whose mail the server accepted
    Failed,     // "发送失败": a run whose mail did not go; a once-only task stays pending
    Reminded,   // "已提醒": a run whose reminder was shown
    Skipped,    // "已跳过": a missed run the user chose not to make up
    Uncertain,  // "可能已经发送": the mail was on its way when the program stopped
};

QString taskStatusText(TaskStatus status);

// Whether the scheduler may run a pending row of this status at its time.
inline bool mayRunByItself(TaskStatus status)
{
    return status == TaskStatus::Waiting;
}

} // namespace tasks
