/*
 * Drives one Python script, hostilepeer.py, in two roles, and reads this process's own memory peak
 * from /proc. As a server it runs for the object's lifetime: start() launches it and learns its
 * port from a file in the temporary folder, and url() gives a usable address only after start()
 * has returned an empty string. As a flooder it runs once, to its end, through runOnHost().
 */
#include "hostilepeer.h"

#include "fakesmtpserver.h"
#include "hostpath.h"

#include <QFile>

namespace {

const QString kScript = QStringLiteral(VANTORESHEL_TEST_SUPPORT_DIR "/hostilepeer.py");

} // namespace

HostileHttpServer::HostileHttpServer(QString mode)
    : m_mode(std::move(mode))
{}

HostileHttpServer::~HostileHttpServer()
{
    QFile::remove(m_dir.filePath(QStringLiteral("port")));
    m_process.kill();
    // Waits until the killed process is gone, so that m_process is not destroyed while its child
    // still runs.
    m_process.waitForFinished(5000);
}

QString HostileHttpServer::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    const QString portFile = m_dir.filePath(QStringLiteral("port"));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(VANTORESHEL_TEST_PYTHON3),
                    {kScript, QStringLiteral("serve"), m_mode, QStringLiteral("--port-file"),
                     hostPath(portFile)});
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("cannot start the hostile server: ") + m_process.errorString();
    if (!waitUntil([&] { return QFile::exists(portFile); }, 20000))
        return QStringLiteral("the hostile server did not come up");
    QFile f(portFile);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("no port file");
    m_port = quint16(f.readAll().trimmed().toUInt());
    // toUInt() gives 0 for empty or non-numeric text, so 0 stands for a port that could not be
    // read.
    return m_port ? QString() : QStringLiteral("bad port file");
}

QString HostileHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QString floodLoopback(quint16 port, const QString &mode, int ms)
{
    const HostRun flooder =
        runOnHost(QStringLiteral(VANTORESHEL_TEST_PYTHON3),
                  {kScript, QStringLiteral("flood"), QString::number(port), mode}, ms);
    if (!flooder.ended)
        return {};
    return QString::fromLatin1(flooder.out).trimmed();
}

qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel gives this value in kB: "VmHWM:   5120 kB" loses its six-character label, is
        // trimmed to "5120 kB", and its first word times 1024 gives 5242880 bytes.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

void resetPeakResident()
{
    // "5" sets the high-water mark back to what is resident now (proc(5), clear_refs).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}
