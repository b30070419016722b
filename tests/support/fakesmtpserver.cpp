/*
 * Plays the server's side of a mail dialogue from a list of rows, each starting with a
 * two-character kind. advance() is the one place that moves through the rows; a new connection,
 * arriving bytes, the end of a pause and release() all lead to it, and it stops where a row needs
 * something that is not there yet. Input passes through take() into a pending buffer, from which
 * takeLine() cuts lines. The free functions at the end wait by running the event loop, which this
 * server needs to make progress.
 */
#include "support/fakesmtpserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

// Small kernel buffers at both ends keep a client from handing over a whole message at once, so
// its progress follows the server's slow reads.
constexpr int kSlowLinkBuffer = 4096;

#ifdef Q_OS_UNIX
// The client lives in this process: its descriptor is the TCP socket whose local port is
// the peer port the server sees. Qt offers no way to reach another object's socket.
void shrinkClientSendBuffer(quint16 clientPort)
{
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // Descriptors that are closed or are not sockets make getsockname() fail and are passed
        // over.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
            a.sin_family != AF_INET || ntohs(a.sin_port) != clientPort)
            continue;
        const int size = kSlowLinkBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        return;
    }
}
#endif

} // namespace

FakeSmtpServer::FakeSmtpServer(const QStringList &script, QObject *parent)
    : QObject(parent)
    , m_script(script)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeSmtpServer::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

FakeSmtpServer::~FakeSmtpServer()
{
    // Signals are cut before abort(), which would otherwise call back into this half-destroyed
    // object.
    if (m_peer) {
        m_peer->disconnect(this);
        m_peer->abort();
    }
}

// Call this before the client connects, since the buffers are set up when a connection is
// accepted. Reading 1000 bytes every 50 ms gives at most 20000 bytes a second. False means the
// slow link could not be set up.
bool FakeSmtpServer::setSlowLink(int bytesPerTick, int tickMs)
{
#ifdef Q_OS_UNIX
    // Set on the listening socket, so the window offered in the handshake is small too.
    const int size = kSlowLinkBuffer;
    if (::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) !=
        0)
        return false;
    m_tickBytes = bytesPerTick;
    // The timer is made once; a further call only changes the amount and the interval.
    if (!m_tick) {
        m_tick = new QTimer(this);
        connect(m_tick, &QTimer::timeout, this, [this] {
            if (m_peer)
                take(m_peer->read(m_tickBytes));
        });
    }
    m_tick->start(tickMs);
    return true;
#else
    Q_UNUSED(bytesPerTick);
    Q_UNUSED(tickMs);
    return false;
#endif
}

quint16 FakeSmtpServer::port() const
{
    return m_server.serverPort();
}

// Only rows that fix the client's exact line count: "C: QUIT" adds "QUIT" and CR LF, while C* and
// D: rows add nothing.
QByteArray FakeSmtpServer::expectedClientBytes() const
{
    QByteArray out;
    for (const QString &row : m_script) {
        if (row.startsWith(QLatin1String("C: "))) {
            out += row.mid(3).toUtf8();
            out += "\r\n";
        }
    }
    return out;
}

// Works on UTF-8 bytes, so \x41 becomes the single byte "A" and \xff can produce bytes that are
// not valid text. An unknown escape and a lone backslash at the end are kept as they are.
QByteArray FakeSmtpServer::unescape(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\\' || i + 1 >= in.size()) {
            out += c;
            continue;
        }
        const char e = in[++i];
        switch (e) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x':
            if (i + 2 < in.size()) {
                out += char(in.mid(i + 1, 2).toInt(nullptr, 16));
                i += 2;
            }
            break;
        default:
            out += '\\';
            out += e;
            break;
        }
    }
    return out;
}

void FakeSmtpServer::onNewConnection()
{
    while (QTcpSocket *s = m_server.nextPendingConnection()) {
        // The newest connection takes over and plays the script from its first row. Mismatches,
        // the connection count and the peer ports are kept across connections.
        if (m_peer) {
            m_peer->disconnect(this);
            m_peer->abort();
            m_peer->deleteLater();
        }
        m_peer = s;
        ++m_connections;
        m_peerPorts << s->peerPort();
        m_row = 0;
        m_paused = false;
        m_done = false;
        m_hung = false;
        m_held = false;
        m_clientClosed = false;
        m_received.clear();
        m_pending.clear();
        m_pendingPos = 0;
        m_bytesReceived = 0;
#ifdef Q_OS_UNIX
        if (m_tickBytes > 0) {
            s->setReadBufferSize(m_tickBytes); // what Qt does not fetch stays in the kernel
            shrinkClientSendBuffer(s->peerPort());
        }
#endif
        connect(s, &QTcpSocket::readyRead, this, &FakeSmtpServer::onReadyRead);
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            if (s == m_peer)
                m_clientClosed = true;
        });
        // The server may have to speak first, so leading rows run without waiting for client
        // bytes.
        advance();
    }
}

void FakeSmtpServer::onReadyRead()
{
    if (!m_peer || m_tickBytes > 0) // a slow link reads on its own clock
        return;
    take(m_peer->readAll());
}

void FakeSmtpServer::take(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_bytesReceived += bytes.size();
    // The size is checked before appending, so the piece that crosses the limit is kept whole:
    // 65000 bytes plus 2000 gives 67000, and later pieces are only counted.
    if (m_recordData || m_received.size() < 64 * 1024)
        m_received += bytes;
    m_pending += bytes;
    advance();
}

// Moves an offset instead of shifting the buffer for each line. With "EHLO a", CR LF and "MAIL"
// pending, the first call returns "EHLO a" and sets the offset to 8; the second finds no line end,
// drops those 8 bytes and leaves "MAIL" for later.
bool FakeSmtpServer::takeLine(QByteArray &line)
{
    const qsizetype end = m_pending.indexOf("\r\n", m_pendingPos);
    if (end < 0) {
        if (m_pendingPos > 0) {
            m_pending.remove(0, m_pendingPos);
            m_pendingPos = 0;
        }
        return false;
    }
    line = m_pending.mid(m_pendingPos, end - m_pendingPos);
    m_pendingPos = end + 2;
    // Trims now and then while a large message streams through, so consumed bytes do not pile up.
    if (m_pendingPos > 1024 * 1024) {
        m_pending.remove(0, m_pendingPos);
        m_pendingPos = 0;
    }
    return true;
}

void FakeSmtpServer::advance()
{
    while (m_peer && !m_paused && !m_hung && !m_held && m_row < m_script.size()) {
        const QString row = m_script.at(m_row);
        const QString kind = row.left(2);
        const QString arg = row.mid(3);
        if (kind == QLatin1String("S:")) {
            m_peer->write(arg.toUtf8() + "\r\n");
        } else if (kind == QLatin1String("R:")) {
            m_peer->write(unescape(arg));
        } else if (kind == QLatin1String("C:") || kind == QLatin1String("C*")) {
            QByteArray line;
            // The row number has not moved, so the same row is tried again when more bytes arrive.
            if (!takeLine(line))
                return;
            // A wrong line is noted and the script goes on; C* takes whatever line comes.
            if (kind == QLatin1String("C:") && line != arg.toUtf8())
                m_mismatches
                    << QStringLiteral("expected <%1> got <%2>").arg(row, QString::fromUtf8(line));
        } else if (kind == QLatin1String("D:")) {
            QByteArray line;
            bool end = false;
            // Lines of the message are dropped as they are read. If the closing dot is not there
            // yet, the row stays and the next bytes go on from where this stopped.
            while (takeLine(line)) {
                if (line == ".") {
                    end = true;
                    break;
                }
            }
            if (!end)
                return;
        } else if (kind == QLatin1String("W:")) {
            m_paused = true;
            // Stepped past before leaving, so that the script resumes at the next row. Bytes that
            // arrive during the pause only gather in the pending buffer.
            ++m_row;
            QTimer::singleShot(arg.toInt(), this, [this] {
                m_paused = false;
                advance();
            });
            return;
        } else if (kind == QLatin1String("P:")) {
            m_held = true;
            ++m_row;
            return;
        } else if (kind == QLatin1String("X:")) {
            ++m_row;
            // Lets queued replies go out before closing, whereas abort() in the next kind drops
            // them.
            m_peer->disconnectFromHost();
            continue;
        } else if (kind == QLatin1String("A:")) {
            ++m_row;
            m_peer->abort();
            continue;
        } else if (kind == QLatin1String("H:")) {
            // The script stands still from here until another connection resets it.
            m_hung = true;
        }
        ++m_row;
    }
    // A closing W: or P: row has returned above, so the script counts as done only once that wait
    // has ended.
    if (m_row >= m_script.size())
        m_done = true;
}

void FakeSmtpServer::release()
{
    if (!m_held)
        return;
    m_held = false;
    advance();
}

bool waitUntil(const std::function<bool()> &pred, int ms)
{
    QDeadlineTimer deadline(ms);
    // Wakes the blocking wait below, so the condition and the deadline are looked at even
    // when nothing else happens; in between the thread sleeps instead of polling.
    QTimer tick;
    tick.start(10);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Connections are accepted in order, so the probe's place in the port list is the number before
// it: third in the list gives 2. The probe becomes the current peer and restarts the script, so
// ask this when the dialogue is over. -1 means time ran out.
int FakeSmtpServer::connectionsBeforeProbe(int ms)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port());
    if (!waitUntil([&] { return probe.state() == QAbstractSocket::ConnectedState; }, ms))
        return -1;
    const quint16 probePort = probe.localPort();
    if (!waitUntil([&] { return m_peerPorts.contains(probePort); }, ms))
        return -1;
    return int(m_peerPorts.indexOf(probePort));
}

namespace {

// Counts the queued calls delivered in this thread.
class QueuedCallCounter : public QObject
{
public:
    int calls = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++calls;
        // Passes the event on; returning true would swallow the call.
        return false;
    }
};

} // namespace

bool waitUntilSettled(const std::function<bool()> &stepOver, int ms)
{
    const QDeadlineTimer deadline(ms);
    if (!waitUntil(stepOver, ms))
        return false;
    QueuedCallCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    for (;;) {
        // Its destructor removes a call still queued for it, so after a time-out nothing writes to
        // the variable below once it is gone.
        QObject marker;
        bool back = false;
        const int before = counter.calls;
        QMetaObject::invokeMethod(
            &marker, [&back] { back = true; }, Qt::QueuedConnection);
        if (!waitUntil([&back] { return back; }, int(deadline.remainingTime())))
            return false;
        // One means that the marker's own call was the only one delivered. If two others came
        // before it the difference is 3, and another round checks whether those queued more.
        if (counter.calls - before == 1)
            return true;
    }
}

// The system picks a free port, which is given up again at once, so a connection to it finds no
// listener unless something else takes it meanwhile.
quint16 unusedLocalPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
