/*
 * Lets one process hold a data folder and has a later one wake the holder. claim() tries the lock
 * first: the winner opens a local server that turns a peer's message into showRequested(), while a
 * loser sends that message through askToShow(). Both sides must arrive at the same server name, so
 * m_serverName is settled before claim() listens or connects. Where flock() does not work on the
 * folder, binding that name decides the claim instead.
 */
#include "singleinstance.h"

#include "platform/durablefile.h"
#include "platform/filesystem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#ifndef _WIN32
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const QByteArray kShow = "show\n";

// Sixteen hex digits of the hash keep the name at 28 characters however long the identity is. Two
// processes meet only if they pass the same bytes.
QString hashedName(const QByteArray &identity)
{
    const QByteArray hash =
        QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("vantoreshel-") + QString::fromLatin1(hash);
}

#ifdef _WIN32
constexpr QLocalServer::SocketOptions kServerOptions = QLocalServer::UserAccessOption;
constexpr QLocalSocket::SocketOptions kSocketOptions = QLocalSocket::NoOptions;
#else
// An abstract name takes no room on any disk and vanishes with its process.
constexpr QLocalServer::SocketOptions kServerOptions = QLocalServer::AbstractNamespaceOption;
constexpr QLocalSocket::SocketOptions kSocketOptions = QLocalSocket::AbstractNamespaceOption;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
#endif

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_folder(QDir(dataFolder).absolutePath())
    // Copies kept in different folders (their own files, their own data) run side by side.
    , m_serverName(hashedName(m_folder.toUtf8()))
{}

SingleInstance::~SingleInstance()
{
    // A copy that was refused never set the flag, so it leaves the holder's file alone. The file
    // goes before the descriptor is closed: once the lock is free, a new holder may have written
    // its own file there.
    if (m_wroteHolderFile)
        platform::FileSystem::remove(QDir(m_folder).filePath(holderFileName()));
#ifndef _WIN32
    if (m_folderFd >= 0)
        ::close(m_folderFd);
#endif
}

#ifdef _WIN32

SingleInstance::Claim SingleInstance::claim()
{
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(holderFileName()));
    // Zero turns off expiry by age, so a holder that has run for days does not lose its lock to a
    // second start.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        listen(nullptr);
        return Claim::Claimed;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        askToShow();
        return Claim::HeldByAnother;
    }
    m_error = QStringLiteral("无法在数据文件夹 %1 中建立锁文件。").arg(m_folder);
    return Claim::Failed;
}

#else

SingleInstance::Claim SingleInstance::claim()
{
    const QByteArray path = QFile::encodeName(m_folder);
    m_folderFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0) {
        m_error = QStringLiteral("无法打开数据文件夹 %1：%2").arg(m_folder, systemError(errno));
        return Claim::Failed;
    }
    // The folder's identity, not its spelling: a symbolic link or a second mount of the
    // same folder must meet the same copy.
    struct stat info = {};
    if (::fstat(m_folderFd, &info) == 0) {
        // The colon keeps the two numbers apart: device 1 with inode 23 gives "1:23", device 12
        // with inode 3 gives "12:3". If fstat() fails, the name made from the path stays.
        m_serverName = hashedName(QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':' +
                                  QByteArray::number(static_cast<qulonglong>(info.st_ino)));
    }

    int locked = 0;
    do {
        locked = ::flock(m_folderFd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    const int lockError = locked == 0 ? 0 : errno;
    if (lockError == EWOULDBLOCK) {
        askToShow();
        return Claim::HeldByAnother;
    }
    // EBADF, ENOLCK, EOPNOTSUPP and EINVAL are let through as signs that flock() does not work on
    // this folder; listen() below then decides. Another error ends the claim.
    if (lockError != 0 && lockError != EBADF && lockError != ENOLCK && lockError != EOPNOTSUPP &&
        lockError != EINVAL) {
        m_error = QStringLiteral("无法锁定数据文件夹 %1：%2").arg(m_folder, systemError(lockError));
        return Claim::Failed;
    }

    QString listenError;
    if (!listen(&listenError)) {
        if (lockError == 0) {
            // The folder is ours; only the way to be brought forward is missing.
            writeHolderFile();
            return Claim::Claimed;
        }
        // Without flock(), a name already bound means that another copy holds the folder. listen()
        // leaves m_server set when it fails, so its error can still be read here.
        if (m_server && m_server->serverError() == QAbstractSocket::AddressInUseError) {
            askToShow();
            return Claim::HeldByAnother;
        }
        m_error = QStringLiteral("无法锁定数据文件夹 %1：%2；%3")
                      .arg(m_folder, systemError(lockError), listenError);
        return Claim::Failed;
    }
    writeHolderFile();
    return Claim::Claimed;
}

#endif

void SingleInstance::askToShow()
{
    QLocalSocket socket;
    socket.setSocketOptions(kSocketOptions);
    socket.connectToServer(m_serverName);
    if (socket.waitForConnected(2000)) {
        socket.write(kShow);
        // write() only buffers, and the socket is destroyed on return, so the bytes must be pushed
        // out here without waiting for an event loop.
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
    }
}

void SingleInstance::writeHolderFile()
{
    const QByteArray content = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                               QCoreApplication::applicationName().toUtf8() + '\n';
    // With a full disk there is no room for it, and nothing depends on it.
    m_wroteHolderFile =
        platform::DurableFile::replace(QDir(m_folder).filePath(holderFileName()), content);
}

bool SingleInstance::listen(QString *error)
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(kServerOptions);
#ifdef _WIN32
    // We hold the lock, so a server of that name is left over from a crash.
    QLocalServer::removeServer(m_serverName);
#endif
    if (!m_server->listen(m_serverName)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // The message may arrive in pieces: after "sho" there is no whole line, nothing is
                // read, and the next readyRead finds the full text.
                if (peer->canReadLine() && peer->readLine() == kShow)
                    Q_EMIT showRequested();
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return true;
}
