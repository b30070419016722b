#pragma once

#include <QString>

namespace tasks {

// A row's state. It lives only in memory: every load starts pending rows as Waiting and
// completed rows as Completed.
enum class TaskStatus {
    Waiting,    // "等待执行": may run at its time today
    NotToday,   // "本日无效": today is not one of its days
    HasRun,     // "已经执行": a repeating task that ran since the program started
    Completed,  // "已经完成": a row of the completed list
    Unreadable, // a line that does not parse: kept and written back as it is, never run
};

QString taskStatusText(TaskStatus status);

} // namespace tasks
