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

ReadResult readLines(const QString &path, QStringList *lines, QString *error)
{
    QByteArray bytes;
    const ReadResult result = readBytes(path, &bytes, error);
    *lines = TextCodec::splitLines(TextCodec::decode(bytes));
    return result;
}

bool writeBytes(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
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
