#include "taskstatus.h"

namespace tasks {

QString taskStatusText(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Waiting:
        return QStringLiteral("等待执行");
    case TaskStatus::NotToday:
        return QStringLiteral("本日无效");
    case TaskStatus::HasRun:
        return QStringLiteral("已经执行");
    case TaskStatus::Completed:
        return QStringLiteral("已经完成");
    case TaskStatus::Unreadable:
        return QStringLiteral("无法识别");
    }
    return {};
}

} // namespace tasks
