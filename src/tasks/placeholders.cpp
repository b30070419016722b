/*
 * Fills the date, time and weekday words of a text from one due time. The list version treats each
 * line alone, so a word broken across two lines stays as typed.
 */
#include "placeholders.h"

namespace tasks {

namespace {

// QDate::dayOfWeek() order, Monday first.
const char16_t *const kWeekdayNames[] = {u"星期一", u"星期二", u"星期三", u"星期四",
                                         u"星期五", u"星期六", u"星期日"};

} // namespace

QString expandPlaceholders(const QString &text, const QDateTime &due)
{
    if (!text.contains(u'{') || !due.isValid())
        return text;
    // Runs from 1 (Monday) to 7 (Sunday), hence the minus one below; an invalid date gives 0 and
    // would index before the table, but has already returned above.
    const int weekday = due.date().dayOfWeek();
    const struct
    {
        QString word;
        QString value;
    } words[] = {
        {QStringLiteral("{日期}"), due.toString(QStringLiteral("yyyy-MM-dd"))},
        {QStringLiteral("{时间}"), due.toString(QStringLiteral("HH:mm"))},
        {QStringLiteral("{星期}"), QString::fromUtf16(kWeekdayNames[weekday - 1])},
    };
    // One pass from left to right: a value put in is never read again as a word.
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text.at(i) == u'{') {
            for (const auto &w : words) {
                if (QStringView(text).mid(i).startsWith(w.word)) {
                    out += w.value;
                    // Skips the whole word in the source, so "{日期}" moves on 4 characters while
                    // the output grows by 10.
                    i += w.word.size();
                    replaced = true;
                    break;
                }
            }
        }
        // A brace that starts no known word is copied alone and the scan resumes right behind it:
        // "{{时间}" at 08:30 gives "{08:30".
        if (!replaced)
            out += text.at(i++);
    }
    return out;
}

QStringList expandPlaceholders(const QStringList &lines, const QDateTime &due)
{
    QStringList out;
    out.reserve(lines.size());
    for (const QString &line : lines)
        out.append(expandPlaceholders(line, due));
    return out;
}

} // namespace tasks
