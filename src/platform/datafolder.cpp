#include "datafolder.h"

#include "textfile.h"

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

DataFolderChoice chooseDataFolderFor(const QString &executableFolder, const QString &perUserFolder,
                                     const FileNameFilter &taskFiles)
{
    DataFolderChoice choice;
    const bool installed = isInstalledLayout(executableFolder);
    if (!installed && isWritableFolder(executableFolder)) {
        choice.folder = QDir(executableFolder).absolutePath();
        return choice;
    }
    FileSystem::makeFolder(perUserFolder);
    choice.folder = QDir(perUserFolder).absolutePath();
    // An installation's bin folder is never a place for tasks; a copy of the program in a
    // folder that was writable once (or on a medium now read-only) may well hold some.
    if (!installed && !FileSystem::filesIn(executableFolder, taskFiles).isEmpty())
        choice.carryOverFrom = QDir(executableFolder).absolutePath();
    return choice;
}

QString perUserDataFolder()
{
    QString perUser = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (perUser.isEmpty())
        perUser = QDir::homePath() + QStringLiteral("/.local/share/Vantoreshel");
    return perUser;
}

DataFolderChoice chooseDataFolder(const FileNameFilter &taskFiles)
{
    return chooseDataFolderFor(QCoreApplication::applicationDirPath(), perUserDataFolder(),
                               taskFiles);
}

QString dataFolderFor(const QString &executableFolder, const QString &perUserFolder)
{
    return chooseDataFolderFor(executableFolder, perUserFolder, {}).folder;
}

QString dataFolder()
{
    return chooseDataFolder({}).folder;
}

QString carryOverTaskFiles(const QString &from, const QString &to, const FileNameFilter &taskFiles)
{
    if (from.isEmpty())
        return {};
    const QStringList names = FileSystem::filesIn(from, taskFiles);
    // Tasks of its own in the new place are never mixed with or overwritten by old ones.
    if (names.isEmpty() || !FileSystem::filesIn(to, taskFiles).isEmpty())
        return {};
    QStringList copied;
    QString error;
    for (const QString &name : names) {
        QByteArray bytes;
        if (TextFile::readBytes(QDir(from).filePath(name), &bytes, &error) !=
                TextFile::ReadResult::Ok ||
            !TextFile::writeBytes(QDir(to).filePath(name), bytes, &error)) {
            if (error.isEmpty())
                error = QStringLiteral("文件 %1 不见了").arg(name);
            break;
        }
        copied << name;
    }
    if (copied.size() != names.size()) {
        // Half the files would be worse than none: a list without its details, a counter
        // that hands out numbers already in use.
        for (const QString &name : std::as_const(copied))
            FileSystem::remove(QDir(to).filePath(name));
        return QStringLiteral("程序所在的文件夹 %1 无法写入，任务和设置改为保存在 %2，"
                              "但无法把原文件夹中的任务复制过来（%3），这些任务不会显示，"
                              "也不会执行。")
            .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), error);
    }
    return QStringLiteral("程序所在的文件夹 %1 无法写入，任务和设置从现在起保存在 %2。"
                          "原文件夹中的任务已复制过来（%3 个文件），照常显示和执行；"
                          "原文件夹中的文件不再使用。")
        .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to))
        .arg(copied.size());
}

} // namespace platform
