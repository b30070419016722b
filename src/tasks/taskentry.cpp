#include "taskentry.h"

#include <limits>

namespace {

constexpr int kFieldsBeforeSubject = 7;

// A line break inside a field would split one task into two lines on the next load.
QString oneLine(const QString &field)
{
    if (!field.contains(u'\r') && !field.contains(u'\n'))
        return field;
    QString flat = field;
    flat.replace(u'\r', u' ');
    flat.replace(u'\n', u' ');
    return flat;
}

} // namespace

std::optional<int> parseTaskNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<TaskEntry> ParseTaskLine(const QString &line)
{
    QStringView fields[kFieldsBeforeSubject];
    qsizetype start = 0;
    for (QStringView &field : fields) {
        const qsizetype bar = line.indexOf(u'|', start);
        if (bar < 0)
            return std::nullopt;
        field = QStringView(line).mid(start, bar - start);
        start = bar + 1;
    }
    const std::optional<int> number = parseTaskNumber(fields[6]);
    if (!number)
        return std::nullopt;

    TaskEntry entry;
    entry.date = fields[0].toString();
    entry.weekday = fields[1].toString();
    entry.time = fields[2].toString();
    entry.frequency = fields[3].toString();
    entry.action = fields[4].toString();
    entry.power = fields[5].toString();
    entry.number = *number;
    entry.subject = line.mid(start);
    return entry;
}

QString FormatTaskLine(const TaskEntry &entry)
{
    const QChar bar = u'|';
    return oneLine(entry.date) + bar + oneLine(entry.weekday) + bar + oneLine(entry.time) + bar +
           oneLine(entry.frequency) + bar + oneLine(entry.action) + bar + oneLine(entry.power) +
           bar + QString::number(entry.number) + bar + oneLine(entry.subject);
}

QString WeekdayName(const QDate &date)
{
    if (!date.isValid())
        return {};
    static const char16_t days[] = u"日一二三四五六";
    return QStringLiteral("星期") + QChar(days[date.dayOfWeek() % 7]);
}
