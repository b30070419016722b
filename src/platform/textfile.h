#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Whole-file line lists in the program's encoding.
namespace TextFile {

enum class ReadResult { Ok, Missing, Failed };

// Reads every line of `path`. A missing file is not an error for the callers (it means
// an empty list), so it is told apart from a file that exists but cannot be read.
ReadResult readLines(const QString &path, QStringList *lines, QString *error = nullptr);
ReadResult readBytes(const QString &path, QByteArray *bytes, QString *error = nullptr);

// Replaces `path` atomically: a crash, a kill or a full disk during the write leaves
// the previous file as it was. Returns false with a readable reason on failure.
bool writeLines(const QString &path, const QStringList &lines, QString *error = nullptr);
bool writeBytes(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace TextFile

} // namespace platform
