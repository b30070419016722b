#pragma once

// Things that stand where a file is expected but are no regular file: a FIFO, a folder, a
// device, a socket and a symbolic link to nothing. Tests give each to every door that
// opens a file by name and expect a refusal that names it, at once.

#include <QList>
#include <QString>

#include <atomic>
#include <thread>

struct SpecialFile
{
    const char *label;
    QString path;
    QString kindText; // how the refusal names what it is
};

// Makes them in `folder` (the device is /dev/zero). Empty, with a test failure, when one
// cannot be made.
QList<SpecialFile> makeSpecialFiles(const QString &folder);

// Puts in `path`'s place something no file write can take: a FIFO, or a folder where the
// system has no FIFOs. False when it cannot. clearUnwritable() takes it away again.
bool putUnwritableAt(const QString &path);
bool clearUnwritable(const QString &path);

// Notices whoever opens the FIFO at `path` for reading and lets them go on (they read an
// empty file), so a door that would block on it ends the test instead of hanging it, and
// the test can see that it opened the FIFO at all.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &path);
    ~FifoWatch();
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool wasOpened() const { return m_opened; }

private:
    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};
