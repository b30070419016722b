#include "filesafety.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace FileSafety {

namespace {

constexpr mode_t kUserOnly = S_IRUSR | S_IWUSR;

QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QChar(u'0'));
}

// The regular file at `path` when group or others have any right to it; symbolic links
// are not followed, so a link planted in the folder is not tightened in its target.
bool isOpenToOthers(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0 && S_ISREG(info->st_mode) &&
           (info->st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

// Empty on success, else the reason.
QString restrictToUser(const QString &path)
{
    if (::chmod(QFile::encodeName(path).constData(), kUserOnly) == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QStringList checkKeyFile(const QString &path)
{
    struct stat info = {};
    if (!isOpenToOthers(path, &info))
        return {};
    const QString why = restrictToUser(path);
    if (!why.isEmpty()) {
        return {QStringLiteral("密钥文件 %1 的权限是 %2，其他用户可以读取或修改它，"
                               "而且无法改为仅本人可读写：%3。")
                    .arg(path, modeText(info.st_mode), why)};
    }
    return {QStringLiteral("密钥文件 %1 的权限曾是 %2，其他用户可以读取或修改它，现已改为仅本人"
                           "可读写。保存的邮箱密码可能已被他人看到，建议修改邮箱密码。")
                .arg(path, modeText(info.st_mode))};
}

namespace {

// The files a notice names: all of a few, the first of many and how many there are. A folder
// of a thousand tasks copied with loose rights once made a start-up box taller than the screen.
QString someNames(const QStringList &names)
{
    constexpr qsizetype kNamed = 8;
    if (names.size() <= kNamed)
        return names.join(QStringLiteral("、"));
    return names.first(kNamed).join(QStringLiteral("、")) +
           QStringLiteral(" 等 %1 个文件").arg(names.size());
}

} // namespace

QStringList checkDataFolder(const QString &folder, const FileNameFilter &programFiles)
{
    QStringList notices;
    struct stat info = {};
    if (::stat(QFile::encodeName(folder).constData(), &info) == 0) {
        // A folder writable by the user's own primary group is the usual private-group
        // set-up and lets in no one else.
        const bool othersWrite = (info.st_mode & S_IWOTH) != 0 ||
                                 ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getgid());
        if (othersWrite) {
            notices << QStringLiteral("数据文件夹 %1 的权限是 %2，其他用户也可以在其中写入，"
                                      "能够替换或添加任务文件。建议收回他们的写权限"
                                      "（chmod go-w）。")
                           .arg(folder, modeText(info.st_mode));
        }
    }

    QStringList tightened;
    QStringList stillOpen;
    for (const QString &name : FileSystem::filesIn(folder, programFiles)) {
        const QString path = QDir(folder).filePath(name);
        if (!isOpenToOthers(path, &info))
            continue;
        (restrictToUser(path).isEmpty() ? tightened : stillOpen) << name;
    }
    if (!tightened.isEmpty()) {
        notices << QStringLiteral("数据文件 %1 曾经允许其他用户读取或修改，现已改为仅本人可读写。")
                       .arg(someNames(tightened));
    }
    if (!stillOpen.isEmpty()) {
        notices << QStringLiteral("数据文件 %1 允许其他用户读取或修改，而且无法改为仅本人可读写。")
                       .arg(someNames(stillOpen));
    }
    return notices;
}

QStringList check(const QString &dataFolder, const FileNameFilter &programFiles,
                  const QString &keyFile)
{
    return checkDataFolder(dataFolder, programFiles) + checkKeyFile(keyFile);
}

} // namespace FileSafety

} // namespace platform
