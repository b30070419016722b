#pragma once

// The SMTP session's transport (internal to the mail library): name lookup, the TCP
// connection, TLS from the first byte or by STARTTLS, reply lines framed in a fixed buffer,
// and the time limits. It knows nothing of SMTP commands; the transaction
// (smtptransaction.h) tells it what to write and what it waits for, and hears every line,
// failure and expiry.
//
// Every signal may lead to the transport being told to drop the connection or being
// deleted; it checks for both before it touches anything after emitting.

#include "mail/sendresult.h"
#include "mail/smtpsession.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QSslError;
class QTcpSocket;

namespace mail::detail {

struct TransportFailure
{
    FailureKind kind = FailureKind::Network;
    NetworkProblem network = NetworkProblem::None;
    QString technicalText;
    CertificateProblem certificate = CertificateProblem::None;
};

// A connection that could not be made, and a name that could not be looked up, told in the
// socket layer's Winsock numbering and words ("500 Connection refused (Winsock error
// #10061)") with the problem the user is told of.
TransportFailure connectionFailure(QAbstractSocket::SocketError error);
TransportFailure lookupFailure(QHostInfo::HostInfoError error);

class SmtpTransport : public QObject
{
    Q_OBJECT

public:
    // Received text not yet split into lines: the longest reply line is 4093 characters.
    static constexpr int ReplyBufferBytes = 4096;

    explicit SmtpTransport(QObject *parent = nullptr);
    ~SmtpTransport() override;

    void setServer(const QString &host, quint16 port, SmtpSession::Security security,
                   const QList<QSslCertificate> &extraCaCertificates);

    // Looks the server up and connects; ready() follows once the greeting may be read
    // (under TLS from the first byte: once the handshake is done). A failure known at once
    // (no host, no TLS on this system) is returned and nothing starts.
    std::optional<TransportFailure> connectToServer();
    // Encrypts the open connection (after the server's go-ahead for STARTTLS); whatever was
    // received before is dropped. encrypted() follows.
    void startTls();
    // Stops a pending name lookup; when there was one, the text it is told with ("500
    // Interrupted system call (Winsock error #10004)").
    std::optional<QString> cancelLookup();

    void write(const QByteArray &bytes);
    qint64 bytesToWrite() const;
    void setLowDelay(bool on);
    // Closes gracefully once what is queued has gone; nothing more is reported for this
    // connection.
    void close();
    // Drops the connection at once; nothing more is reported for it.
    void drop();

    // Our end of the connection; null while there is none.
    QHostAddress localAddress() const;

    bool isConnected() const { return m_phase == Phase::Open || m_phase == Phase::Handshaking; }
    bool isHandshaking() const { return m_phase == Phase::Handshaking; }

    // Time limits, each 0 or less for none; deadlineExpired() tells that one ran out.
    // The whole request's limit runs from now on.
    void startTimeLimit(int seconds);
    // A reply is awaited: it must come within the request's limit, and within
    // `withinSeconds` from now where that is given.
    void expectReply(int withinSeconds = 0);
    // Progress is awaited (a message on its way, and the reply to its end): the request's
    // limit runs from the last progress, a write or bytes the socket wrote, so a long
    // message on a slow link goes through.
    void expectProgress();
    void stopTimeLimit();

Q_SIGNALS:
    void ready();
    void encrypted();
    void lineReceived(const QByteArray &line);
    // The connection could not be made, or is lost; the transport is idle afterwards.
    void failed(const mail::detail::TransportFailure &failure);
    // The socket wrote some of what was queued.
    void progress();
    void deadlineExpired();

private:
    enum class Phase { Idle, LookingUp, Connecting, Handshaking, Open };

    void useSocketFor(bool tls);
    void configureTls();
    void connectTo(const QString &address);
    void onLookupDone(const QHostInfo &info);
    void onConnected();
    void onEncrypted();
    void onSslErrors(const QList<QSslError> &errors);
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onReadyRead();
    void onBytesWritten();
    void noteProgress();
    void armDeadlineTimer();
    void onDeadlineTimer();
    void failFor(QAbstractSocket::SocketError error);
    void fail(const TransportFailure &failure);
    void failHandshake(const QString &why);

    // Marks a socket notification: the socket must not be freed under its own feet.
    struct SocketSignalScope
    {
        explicit SocketSignalScope(SmtpTransport *t)
            : m_transport(t)
        {
            ++t->m_inSocketSignal;
        }
        ~SocketSignalScope()
        {
            if (m_transport)
                --m_transport->m_inSocketSignal;
        }
        SocketSignalScope(const SocketSignalScope &) = delete;
        SocketSignalScope &operator=(const SocketSignalScope &) = delete;
        QPointer<SmtpTransport> m_transport;
    };

    QString m_host;
    quint16 m_port = 25;
    SmtpSession::Security m_security = SmtpSession::Security::None;
    QList<QSslCertificate> m_extraCaCertificates;

    Phase m_phase = Phase::Idle;
    bool m_startTlsUpgrade = false;       // the handshake running is one STARTTLS asked for
    quint64 m_connectionId = 0;           // tells a handler that the connection it read for is gone
    std::unique_ptr<QTcpSocket> m_socket; // a QSslSocket while set up for TLS
    QString m_certificateErrors;
    CertificateProblem m_certificateProblem = CertificateProblem::None;
    QByteArray m_replyBuffer;
    int m_replyLen = 0;
    int m_lookupId = -1;
    int m_inSocketSignal = 0;

    int m_limitSeconds = 0; // of the whole request
    QDeadlineTimer m_requestDeadline{QDeadlineTimer::Forever};
    QDeadlineTimer m_replyDeadline{QDeadlineTimer::Forever};
    bool m_progressMovesLimit = false;
    QTimer m_deadlineTimer; // set for the nearer deadline
};

} // namespace mail::detail
