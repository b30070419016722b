#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tasks {

// The words a task's subject and text may hold for the day it runs: "{日期}" becomes the
// date the run was due (yyyy-MM-dd), "{时间}" its time (HH:mm) and "{星期}" its weekday
// (星期一 … 星期日). The runner expands them when a run starts, with the minute the run was
// due, so a missed run made up later names the day it stood for. Anything else in braces
// stays as it was typed.
QString expandPlaceholders(const QString &text, const QDateTime &due);
QStringList expandPlaceholders(const QStringList &lines, const QDateTime &due);

} // namespace tasks
