#pragma once

#include "platform/textfile.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <vector>

namespace tasks {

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
    void parse(const QByteArray &bytes);

    // The value of the first `key` in the first `section` that holds it.
    std::optional<QString> value(const QString &section, const QString &key) const;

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
};

} // namespace tasks
