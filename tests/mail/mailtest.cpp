/*
 * Writes the given bytes to a named file in a directory, replacing old content, and returns the
 * joined path.
 */
#include "mailtest.h"

#include <QDir>
#include <QFile>

QString writeTempFile(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}
