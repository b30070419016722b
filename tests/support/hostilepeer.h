#pragma once

// The tests' hostile HTTP peer (hostilepeer.py), run as a process of its own so that what
// it buffers never counts against the memory a test measures in its own process.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class HostileHttpServer
{
public:
    // "chunked" (an endless chunked body), "trickle" (a byte a second), "headers" (a
    // header line without end).
    explicit HostileHttpServer(QString mode);
    ~HostileHttpServer();

    // Empty when the server runs; otherwise why not.
    QString start();
    QString url(const QString &path) const;

private:
    QString m_mode;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Floods the listener on 127.0.0.1:`port` from another process ("stream": one connection
// with an endless request; "many": many connections with half a request each), running
// this thread's events meanwhile. Returns the flooder's line: "cut BYTES" when the
// listener closed every connection, "held BYTES" when the flooder's own limit came first,
// empty when it did not end within ms milliseconds.
QString floodLoopback(quint16 port, const QString &mode, int ms = 120000);

// The most memory this process has held resident since the last resetPeakResident(), in
// bytes (the kernel's high-water mark, so a spike between two looks is not missed).
qint64 peakResidentBytes();
void resetPeakResident();
