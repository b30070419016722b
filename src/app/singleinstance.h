#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// Keeps one copy of the program per data folder: two copies would overwrite each
// other's saves and send every mail twice. The first copy locks the data folder itself
// and listens on a local socket; a second start asks it to come forward and then leaves.
//
// On Linux the lock is flock() on the folder, opened read-only: it needs neither free
// space nor a file of its own, follows the folder (not the path that led to it), and
// the kernel drops it when its holder dies, so no lock is ever left behind and a process
// id named in some file has no say. Where a file system refuses flock() on a read-only
// descriptor (NFS), the socket's name, which is bound in the abstract namespace and so
// also needs no disk, is the lock on its own.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        Claimed,       // this process is the only copy on the folder
        HeldByAnother, // another copy runs and has been asked to show its window
        Failed,        // the lock could not be taken; errorString() says why
    };

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    Claim claim();
    QString errorString() const { return m_error; }

    // The file naming the process that holds the folder, for people and scripts that
    // look; written when there is room for it, never read back.
    static QString holderFileName() { return QStringLiteral(".vantoreshel.lock"); }

Q_SIGNALS:
    void showRequested();

private:
    bool listen(QString *error);
    void askToShow();
    void writeHolderFile();

    QString m_folder;
    QString m_serverName;
    QString m_error;
    QLocalServer *m_server = nullptr;
    bool m_wroteHolderFile = false;
#ifdef _WIN32
    std::unique_ptr<QLockFile> m_lock;
#else
    int m_folderFd = -1;
#endif
};
