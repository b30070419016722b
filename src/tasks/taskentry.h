#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace tasks {

// The values a task line's frequency, action and power fields take.
inline const QString kFrequencyOnce = QStringLiteral("一次");
inline const QString kFrequencyDaily = QStringLiteral("每天");
// Monday to Friday. Files from before it hold no such word: to them it is a frequency
// they do not know, which runs every day.
inline const QString kFrequencyWorkdays = QStringLiteral("工作日");
inline const QString kFrequencyWeekly = QStringLiteral("每周");
inline const QString kFrequencyMonthly = QStringLiteral("每月");
inline const QString kFrequencyYearly = QStringLiteral("每年");
inline const QString kActionMail = QStringLiteral("邮件");
inline const QString kActionReminder = QStringLiteral("提醒");
inline const QString kPowerOff = QStringLiteral("OFF");
inline const QString kPowerOn = QStringLiteral("ON");

// One task as stored: eight fields of one text line, separated by "|". The subject is
// everything after the seventh "|", so it may itself contain "|".
struct TaskEntry
{
    QString date;      // "2010-07-04", "****-**-**", "****-**-04", "****-07-04"
    QString weekday;   // WeekdayName() form, or "星期**"
    QString time;      // "08:30"
    QString frequency; // "一次" "每天" "工作日" "每周" "每月" "每年"
    QString action;    // "邮件" or "提醒"
    QString power;     // "OFF" or "ON"
    int number = 0;    // names the detail file "Task<number>.ini"
    QString subject;

    friend bool operator==(const TaskEntry &, const TaskEntry &) = default;
};

// Splits a line at its first seven "|". nullopt for a line that does not parse: fewer
// than seven "|", or a number field that is not a plain decimal integer.
std::optional<TaskEntry> ParseTaskLine(const QString &line);

// The number field's strict conversion: ASCII digits only (no sign, no blanks), and the
// value must fit an int. Also used for the number in a "Task<number>.ini" name.
std::optional<int> parseTaskNumber(QStringView text);

// Joins the eight fields with "|", the number in plain decimal. A line break inside a
// field becomes a blank, so one task always stays one line.
QString FormatTaskLine(const TaskEntry &entry);

// "星期" followed by 日 一 二 三 四 五 六 for Sunday to Saturday.
QString WeekdayName(const QDate &date);

} // namespace tasks
