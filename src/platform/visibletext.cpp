#include "visibletext.h"

namespace platform {

namespace {

bool isBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

// What withVisibleControls() marks, the "[" of a mark aside.
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || isBidiControl(c) ||
           // A C1 byte that is no GB18030 character reads as U+DC80..U+DC9F, and the codec
           // writes it back as that very byte.
           (c >= 0xDC80 && c <= 0xDC9F);
}

constexpr qsizetype kMarkLength = 8; // "[U+202E]"

QString mark(char16_t c)
{
    return QStringLiteral("[U+%1]").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

// The character a mark at `at` stands for, when withVisibleControls() would have written
// it there; -1 otherwise.
int markedAt(QStringView text, qsizetype at)
{
    if (text.size() - at < kMarkLength || text.at(at) != u'[' || text.at(at + 1) != u'U' ||
        text.at(at + 2) != u'+' || text.at(at + 7) != u']')
        return -1;
    uint c = 0;
    for (qsizetype i = at + 3; i < at + 7; ++i) {
        const char16_t digit = text.at(i).unicode();
        if (digit >= u'0' && digit <= u'9')
            c = c * 16 + (digit - u'0');
        else if (digit >= u'A' && digit <= u'F')
            c = c * 16 + (digit - u'A' + 10);
        else
            return -1;
    }
    return isControl(char16_t(c)) || c == u'[' ? int(c) : -1;
}

} // namespace

QString withVisibleBidiControls(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (isBidiControl(c.unicode()))
            shown += mark(c.unicode());
        else
            shown += c;
    }
    return shown;
}

QString withVisibleControls(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (isControl(c) || (c == u'[' && markedAt(text, i) >= 0))
            shown += mark(c);
        else
            shown += QChar(c);
    }
    return shown;
}

QString fromVisibleControls(const QString &text)
{
    if (!text.contains(QLatin1String("[U+")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (const int c = markedAt(text, i); c >= 0) {
            out += QChar(char16_t(c));
            i += kMarkLength - 1;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

} // namespace platform
