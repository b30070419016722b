#include "textfile.h"

#include "textcodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace platform {

namespace TextFile {

ReadResult readBytes(const QString &path, QByteArray *bytes, QString *error)
{
    bytes->clear();
    QFile file(path);
    if (!file.exists())
        return ReadResult::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString());
        return ReadResult::Failed;
    }
    *bytes = file.readAll();
    return ReadResult::Ok;
}

ReadResult readLines(const QString &path, QStringList *lines, QString *error,
                     TextCodec::FileEncoding *encoding)
{
    QByteArray bytes;
    const ReadResult result = readBytes(path, &bytes, error);
    *lines = TextCodec::splitLines(TextCodec::decodeFile(bytes, encoding));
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
    QSaveFile file(path);
    // Tasks name files to attach and say whether to power the machine off: only the user
    // may read or change them, also when an older file was open to everyone. Set on the
    // new file before its first byte, so there is no moment when others could open it.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

bool writeLines(const QString &path, const QStringList &lines, QString *error)
{
    return writeBytes(path, TextCodec::joinLines(lines), error);
}

} // namespace TextFile

} // namespace platform
