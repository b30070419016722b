#pragma once

#include "textcodec.h"

#include <QString>
#include <QStringList>

namespace platform {

// Whole-file line lists in the program's encoding.
namespace TextFile {

enum class ReadResult { Ok, Missing, Failed };

// Reads every line of `path`. A missing file is not an error for the callers (it means
// an empty list), so it is told apart from a file that exists but cannot be read: one
// beyond FileLimits::kTaskFile, or a folder, FIFO, device or dangling link in its place
// (refused without being opened). The content is GB18030 unless it is plainly UTF-8
// (TextCodec::detectFileEncoding); `encoding` (optional) says which, so the caller can
// tell the user with utf8Notice().
ReadResult readLines(const QString &path, QStringList *lines, QString *error = nullptr,
                     TextCodec::FileEncoding *encoding = nullptr);
// The file's bytes as they are on disk.
ReadResult readBytes(const QString &path, QByteArray *bytes, QString *error = nullptr);

// What to tell the user once at start about files that were read as UTF-8 (`names`,
// file names); empty when there are none. The next save writes them in GB18030.
QString utf8Notice(const QStringList &names);

// Replaces `path` through DurableFile::replace(): a crash, a kill or a full disk during
// the write leaves the previous file as it was. The new file is readable and writable by
// the user alone (0600), whatever the mode of the file it replaces. Returns false with a
// readable reason on failure.
bool writeLines(const QString &path, const QStringList &lines, QString *error = nullptr);
bool writeBytes(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// `text` with every CR and LF turned into a blank: what goes into one line of a file must
// not be able to start another.
QString withoutLineBreaks(const QString &text);

} // namespace TextFile

} // namespace platform
