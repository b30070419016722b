/*
 * Reads an INI file into a list of lines, answers questions about its keys, and writes it back
 * with only the chosen keys changed. Each line keeps its raw bytes beside what was understood from
 * them: lookups use the parsed names and values, while saving joins the raw bytes again. Changed
 * lines go through the same line parser as loaded ones, so a value can be read back right after it
 * is set. Nothing reaches the disk until save() is called.
 */
#include "account/settingsfile.h"

#include "platform/textcodec.h"

#include <algorithm>

namespace account {

namespace {

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

SettingsFile::Line SettingsFile::makeLine(QByteArray raw)
{
    Line line;
    // Decoded before the bytes are moved into the line on the next step. The trimming affects only
    // this text; indentation survives in raw.
    const QString text = platform::TextCodec::decode(raw).trimmed();
    line.raw = std::move(raw);
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        // A "[" without "]" stays Other, so the keys after it still count for the section before
        // it. Text behind the "]" is ignored: "[ mail ] x" is section "mail".
        if (close > 0) {
            line.kind = Kind::Section;
            line.name = text.mid(1, close - 1).trimmed();
        }
        return line;
    }
    // Comments are sorted out before the search for "=", so "#port=25" is neither found by value()
    // nor removed by setSection().
    if (text.startsWith(u';') || text.startsWith(u'#'))
        return line;
    const qsizetype eq = text.indexOf(u'=');
    // The first "=" divides: "a=b=c" is key "a" with value "b=c". A line starting with "=" has no
    // name and stays Other.
    if (eq > 0) {
        line.kind = Kind::Key;
        line.name = text.left(eq).trimmed();
        line.value = text.mid(eq + 1).trimmed();
    }
    return line;
}

platform::TextFile::ReadResult SettingsFile::load(const QString &path, QString *error)
{
    QByteArray bytes;
    const platform::TextFile::ReadResult result =
        platform::TextFile::readBytes(path, &bytes, error);
    // Done whatever the read gave, so no line of an earlier load stays behind.
    parse(bytes);
    return result;
}

void SettingsFile::parse(const QByteArray &fileBytes)
{
    m_lines.clear();
    platform::TextCodec::FileEncoding encoding = platform::TextCodec::FileEncoding::Gb18030;
    const QByteArray bytes = platform::TextCodec::toProgramEncoding(fileBytes, &encoding);
    m_readAsUtf8 = encoding == platform::TextCodec::FileEncoding::Utf8;
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    // Cutting at single bytes cannot split a character: in GB18030 no byte of a multi-byte
    // character is CR or LF.
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes.at(i);
        if (c != '\r' && c != '\n')
            continue;
        m_lines.push_back(makeLine(bytes.mid(start, i - start)));
        // CR LF is one break, a lone CR or LF is one too. In "a\r\nb" the CR at 1 ends "a", the LF
        // is skipped and the next line starts at 3.
        if (c == '\r' && i + 1 < n && bytes.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    // Keeps a last line that has no break; after a final break nothing is added.
    if (start < n)
        m_lines.push_back(makeLine(bytes.mid(start)));
}

std::optional<QString> SettingsFile::value(const QString &section, const QString &key) const
{
    bool inSection = false;
    for (const Line &line : m_lines) {
        // A section may occur more than once, and the search goes on into its later parts. Keys
        // above the first header belong to no section.
        if (line.kind == Kind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == Kind::Key && sameName(line.name, key))
            return line.value;
    }
    return std::nullopt;
}

bool SettingsFile::hasSection(const QString &section) const
{
    return std::any_of(m_lines.cbegin(), m_lines.cend(), [&section](const Line &line) {
        return line.kind == Kind::Section && sameName(line.name, section);
    });
}

bool SettingsFile::actingFlag(const QString &section, const QString &key, bool whenAbsent) const
{
    // A key that is present decides alone: text such as "yes" gives false even if whenAbsent is
    // true.
    if (const std::optional<QString> text = value(section, key))
        return parseFlag(*text).value_or(false);
    if (hasSection(section))
        return whenAbsent;
    // A file with content but not the section: something hid it (another encoding, a
    // damaged header), and what it says about the flag is unknown.
    const bool blank = std::all_of(m_lines.cbegin(), m_lines.cend(), [](const Line &line) {
        return platform::TextCodec::decode(line.raw).trimmed().isEmpty();
    });
    // With no lines at all the test above is true as well, which covers a missing file.
    return blank && whenAbsent;
}

std::optional<bool> parseFlag(const QString &text)
{
    QStringView digits = QStringView(text).trimmed();
    // One sign at most: "-1" is true, while "-" and "+-1" give nullopt.
    if (digits.startsWith(u'-') || digits.startsWith(u'+'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    bool nonZero = false;
    // Looks at digits without converting them to a number, so no length can overflow: "000" is
    // false, "0010" true.
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        nonZero = nonZero || c != u'0';
    }
    return nonZero;
}

void SettingsFile::setSection(const QString &section, const KeyValues &values)
{
    const auto isSetKey = [&values](const Line &line) {
        if (line.kind != Kind::Key)
            return false;
        for (const auto &kv : values) {
            if (sameName(line.name, kv.first))
                return true;
        }
        return false;
    };

    std::vector<Line> out;
    out.reserve(m_lines.size() + static_cast<size_t>(values.size()) + 1);
    std::vector<Line> fresh;
    // Keys are written as given, so they must hold no "=" or line break themselves.
    for (const auto &kv : values)
        fresh.push_back(makeLine(platform::TextCodec::encode(
            kv.first + u'=' + platform::TextFile::withoutLineBreaks(kv.second))));

    bool inSection = false;
    bool written = false;
    for (Line &line : m_lines) {
        if (line.kind == Kind::Section)
            inSection = sameName(line.name, section);
        // Tested in each part of a repeated section, although the new lines go under its first
        // header only; an old duplicate further down would otherwise remain.
        if (inSection && isSetKey(line))
            continue;
        const bool header = inSection && line.kind == Kind::Section;
        out.push_back(std::move(line));
        if (header && !written) {
            out.insert(out.end(), fresh.begin(), fresh.end());
            written = true;
        }
    }
    // No header matched, so nothing was dropped above and the section goes to the end.
    if (!written) {
        out.push_back(makeLine(platform::TextCodec::encode(u'[' + section + u']')));
        out.insert(out.end(), fresh.begin(), fresh.end());
    }
    m_lines = std::move(out);
}

QByteArray SettingsFile::toBytes() const
{
    QByteArray bytes;
    for (const Line &line : m_lines) {
        bytes += line.raw;
        // Every line gets the break, the last one too, whatever ending it was read with.
        bytes += "\r\n";
    }
    return bytes;
}

bool SettingsFile::save(const QString &path, QString *error) const
{
    return platform::TextFile::writeBytes(path, toBytes(), error);
}

} // namespace account
