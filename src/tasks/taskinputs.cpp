/*
 * Carries the editor's date and time texts to a task's three stored fields and back, and splits
 * multi-line text into lines. On the way out the inputs are normalised first and then joined by
 * setTimeFields(), which neither pads nor fills in wildcards itself. On the way back the fields
 * are only split, so a stored wildcard shows as its asterisks, not as an empty input.
 */
#include "taskinputs.h"

#include "platform/textcodec.h"

namespace tasks {

namespace {

const QString kWeekPrefix = QStringLiteral("星期");

bool isTrimmed(QChar c)
{
    // The three tests overlap but each adds something: the first takes the ASCII controls and the
    // blank, isSpace() wider blanks such as the ideographic space, the category DEL and the
    // controls above it.
    return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
}

QString padded(const QString &text)
{
    // Counts encoded bytes, not characters. "7" becomes "07", while an empty text stays empty,
    // which orWildcard() relies on.
    return platform::TextCodec::encode(text).size() == 1 ? u'0' + text : text;
}

QString orWildcard(const QString &text, const QString &wildcard)
{
    return text.isEmpty() ? wildcard : text;
}

} // namespace

QString trimmedInput(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

TaskTimeInputs normalisedTimeInputs(const TaskTimeInputs &typed)
{
    const QString wildcard = QStringLiteral("**");
    TaskTimeInputs out;
    out.year = orWildcard(trimmedInput(typed.year), QStringLiteral("****"));
    // Trimming comes before padding, or " 7" would count as two bytes and get no zero. A month "
    // 7" with year and day empty ends up as the date "****-07-**".
    out.month = orWildcard(padded(trimmedInput(typed.month)), wildcard);
    out.day = orWildcard(padded(trimmedInput(typed.day)), wildcard);
    out.week = orWildcard(trimmedInput(typed.week), wildcard);
    out.hour = padded(trimmedInput(typed.hour));
    out.minute = padded(trimmedInput(typed.minute));
    return out;
}

void setTimeFields(const TaskTimeInputs &inputs, TaskEntry *entry)
{
    entry->date = inputs.year + u'-' + inputs.month + u'-' + inputs.day;
    entry->weekday = kWeekPrefix + inputs.week;
    entry->time = inputs.hour + u':' + inputs.minute;
}

TaskTimeInputs timeInputsOf(const TaskEntry &entry)
{
    TaskTimeInputs inputs;
    const qsizetype firstDash = entry.date.indexOf(u'-');
    if (firstDash < 0) {
        inputs.year = entry.date;
    } else {
        inputs.year = entry.date.left(firstDash);
        const QString rest = entry.date.mid(firstDash + 1);
        // The first dash ends the year and the last one starts the day; what lies between is the
        // month. "10-1-2-04" gives "10", "1-2" and "04", and "2010-07" gives a month and no day.
        const qsizetype lastDash = rest.lastIndexOf(u'-');
        inputs.month = lastDash < 0 ? rest : rest.left(lastDash);
        if (lastDash >= 0)
            inputs.day = rest.mid(lastDash + 1);
    }
    inputs.week = entry.weekday.startsWith(kWeekPrefix) ? entry.weekday.mid(kWeekPrefix.size())
                                                        : entry.weekday;
    const qsizetype colon = entry.time.indexOf(u':');
    inputs.hour = colon < 0 ? entry.time : entry.time.left(colon);
    if (colon >= 0)
        inputs.minute = entry.time.mid(colon + 1);
    return inputs;
}

QStringList textLines(const QString &text)
{
    // split() would give one empty line for an empty text.
    if (text.isEmpty())
        return {};
    QString flat = text;
    // The pairs go first; otherwise the next step would make two breaks of each CR LF.
    flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    flat.replace(u'\r', u'\n');
    return flat.split(u'\n');
}

} // namespace tasks
