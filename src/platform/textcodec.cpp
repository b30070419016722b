#include "textcodec.h"
#include "textcodec_system.h"

#include <algorithm>

namespace platform {

namespace TextCodec {
namespace {

// Bytes that are not GB18030 (a stray 0x80 or 0xFF, a pair cut short, a code with no
// character) become the lone surrogates U+DC80..U+DCFF and turn back into the same bytes
// on the way out, so a file with a damaged line is written back exactly as it was read.
constexpr char16_t kEscapeBase = 0xDC00;

bool isEscape(char16_t c)
{
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
}

// The length of the well-formed GB18030 sequence at p, or 0 when none starts there.
qsizetype sequenceLength(const uchar *p, qsizetype left)
{
    const auto inRange = [](uchar b, uchar lo, uchar hi) {
        return b >= lo && b <= hi;
    };
    if (p[0] < 0x80)
        return 1;
    if (!inRange(p[0], 0x81, 0xFE) || left < 2)
        return 0;
    if (inRange(p[1], 0x40, 0x7E) || inRange(p[1], 0x80, 0xFE))
        return 2;
    if (inRange(p[1], 0x30, 0x39) && left >= 4 && inRange(p[2], 0x81, 0xFE) &&
        inRange(p[3], 0x30, 0x39))
        return 4;
    return 0;
}

bool wellFormed(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const qsizetype length = sequenceLength(p + i, n - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

QString decodeEscaping(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    QString text;
    text.reserve(n);
    for (qsizetype i = 0; i < n;) {
        const qsizetype length = sequenceLength(p + i, n - i);
        if (length == 1) {
            text += QChar(static_cast<char16_t>(p[i++]));
            continue;
        }
        if (length > 1) {
            const std::optional<QString> piece =
                System::decode(QByteArrayView(bytes).sliced(i, length));
            if (piece && !piece->isEmpty()) {
                text += *piece;
                i += length;
                continue;
            }
        }
        // Only the lead byte is escaped: what follows it may be plain text (the digits of
        // a four-byte code) and is read again from the next byte on.
        text += QChar(static_cast<char16_t>(kEscapeBase + p[i++]));
    }
    return text;
}

const QByteArray kUtf8Bom("\xef\xbb\xbf");

enum class Utf8Shape { Invalid, Ascii, MultiByte };

// Validates as RFC 3629 does: no overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Shape utf8Shape(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    bool multiByte = false;
    for (qsizetype i = 0; i < n;) {
        const uchar b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        qsizetype length = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return Utf8Shape::Invalid;
        }
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return Utf8Shape::Invalid;
        for (qsizetype k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return Utf8Shape::Invalid;
        }
        multiByte = true;
        i += length;
    }
    return multiByte ? Utf8Shape::MultiByte : Utf8Shape::Ascii;
}

bool hasEscapes(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isEscape(c.unicode()); });
}

} // namespace

QByteArray encode(const QString &text)
{
    const qsizetype n = text.size();
    QByteArray bytes;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (!isEscape(c))
            continue;
        bytes += System::encode(QStringView(text).mid(runStart, i - runStart));
        bytes += static_cast<char>(c - kEscapeBase);
        runStart = i + 1;
    }
    if (runStart == 0)
        return System::encode(text);
    bytes += System::encode(QStringView(text).mid(runStart));
    return bytes;
}

QString decode(const QByteArray &bytes)
{
    if (wellFormed(bytes)) {
        // Only a code without a character needs the slow, careful way.
        if (std::optional<QString> text = System::decode(bytes))
            return *std::move(text);
    }
    return decodeEscaping(bytes);
}

FileEncoding detectFileEncoding(const QByteArray &bytes)
{
    if (bytes.startsWith(kUtf8Bom))
        return FileEncoding::Utf8;
    // Real GBK text is almost never valid UTF-8, so the slower GB18030 check runs only
    // on the rare file that passes the first one.
    if (utf8Shape(bytes) == Utf8Shape::MultiByte && hasEscapes(decode(bytes)))
        return FileEncoding::Utf8;
    return FileEncoding::Gb18030;
}

QString decodeFile(const QByteArray &bytes, FileEncoding *found)
{
    const FileEncoding encoding = detectFileEncoding(bytes);
    if (found)
        *found = encoding;
    if (encoding == FileEncoding::Gb18030)
        return decode(bytes);
    const QByteArray body = bytes.startsWith(kUtf8Bom) ? bytes.mid(kUtf8Bom.size()) : bytes;
    // A mark followed by bytes that are not UTF-8 after all: the mark goes, the rest is
    // read losslessly as the program's own encoding.
    if (utf8Shape(body) == Utf8Shape::Invalid)
        return decode(body);
    return QString::fromUtf8(body);
}

QByteArray toProgramEncoding(const QByteArray &bytes, FileEncoding *found)
{
    const FileEncoding encoding = detectFileEncoding(bytes);
    if (found)
        *found = encoding;
    return encoding == FileEncoding::Gb18030 ? bytes : encode(decodeFile(bytes));
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QByteArray joinLines(const QStringList &lines)
{
    // One conversion of the whole text costs far less than one per line.
    qsizetype size = 0;
    for (const QString &line : lines)
        size += line.size() + 2;
    QString text;
    text.reserve(size);
    for (const QString &line : lines) {
        text += line;
        text += u"\r\n";
    }
    return encode(text);
}

} // namespace TextCodec

} // namespace platform
