#pragma once

// A scripted SMTP peer for the mail tests: a QTcpServer on 127.0.0.1 and a port the system
// picks, living in the test's own thread (it works while the test waits in an event loop).
// It plays scenario rows in order and records every byte the client sends.
//
// Rows:
//   "S: text"  send text and CR LF
//   "R: text"  send text raw; escapes \r \n \t \0 \\ and \xHH are decoded
//   "C: text"  wait for one client line (CR LF ended); a line that differs is noted in
//              mismatches()
//   "C*"       wait for one client line, whatever it is
//   "D:"       wait for client lines up to and including a line that is "." alone
//   "W: ms"    pause for ms milliseconds
//   "P:"       pause until the test calls release()
//   "X:"       close the connection gracefully
//   "A:"       abort the connection (no graceful shutdown)
//   "H:"       stop playing; the connection stays open and bytes are still recorded
// After the last row the connection stays open. Each new connection plays the script from
// its first row and starts a new record.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

class FakeSmtpServer : public QObject
{
    Q_OBJECT

public:
    explicit FakeSmtpServer(const QStringList &script = {}, QObject *parent = nullptr);
    ~FakeSmtpServer() override;

    void setScript(const QStringList &script) { m_script = script; }
    quint16 port() const;
    QString portText() const { return QString::number(port()); }

    // What the client sent on the current (or last) connection, byte for byte.
    const QByteArray &received() const { return m_received; }
    // The "C: " rows of the script, each followed by CR LF: what a client that follows the
    // script exactly sends (for scripts without "D:" rows).
    QByteArray expectedClientBytes() const;
    // "C: " rows whose line differed: "expected <row> got <line>".
    const QStringList &mismatches() const { return m_mismatches; }

    int connections() const { return m_connections; }
    // How many connections came before one the test makes now, once the server has taken
    // that one: a connection a client began earlier is taken before it, so this also
    // counts those the server had not yet seen. -1 when the test's own did not arrive in
    // time. The test's connection plays the script like any other.
    int connectionsBeforeProbe(int ms = 5000);
    bool scriptDone() const { return m_done; }
    // At a "P:" row, waiting for release(); release() plays on from the row after it.
    bool held() const { return m_held; }
    void release();
    // Everything the script said has left this process (a stopped client finds it waiting
    // in its socket).
    bool repliesSent() const { return !m_peer || m_peer->bytesToWrite() == 0; }
    bool clientClosed() const { return m_clientClosed; }
    // Bytes received in the data phase are kept unless this is off (large messages).
    void setRecordData(bool on) { m_recordData = on; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    // A slow uplink: from the next connection on, the server takes at most bytesPerTick
    // bytes every tickMs milliseconds, and the kernel buffers on both ends are made small
    // so that the client's socket (in this process) holds the rest instead of the system.
    // False where the buffers cannot be set (the platform lacks the socket calls).
    bool setSlowLink(int bytesPerTick, int tickMs);

    static QByteArray unescape(const QString &text);

private:
    void onNewConnection();
    void onReadyRead();
    void take(const QByteArray &bytes);
    void advance();
    bool takeLine(QByteArray &line);

    QTcpServer m_server;
    QPointer<QTcpSocket> m_peer;
    QStringList m_script;
    int m_row = 0;
    bool m_paused = false;
    bool m_done = false;
    bool m_hung = false;
    bool m_held = false;
    bool m_clientClosed = false;
    bool m_recordData = true;
    int m_connections = 0;
    QList<quint16> m_peerPorts; // of every connection, in the order they came
    qint64 m_bytesReceived = 0;
    QByteArray m_received;
    QByteArray m_pending;
    qsizetype m_pendingPos = 0;
    int m_tickBytes = 0;
    QTimer *m_tick = nullptr;
    QStringList m_mismatches;
};

// Runs the thread's events until pred() holds or ms milliseconds pass; returns pred().
bool waitUntil(const std::function<bool()> &pred, int ms = 5000);

// For "nothing more comes": runs the thread's events until stepOver() holds and then
// until a round of them delivers no queued call but its own marker, so that whatever
// the finished step had queued (a second report, say) has come. False when that does not
// happen within ms milliseconds.
bool waitUntilSettled(const std::function<bool()> &stepOver, int ms = 5000);

// A TCP port on 127.0.0.1 where nothing listens (for refused connections).
quint16 unusedLocalPort();
