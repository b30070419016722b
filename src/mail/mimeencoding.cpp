#include "mail/mimeencoding.h"

#include "platform/textcodec.h"

#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace mail {

namespace {

// RFC 2047: no encoded word is longer than 75 characters, and a line that holds one is
// at most 76 characters long.
constexpr int kEncodedWordMax = 75;
constexpr int kEncodedLineMax = 76;
// RFC 5322: the line length a header should keep to, and the one it must keep to.
constexpr int kFoldedLineMax = 78;
constexpr int kLineMax = 998;

bool inRange(uchar b, uchar lo, uchar hi)
{
    return b >= lo && b <= hi;
}

// Whether the GB18030 double-byte code lead/trail is a GB2312 character that GB2312,
// GBK and GB18030 decoders all read alike. GB2312 leaves gaps in its symbol rows (which
// GBK later filled) and the last row of level-1 hanzi ends at 0xD7F9; 0xA1A4 and 0xA1AA
// are excluded because GB2312 tables map them to U+30FB and U+2015 while GBK and GB18030
// map them to U+00B7 and U+2014.
bool isGb2312Pair(uchar lead, uchar trail)
{
    struct Run
    {
        uchar lead, first, last;
    };
    static constexpr std::array<Run, 16> symbolRuns{{
        {0xA1, 0xA1, 0xA3},
        {0xA1, 0xA5, 0xA9},
        {0xA1, 0xAB, 0xFE},
        {0xA2, 0xB1, 0xE2},
        {0xA2, 0xE5, 0xEE},
        {0xA2, 0xF1, 0xFC},
        {0xA3, 0xA1, 0xFE},
        {0xA4, 0xA1, 0xF3},
        {0xA5, 0xA1, 0xF6},
        {0xA6, 0xA1, 0xB8},
        {0xA6, 0xC1, 0xD8},
        {0xA7, 0xA1, 0xC1},
        {0xA7, 0xD1, 0xF1},
        {0xA8, 0xA1, 0xBA},
        {0xA8, 0xC5, 0xE9},
        {0xA9, 0xA4, 0xEF},
    }};
    if (!inRange(trail, 0xA1, 0xFE))
        return false;
    if (inRange(lead, 0xB0, 0xF7))
        return lead != 0xD7 || trail <= 0xF9;
    return std::any_of(symbolRuns.begin(), symbolRuns.end(), [&](const Run &r) {
        return r.lead == lead && inRange(trail, r.first, r.last);
    });
}

bool isGb2312Bytes(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 >= n || !isGb2312Pair(p[i], p[i + 1]))
            return false;
        i += 2;
    }
    return true;
}

// Printable ASCII and tabs, and nothing a reader would take for an encoded word.
bool isPlainAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7E || (c.unicode() < 0x20 && c.unicode() != u'\t'))
            return false;
    }
    return !text.contains(u"=?");
}

// RFC 5322 atext.
bool isAtext(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    return QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(QChar(c));
}

// Words of atext separated by blanks: a phrase that needs no quoting.
bool isAtomPhrase(QStringView text)
{
    return isPlainAscii(text) && std::all_of(text.begin(), text.end(), [](QChar c) {
               return isAtext(c.unicode()) || c == u' ' || c == u'\t';
           });
}

QByteArray quotedString(QStringView text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += '\\';
        out += char(c.unicode());
    }
    out += '"';
    return out;
}

// A name is shown on one line: a control character (a line break above all) has no
// place in it, and readers refuse one there even when it comes encoded.
QString withoutControls(QString name)
{
    for (QChar &c : name) {
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F)
            c = u' ';
    }
    return name;
}

// Calls f with the bytes of each character of text in turn; a surrogate pair is one
// character, so no piece ever holds half of one.
template<typename F> void forEachCharacter(QStringView text, F f)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n =
            (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ? 2
                : 1;
        f(platform::TextCodec::encode(text.mid(i, n).toString()));
        i += n;
    }
}

// RFC 2047 B-encoded words for text. The first word is at most firstMax characters long,
// every other at most restMax. The first entry is empty when not even one character fits
// in firstMax: the text then starts on a line of its own.
QByteArrayList encodedWords(QStringView text, int firstMax, int restMax)
{
    const QByteArray charset = charsetFor(text);
    // "=?" charset "?B?" text "?="
    const int overhead = 7 + int(charset.size());
    const auto capacity = [&](int max) {
        return std::max(0, (max - overhead) / 4) * 3;
    };
    QByteArrayList words;
    QByteArray chunk;
    qsizetype room = capacity(firstMax);
    const auto flush = [&] {
        words.append(chunk.isEmpty() ? QByteArray()
                                     : "=?" + charset + "?B?" + chunk.toBase64() + "?=");
        chunk.clear();
        room = capacity(restMax);
    };
    forEachCharacter(text, [&](const QByteArray &bytes) {
        if (chunk.size() + bytes.size() > room)
            flush();
        chunk += bytes;
    });
    if (!chunk.isEmpty())
        flush();
    return words;
}

// "head" followed by text as encoded words, one a line after the first, then the trailer
// on the last line when it fits there.
QByteArray encodedField(const QByteArray &head, QStringView text, const QByteArray &trailer)
{
    const QByteArrayList words =
        encodedWords(text, kEncodedLineMax - int(head.size()) - 1, kEncodedWordMax);
    QByteArray out = head;
    qsizetype lineLength = out.size();
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (words.at(i).isEmpty())
            continue;
        out += i == 0 ? QByteArray(" ") : QByteArray("\r\n ");
        lineLength = i == 0 ? lineLength + 1 : 1;
        out += words.at(i);
        lineLength += words.at(i).size();
    }
    if (!trailer.isEmpty())
        out += (lineLength + 1 + trailer.size() <= kEncodedLineMax ? " " : "\r\n ") + trailer;
    return out;
}

// The address as a header carries it: an international domain in its ACE form, so the
// field stays 7-bit wherever the address itself allows.
QByteArray headerAddress(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at >= 0 && !isPlainAscii(QStringView(address).mid(at + 1))) {
        const QByteArray ace = QUrl::toAce(address.mid(at + 1));
        if (!ace.isEmpty())
            return platform::TextCodec::encode(address.left(at + 1)) + ace;
    }
    return platform::TextCodec::encode(address);
}

QByteArray fieldHead(QByteArrayView name)
{
    return name.toByteArray() + ':';
}

// RFC 5987 attr-char: what may stand unencoded in an RFC 2231 extended value.
bool isAttrChar(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$&+-.^_`|~").contains(char(c));
}

QByteArray percentEncoded(const QByteArray &bytes)
{
    QByteArray out;
    for (const char ch : bytes) {
        const auto c = uchar(ch);
        if (isAttrChar(c)) {
            out += ch;
        } else {
            out += '%';
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 0xF];
        }
    }
    return out;
}

QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    auto *generator = QRandomGenerator::system();
    for (char &c : raw)
        c = char(generator->bounded(256));
    return raw.toHex();
}

bool isDotAtomText(QByteArrayView text)
{
    if (text.isEmpty() || text.startsWith('.') || text.endsWith('.') || text.contains(".."))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == '.' || (uchar(c) < 0x80 && isAtext(char16_t(c)));
    });
}

} // namespace

QByteArray charsetFor(QStringView text)
{
    return charsetForEncoded(platform::TextCodec::encode(text.toString()));
}

QByteArray charsetForEncoded(QByteArrayView gb18030)
{
    return isGb2312Bytes(gb18030) ? QByteArrayLiteral("GB2312") : QByteArrayLiteral("GB18030");
}

QByteArray unstructuredField(QByteArrayView name, const QString &value)
{
    if (isPlainAscii(value) && name.size() + 2 + value.size() <= kLineMax)
        return fieldHead(name) + ' ' + value.toLatin1();
    return encodedField(fieldHead(name), value, {});
}

QByteArray mailboxField(QByteArrayView name, const QString &givenName, const QString &address)
{
    const QString displayName = withoutControls(givenName);
    const QByteArray angleAddress = '<' + headerAddress(address) + '>';
    const QByteArray head = fieldHead(name) + ' ';
    const auto fits = [&](qsizetype valueLength) {
        return head.size() + valueLength + 1 + angleAddress.size() <= kLineMax;
    };
    if (displayName.isEmpty() || (isAtomPhrase(displayName) && fits(displayName.size())))
        return head + displayName.toLatin1() + angleAddress;
    const QString trimmed = displayName.trimmed();
    if (trimmed.isEmpty())
        return head + angleAddress;
    if (isPlainAscii(trimmed)) {
        const QByteArray quoted = quotedString(trimmed);
        if (fits(quoted.size()))
            return head + quoted + ' ' + angleAddress;
    }
    return encodedField(fieldHead(name), trimmed, angleAddress);
}

QByteArray addressField(QByteArrayView name, const QString &value)
{
    const qsizetype open = value.lastIndexOf(u'<');
    if (open >= 0 && value.endsWith(u'>'))
        return mailboxField(name, value.left(open), value.mid(open + 1, value.size() - open - 2));
    if (isPlainAscii(value))
        return fieldHead(name) + ' ' + value.toLatin1();
    return fieldHead(name) + ' ' + headerAddress(value.trimmed());
}

QByteArray addressListField(QByteArrayView name, const QStringList &values)
{
    if (values.size() == 1)
        return addressField(name, values.first());
    QByteArray out = fieldHead(name);
    qsizetype lineLength = out.size();
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QByteArray address = headerAddress(values.at(i).trimmed());
        const bool last = i + 1 == values.size();
        // The comma after it stays on its line.
        const qsizetype needed = 1 + address.size() + (last ? 0 : 1);
        if (i > 0 && lineLength + needed > kFoldedLineMax) {
            out += "\r\n";
            lineLength = 0;
        }
        out += ' ' + address;
        if (!last)
            out += ',';
        lineLength += needed;
    }
    return out;
}

QByteArrayList contentTypeNameLines(const QString &givenName)
{
    const QString fileName = withoutControls(givenName);
    if (isPlainAscii(fileName))
        return {"\tname=" + quotedString(fileName)};
    // The quote that closes the value must still fit on the word's line.
    const QByteArray head = "\tname=\"";
    QByteArrayList lines =
        encodedWords(fileName, kEncodedLineMax - int(head.size()) - 1, kEncodedLineMax - 2);
    if (lines.first().isEmpty())
        lines.removeFirst();
    for (QByteArray &line : lines)
        line.prepend('\t');
    lines.first().replace(0, 1, head);
    lines.last() += '"';
    return lines;
}

QByteArrayList contentDispositionFilenameLines(const QString &givenName)
{
    const QString fileName = withoutControls(givenName);
    if (isPlainAscii(fileName))
        return {"\tfilename=" + quotedString(fileName)};
    const QByteArray charset = charsetFor(fileName);
    QByteArrayList pieces;
    forEachCharacter(fileName,
                     [&](const QByteArray &bytes) { pieces.append(percentEncoded(bytes)); });

    const QByteArray single = "\tfilename*=" + charset + "''" + pieces.join();
    if (single.size() <= kFoldedLineMax)
        return {single};
    // RFC 2231 continuations. Readers decode each section on its own, so a character's
    // bytes always stay in one section.
    QByteArrayList lines;
    QByteArray line = "\tfilename*0*=" + charset + "''";
    bool lineHasValue = false;
    for (const QByteArray &piece : pieces) {
        if (lineHasValue && line.size() + piece.size() + 1 > kFoldedLineMax) {
            lines.append(line + ';');
            line = "\tfilename*" + QByteArray::number(lines.size()) + "*=";
        }
        line += piece;
        lineHasValue = true;
    }
    lines.append(line);
    return lines;
}

QByteArray transferEncodingName(TransferEncoding encoding)
{
    switch (encoding) {
    case TransferEncoding::SevenBit:
        return QByteArrayLiteral("7bit");
    case TransferEncoding::EightBit:
        return QByteArrayLiteral("8bit");
    case TransferEncoding::Base64:
        break;
    }
    return QByteArrayLiteral("base64");
}

void TextScan::addLine(QByteArrayView line)
{
    m_bytes += line.size() + 2;
    m_longestLine = std::max(m_longestLine, line.size());
    bool eightBit = false;
    for (const char c : line) {
        if (c == '\0' || c == '\r' || c == '\n')
            m_unsafe = true;
        else if (uchar(c) >= 0x80)
            eightBit = true;
    }
    if (eightBit) {
        m_eightBit = true;
        m_gb2312 = m_gb2312 && isGb2312Bytes(line);
    }
}

QByteArray TextScan::charset() const
{
    return m_gb2312 ? QByteArrayLiteral("GB2312") : QByteArrayLiteral("GB18030");
}

TransferEncoding TextScan::transferEncoding(bool eightBitMimeOffered) const
{
    if (m_unsafe || m_longestLine > kLineMax)
        return TransferEncoding::Base64;
    if (!m_eightBit)
        return TransferEncoding::SevenBit;
    return eightBitMimeOffered ? TransferEncoding::EightBit : TransferEncoding::Base64;
}

Base64Lines::Base64Lines(int lineChars)
    : m_lineBytes(std::clamp(lineChars, 4, 76) / 4 * 3)
{}

void Base64Lines::append(QByteArrayView bytes, QByteArrayList &lines)
{
    if (!m_pending.isEmpty()) {
        const qsizetype take = std::min(bytes.size(), m_lineBytes - m_pending.size());
        m_pending.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (m_pending.size() < m_lineBytes)
            return;
        lines.append(m_pending.toBase64());
        m_pending.clear();
    }
    while (bytes.size() >= m_lineBytes) {
        lines.append(bytes.first(m_lineBytes).toByteArray().toBase64());
        bytes = bytes.sliced(m_lineBytes);
    }
    m_pending = bytes.toByteArray();
}

void Base64Lines::finish(QByteArrayList &lines)
{
    if (!m_pending.isEmpty())
        lines.append(m_pending.toBase64());
    m_pending.clear();
}

qint64 Base64Lines::encodedSize(qint64 byteCount, int lineChars)
{
    const qint64 perLine = std::clamp(lineChars, 4, 76) / 4 * 4;
    const qint64 chars = (byteCount + 2) / 3 * 4;
    return chars + 2 * ((chars + perLine - 1) / perLine);
}

QByteArray newMessageId(const QString &senderAddress)
{
    QString domain = senderAddress.trimmed();
    if (domain.endsWith(u'>'))
        domain.chop(1);
    const qsizetype at = domain.lastIndexOf(u'@');
    domain = at < 0 ? QString() : domain.mid(at + 1).trimmed();
    QByteArray right = isPlainAscii(domain) ? domain.toLatin1() : QUrl::toAce(domain);
    if (!isDotAtomText(right))
        right = QByteArrayLiteral("vantoreshel.invalid");
    return '<' + randomHex(16) + '@' + right + '>';
}

QByteArray newBoundary()
{
    // "=_" cannot occur in base64 text, and 128 random bits in no other message.
    return "=_Vantoreshel_" + randomHex(16);
}

QByteArray rfc5322Date(const QDateTime &when)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A zone can be off by seconds (old local mean times); the field has whole minutes,
    // so the wall time is written for the rounded offset and stays the same instant.
    const int offsetSeconds = when.offsetFromUtc();
    const int offsetMinutes =
        offsetSeconds >= 0 ? (offsetSeconds + 30) / 60 : -((-offsetSeconds + 30) / 60);
    const QDateTime wall = when.toUTC().addSecs(qint64(offsetMinutes) * 60);
    const QDate d = wall.date();
    const QTime t = wall.time();
    const int zone = std::abs(offsetMinutes);
    return QString::asprintf("%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", days[d.dayOfWeek() % 7],
                             d.day(), months[d.month() - 1], d.year(), t.hour(), t.minute(),
                             t.second(), offsetMinutes < 0 ? '-' : '+', zone / 60, zone % 60)
        .toLatin1();
}

} // namespace mail
