#include "datafolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace platform {

bool isWritableFolder(const QString &folder)
{
    QTemporaryFile probe(folder + QStringLiteral("/.vantoreshel-probe-XXXXXX"));
    return probe.open();
}

QString dataFolder()
{
    const QString exeFolder = QCoreApplication::applicationDirPath();
    if (isWritableFolder(exeFolder))
        return QDir(exeFolder).absolutePath();
    QString perUser = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (perUser.isEmpty())
        perUser = QDir::homePath() + QStringLiteral("/.local/share/Vantoreshel");
    QDir().mkpath(perUser);
    return QDir(perUser).absolutePath();
}

} // namespace platform
