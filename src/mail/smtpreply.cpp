/*
 * Reads the numeric code of a reply line with a hand-written scan and the enhanced status code
 * with a pattern.
 */
#include "mail/smtpreply.h"

#include <QRegularExpression>

namespace mail {

bool parseReplyCode(QByteArrayView line, int *code)
{
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
        ++i;
    bool negative = false;
    if (i < n && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    long long value = 0;
    while (i < n && line[i] >= '0' && line[i] <= '9') {
        // The largest value let through, 99999999, grows to at most 999999999, which still fits
        // the int below.
        if (value < 100000000) // a hostile run of digits must not overflow: keep nine
            value = value * 10 + (line[i] - '0');
        ++i;
    }
    *code = int(negative ? -value : value);
    return i < n && line[i] == '-';
}

QString enhancedStatusOf(const QString &line)
{
    static const QRegularExpression status(
        QStringLiteral("^\\s*\\d{3}[ -]([245]\\.\\d{1,3}\\.\\d{1,3})(?:\\s|$)"));
    const QRegularExpressionMatch m = status.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace mail
