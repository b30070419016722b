/*
 * Maps each task status to its fixed Chinese label.
 */
#include "taskstatus.h"

namespace tasks {

QString taskStatusText(TaskStatus status)
{
    // There is no default case, so a compiler that checks enum switches can report a status added
    // without a label.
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
    case TaskStatus::Sent:
        return QStringLiteral("发送成功");
    case TaskStatus::Failed:
        return QStringLiteral("发送失败");
    case TaskStatus::Reminded:
        return QStringLiteral("已提醒");
    case TaskStatus::Skipped:
        return QStringLiteral("已跳过");
    case TaskStatus::Uncertain:
        return QStringLiteral("可能已经发送");
    }
    // Reached only by a value outside the enum, which gets a null string.
    return {};
}

} // namespace tasks
