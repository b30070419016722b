#pragma once

#include "platform/textfile.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <vector>

namespace account {

// An INI file in the program's encoding, with CR LF line ends. Only the keys it is told
// to set change: every other section, key, comment and blank line keeps its bytes and
// its place, so whatever else a user or another version keeps in the file survives.
// Section and key names compare without regard to case; blanks around names and values
// are not part of them.
class SettingsFile
{
public:
    using KeyValues = QList<QPair<QString, QString>>;

    // Missing: an empty file (not an error). Failed: the file exists but cannot be read;
    // `error` says why and the content is empty.
    platform::TextFile::ReadResult load(const QString &path, QString *error = nullptr);
    // A file that is plainly UTF-8 (with or without a byte order mark) is taken in as
    // GB18030, so its first section is found and the next save writes the program's
    // encoding; readAsUtf8() tells that this happened.
    void parse(const QByteArray &bytes);
    bool readAsUtf8() const { return m_readAsUtf8; }

    // The value of the first `key` in the first `section` that holds it.
    std::optional<QString> value(const QString &section, const QString &key) const;
    bool hasSection(const QString &section) const;

    // A flag that makes the program act outside itself (autostart): on only when the
    // file says a number other than 0, or when nothing could say otherwise (no file, or
    // the section without the key), in which case `whenAbsent`. A value that is not a
    // number, or a file whose section cannot be found, never switches it on.
    bool actingFlag(const QString &section, const QString &key, bool whenAbsent) const;

    // Writes `values` at the top of `section`, in the given order, and removes those keys
    // from wherever else they stood in that section; the section's other lines follow
    // unchanged. The section is appended when missing. Line breaks in a value become
    // blanks, so a value can never add a line of its own.
    void setSection(const QString &section, const KeyValues &values);

    QByteArray toBytes() const;
    // Replaces the file atomically.
    bool save(const QString &path, QString *error = nullptr) const;

private:
    enum class Kind { Other, Section, Key };
    struct Line
    {
        QByteArray raw;
        Kind kind = Kind::Other;
        QString name; // section or key name, trimmed
        QString value;
    };
    static Line makeLine(QByteArray raw);

    std::vector<Line> m_lines;
    bool m_readAsUtf8 = false;
};

// An integer flag as settings files hold it (blanks and a sign allowed): whether it is
// other than 0; nullopt when the text is not a number.
std::optional<bool> parseFlag(const QString &text);

} // namespace account
