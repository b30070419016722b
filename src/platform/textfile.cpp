/*
 * Reads and writes whole files, either as raw bytes or as lists of lines. The line functions sit
 * on the byte functions: reading goes from bytes to decoded text to split lines, and writing joins
 * the lines into bytes that replace the file in one step.
 */
#include "textfile.h"

#include "checkedfile.h"
#include "durablefile.h"
#include "filelimits.h"
#include "textcodec.h"

namespace platform {

namespace TextFile {

ReadResult readBytes(const QString &path, QByteArray *bytes, QString *error)
{
    const FileCheck check = CheckedFile::read(path, FileLimits::kTaskFile, bytes);
    // Returns before any error text is set, so `error` stays untouched for a missing file.
    if (check.problem == FileCheck::Problem::Missing)
        return ReadResult::Missing;
    if (!check.ok()) {
        if (error)
            *error = check.text(path);
        return ReadResult::Failed;
    }
    return ReadResult::Ok;
}

ReadResult readLines(const QString &path, QStringList *lines, QString *error,
                     TextCodec::FileEncoding *encoding)
{
    QByteArray bytes;
    const ReadResult result = readBytes(path, &bytes, error);
    *lines = TextCodec::splitLines(TextCodec::decodeFile(bytes, encoding));
    // The list is assigned whatever the result, so only the result tells a missing file from an
    // empty one.
    return result;
}

QString utf8Notice(const QStringList &names)
{
    if (names.isEmpty())
        return {};
    return QStringLiteral("文件 %1 是 UTF-8 编码的，已按 UTF-8 读取；下次保存时将改用本程序的 "
                          "GB18030 编码。")
        .arg(names.join(QStringLiteral("、")));
}

bool writeBytes(const QString &path, const QByteArray &bytes, QString *error)
{
    return DurableFile::replace(path, bytes, error);
}

bool writeLines(const QString &path, const QStringList &lines, QString *error)
{
    return writeBytes(path, TextCodec::joinLines(lines), error);
}

QString withoutLineBreaks(const QString &text)
{
    if (!text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QString flat = text;
    // Each break becomes one blank, so the length stays the same and CR LF leaves two blanks.
    flat.replace(u'\r', u' ');
    flat.replace(u'\n', u' ');
    return flat;
}

} // namespace TextFile

} // namespace platform
