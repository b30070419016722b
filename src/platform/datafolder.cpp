#include "datafolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace platform {

bool isWritableFolder(const QString &folder)
{
    QTemporaryFile probe(folder + QStringLiteral("/.vantoreshel-probe-XXXXXX"));
    return probe.open();
}

bool isInstalledLayout(const QString &executableFolder)
{
    const QDir bin(executableFolder);
    if (bin.dirName() != u"bin")
        return false;
    return QFileInfo(bin.filePath(QStringLiteral("../share/applications/") + kDesktopEntryName))
        .isFile();
}

QString dataFolderFor(const QString &executableFolder, const QString &perUserFolder)
{
    if (!isInstalledLayout(executableFolder) && isWritableFolder(executableFolder))
        return QDir(executableFolder).absolutePath();
    QDir().mkpath(perUserFolder);
    return QDir(perUserFolder).absolutePath();
}

QString dataFolder()
{
    QString perUser = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (perUser.isEmpty())
        perUser = QDir::homePath() + QStringLiteral("/.local/share/Vantoreshel");
    return dataFolderFor(QCoreApplication::applicationDirPath(), perUser);
}

} // namespace platform
