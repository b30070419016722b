/*
 * Turns a stored task line into its fields and back. Parsing cuts the line at its bars, refuses it
 * when the number does not convert, and only then builds the entry, swapping texts it recognises
 * for shared constants. Recognition saves memory and checks nothing: an unknown frequency or a
 * malformed time is kept as written, and the line still parses.
 */
#include "taskentry.h"

#include "platform/textfile.h"

#include <initializer_list>
#include <limits>
#include <vector>

namespace tasks {

namespace {

constexpr int kFieldsBeforeSubject = 7;

// The field as one of the program's own texts when it is one: those share their data, so
// ten thousand rows that say "每天" hold no ten thousand copies of it.
QString sharedText(QStringView field, std::initializer_list<const QString *> known)
{
    for (const QString *text : known) {
        if (field == *text)
            return *text;
    }
    // A deep copy, so the entry does not depend on the line that the view points into.
    return field.toString();
}

// A time of day as the lists write it, "HH:mm", shared like the texts above: there are
// only so many minutes in a day. Anything else is the field's own copy.
QString sharedTime(QStringView field)
{
    const auto digit = [&](int i) {
        return field.at(i).unicode() - u'0';
    };
    // The length must be tested first, since digit() reads positions up to 4 without a check of
    // its own.
    if (field.size() != 5 || field.at(2) != u':')
        return field.toString();
    for (const int i : {0, 1, 3, 4}) {
        if (digit(i) < 0 || digit(i) > 9)
            return field.toString();
    }
    const int hour = digit(0) * 10 + digit(1), minute = digit(3) * 10 + digit(4);
    if (hour > 23 || minute > 59)
        return field.toString();
    // Built once, at the first well-formed time, and indexed by minutes since midnight: "08:30"
    // gives 8 * 60 + 30 = 510, the entry made from 510 / 60 and 510 % 60.
    static const std::vector<QString> minutes = [] {
        std::vector<QString> all;
        all.reserve(24 * 60);
        for (int m = 0; m < 24 * 60; ++m)
            all.push_back(QStringLiteral("%1:%2")
                              .arg(m / 60, 2, 10, QLatin1Char('0'))
                              .arg(m % 60, 2, 10, QLatin1Char('0')));
        return all;
    }();
    return minutes[size_t(hour * 60 + minute)];
}

const QString kAnyDate = QStringLiteral("****-**-**");
const QString kWeekdays[] = {QStringLiteral("星期**"), QStringLiteral("星期日"),
                             QStringLiteral("星期一"), QStringLiteral("星期二"),
                             QStringLiteral("星期三"), QStringLiteral("星期四"),
                             QStringLiteral("星期五"), QStringLiteral("星期六")};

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
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // "2147483647" passes and "2147483648" does not; leading zeros are accepted, so "007"
        // gives 7.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<TaskEntry> ParseTaskLine(const QString &line)
{
    QStringView fields[kFieldsBeforeSubject];
    qsizetype start = 0;
    // The fields are views into `line`. For "****-**-**|星期**|08:30|每天|提醒|ON|12|a|b" the last view
    // is "12" and `start` ends up behind the seventh bar, which leaves "a|b" as the subject.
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
    entry.date = sharedText(fields[0], {&kAnyDate});
    entry.weekday =
        sharedText(fields[1], {&kWeekdays[0], &kWeekdays[1], &kWeekdays[2], &kWeekdays[3],
                               &kWeekdays[4], &kWeekdays[5], &kWeekdays[6], &kWeekdays[7]});
    entry.time = sharedTime(fields[2]);
    entry.frequency =
        sharedText(fields[3], {&kFrequencyOnce, &kFrequencyDaily, &kFrequencyWorkdays,
                               &kFrequencyWeekly, &kFrequencyMonthly, &kFrequencyYearly});
    entry.action = sharedText(fields[4], {&kActionMail, &kActionReminder});
    entry.power = sharedText(fields[5], {&kPowerOn, &kPowerOff});
    entry.number = *number;
    entry.subject = line.mid(start);
    return entry;
}

QString FormatTaskLine(const TaskEntry &entry)
{
    using platform::TextFile::withoutLineBreaks;
    const QChar bar = u'|';
    // Only the subject, being last, can hold a "|" and be read back the same; one in an earlier
    // field would shift the fields after it.
    return withoutLineBreaks(entry.date) + bar + withoutLineBreaks(entry.weekday) + bar +
           withoutLineBreaks(entry.time) + bar + withoutLineBreaks(entry.frequency) + bar +
           withoutLineBreaks(entry.action) + bar + withoutLineBreaks(entry.power) + bar +
           QString::number(entry.number) + bar + withoutLineBreaks(entry.subject);
}

QString WeekdayName(const QDate &date)
{
    // dayOfWeek() is 0 for an invalid date, which the table below would show as Sunday.
    if (!date.isValid())
        return {};
    static const char16_t days[] = u"日一二三四五六";
    // Qt counts Monday as 1 to Sunday as 7; the remainder moves Sunday to 0, the first character.
    // 2010-07-04, a Sunday, gives 7 % 7 = 0 and "星期日".
    return QStringLiteral("星期") + QChar(days[date.dayOfWeek() % 7]);
}

} // namespace tasks
