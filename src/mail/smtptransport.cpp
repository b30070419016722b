#include "mail/smtptransport.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>

namespace mail::detail {

namespace {

// The longest a timer is set for at once; a longer limit is reached in several turns.
constexpr qint64 LongestTimerMs = qint64(24) * 3600 * 1000;

// An error of the socket layer in Winsock's numbering and words, which failure texts keep,
// and what it tells the user.
struct WinsockError
{
    int number;
    const char *text;
    NetworkProblem problem;
};

// The errors a connection or a name lookup can end with.
constexpr WinsockError InterruptedCall{10004, "Interrupted system call", NetworkProblem::Other};
constexpr WinsockError PermissionDenied{10013, "Permission denied", NetworkProblem::Other};
constexpr WinsockError InvalidArgument{10022, "Invalid argument", NetworkProblem::Other};
constexpr WinsockError MessageTooLong{10040, "Message too long", NetworkProblem::Other};
constexpr WinsockError OperationNotSupported{10045, "Operation not supported on socket",
                                             NetworkProblem::Other};
constexpr WinsockError AddressInUse{10048, "Address already in use", NetworkProblem::Other};
constexpr WinsockError AddressNotAvailable{10049, "Address not available", NetworkProblem::Other};
constexpr WinsockError ConnectionAborted{10053, "Connection aborted", NetworkProblem::Reset};
constexpr WinsockError ConnectionReset{10054, "Connection reset by peer", NetworkProblem::Reset};
constexpr WinsockError NoBufferSpace{10055, "No buffer space available", NetworkProblem::Other};
constexpr WinsockError ConnectionTimedOut{10060, "Connection timed out",
                                          NetworkProblem::Unreachable};
constexpr WinsockError ConnectionRefused{10061, "Connection refused", NetworkProblem::Refused};
constexpr WinsockError NoRouteToHost{10065, "No route to host", NetworkProblem::Unreachable};
constexpr WinsockError HostNotFound{11001, "Host not found", NetworkProblem::HostNotFound};
constexpr WinsockError NonAuthoritativeHostNotFound{11002, "Non-authoritative host not found",
                                                    NetworkProblem::HostNotFound};

WinsockError winsockErrorFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
        return ConnectionReset;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return PermissionDenied;
    case QAbstractSocket::SocketResourceError:
        return NoBufferSpace;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return ConnectionTimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return MessageTooLong;
    case QAbstractSocket::NetworkError:
        return NoRouteToHost;
    case QAbstractSocket::AddressInUseError:
        return AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return AddressNotAvailable;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return OperationNotSupported;
    case QAbstractSocket::OperationError:
        return InvalidArgument;
    default:
        return ConnectionAborted;
    }
}

// "500 Connection refused (Winsock error #10061)".
QString failureText(const WinsockError &error)
{
    return QStringLiteral("500 %1 (Winsock error #%2)")
        .arg(QLatin1String(error.text))
        .arg(error.number);
}

TransportFailure networkFailure(const WinsockError &error)
{
    return {FailureKind::Network, error.problem, failureText(error)};
}

} // namespace

SmtpTransport::SmtpTransport(QObject *parent)
    : QObject(parent)
    , m_replyBuffer(ReplyBufferBytes, '\0')
{
    useSocketFor(false);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &SmtpTransport::onDeadlineTimer);
}

SmtpTransport::~SmtpTransport()
{
    if (m_lookupId != -1)
        QHostInfo::abortHostLookup(m_lookupId);
    QObject::disconnect(m_socket.get(), nullptr, this, nullptr);
    m_socket->abort();
    if (m_inSocketSignal > 0)
        m_socket.release()->deleteLater();
}

void SmtpTransport::setServer(const QString &host, quint16 port, SmtpSession::Security security,
                              const QList<QSslCertificate> &extraCaCertificates)
{
    m_host = host.trimmed();
    m_port = port;
    m_security = security;
    m_extraCaCertificates = extraCaCertificates;
}

std::optional<TransportFailure> SmtpTransport::connectToServer()
{
    if (m_host.isEmpty())
        return TransportFailure{FailureKind::Local, NetworkProblem::None,
                                QStringLiteral("500 DNS lookup: invalid host name.")};
    if (m_security != SmtpSession::Security::None && !QSslSocket::supportsSsl())
        return TransportFailure{FailureKind::Local, NetworkProblem::None,
                                QStringLiteral("500 TLS is not available on this system")};
    useSocketFor(m_security != SmtpSession::Security::None);
    m_certificateErrors.clear();
    m_certificateProblem = CertificateProblem::None;
    m_startTlsUpgrade = false;
    m_replyLen = 0;
    m_phase = Phase::LookingUp;
    QHostAddress dotted;
    if (dotted.setAddress(m_host)) {
        connectTo(dotted.toString());
        return std::nullopt;
    }
    m_lookupId = QHostInfo::lookupHost(m_host, this, &SmtpTransport::onLookupDone);
    return std::nullopt;
}

std::optional<QString> SmtpTransport::cancelLookup()
{
    if (m_lookupId == -1)
        return std::nullopt;
    QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    m_phase = Phase::Idle;
    return failureText(InterruptedCall);
}

void SmtpTransport::onLookupDone(const QHostInfo &info)
{
    if (info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    if (m_phase != Phase::LookingUp)
        return;
    const QList<QHostAddress> addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
        fail(lookupFailure(addresses.isEmpty() ? QHostInfo::HostNotFound : info.error()));
        return;
    }
    // Prefer IPv4: many mail servers still listen on it alone.
    const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress &a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    connectTo((v4 != addresses.end() ? *v4 : addresses.first()).toString());
}

void SmtpTransport::connectTo(const QString &address)
{
    m_phase = Phase::Connecting;
    // A refusal on loopback may be signalled inside this call; onSocketError takes it.
    if (m_security == SmtpSession::Security::Tls)
        static_cast<QSslSocket *>(m_socket.get())->connectToHostEncrypted(address, m_port);
    else
        m_socket->connectToHost(QHostAddress(address), m_port);
}

// Plain SMTP keeps its plain TCP socket, so that nothing about it changes; TLS needs a
// QSslSocket, set up to check the server.
void SmtpTransport::useSocketFor(bool tls)
{
    if (m_socket && (qobject_cast<QSslSocket *>(m_socket.get()) != nullptr) == tls) {
        if (tls)
            configureTls();
        return;
    }
    if (m_socket) {
        QObject::disconnect(m_socket.get(), nullptr, this, nullptr);
        m_socket->abort();
        if (m_inSocketSignal > 0)
            m_socket.release()->deleteLater();
    }
    if (tls) {
        auto socket = std::make_unique<QSslSocket>();
        connect(socket.get(), &QSslSocket::encrypted, this, &SmtpTransport::onEncrypted);
        connect(socket.get(), &QSslSocket::sslErrors, this, &SmtpTransport::onSslErrors);
        m_socket = std::move(socket);
        configureTls();
    } else {
        m_socket = std::make_unique<QTcpSocket>();
    }
    // Qt reads ahead of us into its own buffer; bound it so a flooding peer cannot grow it.
    m_socket->setReadBufferSize(64 * 1024);
    connect(m_socket.get(), &QTcpSocket::connected, this, &SmtpTransport::onConnected);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &SmtpTransport::onDisconnected);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &SmtpTransport::onReadyRead);
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, &SmtpTransport::onBytesWritten);
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, &SmtpTransport::onSocketError);
}

// The certificate must name the host the user gave (not the address it resolved to) and
// lead to a trusted authority. Nothing here relaxes that.
void SmtpTransport::configureTls()
{
    auto *socket = static_cast<QSslSocket *>(m_socket.get());
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_extraCaCertificates.isEmpty())
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_extraCaCertificates);
    socket->setSslConfiguration(config);
    socket->setPeerVerifyName(m_host);
}

void SmtpTransport::startTls()
{
    // Whatever arrived after the go-ahead was sent before encryption, where anyone on the
    // way could have put it: it is dropped, not read as the answer to what follows.
    m_replyLen = 0;
    m_phase = Phase::Handshaking;
    m_startTlsUpgrade = true;
    static_cast<QSslSocket *>(m_socket.get())->startClientEncryption();
}

void SmtpTransport::write(const QByteArray &bytes)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(bytes);
    noteProgress();
}

QHostAddress SmtpTransport::localAddress() const
{
    return m_socket->localAddress();
}

qint64 SmtpTransport::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

void SmtpTransport::setLowDelay(bool on)
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, on ? 1 : 0);
}

void SmtpTransport::close()
{
    m_phase = Phase::Idle;
    ++m_connectionId;
    m_replyLen = 0;
    m_socket->disconnectFromHost();
}

void SmtpTransport::drop()
{
    m_phase = Phase::Idle;
    ++m_connectionId;
    m_replyLen = 0;
    m_socket->abort();
}

// Drops the connection and reports why; the transport is idle before anyone hears of it.
void SmtpTransport::fail(const TransportFailure &failure)
{
    drop();
    Q_EMIT failed(failure);
}

void SmtpTransport::failHandshake(const QString &why)
{
    fail({FailureKind::Tls, NetworkProblem::None,
          QStringLiteral("500 ") + (m_certificateErrors.isEmpty() ? why : m_certificateErrors),
          m_certificateProblem});
}

void SmtpTransport::onConnected()
{
    if (m_phase != Phase::Connecting)
        return;
    ++m_connectionId;
    m_replyLen = 0;
    if (m_security == SmtpSession::Security::Tls) {
        m_phase = Phase::Handshaking;
        return;
    }
    m_phase = Phase::Open;
    const SocketSignalScope scope(this);
    Q_EMIT ready();
}

void SmtpTransport::onEncrypted()
{
    if (m_phase != Phase::Handshaking)
        return;
    const SocketSignalScope scope(this);
    const QPointer<SmtpTransport> self(this);
    const quint64 connection = m_connectionId;
    m_phase = Phase::Open;
    if (m_startTlsUpgrade) {
        Q_EMIT encrypted();
        return;
    }
    Q_EMIT ready();
    // The greeting comes encrypted; it may already be waiting.
    if (self && connection == m_connectionId && m_socket->bytesAvailable() > 0)
        onReadyRead();
}

// Collects why the certificate is refused. The handshake then fails with a socket error.
void SmtpTransport::onSslErrors(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &error : errors) {
        texts.append(error.errorString());
        // The first reason that tells the user what to do wins.
        CertificateProblem problem = CertificateProblem::Other;
        switch (error.error()) {
        case QSslError::HostNameMismatch:
            problem = CertificateProblem::WrongHost;
            break;
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            problem = CertificateProblem::Untrusted;
            break;
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            problem = CertificateProblem::Expired;
            break;
        default:
            break;
        }
        if (m_certificateProblem == CertificateProblem::None ||
            m_certificateProblem == CertificateProblem::Other)
            m_certificateProblem = problem;
    }
    texts.removeDuplicates();
    m_certificateErrors = texts.join(QStringLiteral("; "));
}

// The one place a socket error is judged, by how far the connection had come: before it
// was made, a connection that could not be made, told in the socket layer's words (the
// server closing it then is a reset); during the TLS handshake, a handshake that failed;
// once open, the server closing it (Closed) or the connection lost on the way (Reset),
// which the transaction tells in words that name the step. Nothing while idle or looking
// up: the lookup reports for itself.
void SmtpTransport::failFor(QAbstractSocket::SocketError error)
{
    const bool closedByPeer = error == QAbstractSocket::RemoteHostClosedError;
    switch (m_phase) {
    case Phase::Idle:
    case Phase::LookingUp:
        return;
    case Phase::Connecting:
        fail(connectionFailure(error));
        return;
    case Phase::Handshaking:
        failHandshake(
            closedByPeer
                ? QStringLiteral("The server closed the connection during the TLS handshake")
                : m_socket->errorString());
        return;
    case Phase::Open:
        fail({FailureKind::Network, closedByPeer ? NetworkProblem::Closed : NetworkProblem::Reset,
              QString()});
        return;
    }
}

void SmtpTransport::onSocketError(QAbstractSocket::SocketError error)
{
    const SocketSignalScope scope(this);
    // Qt closes an open socket on an error and usually says so through disconnected() as
    // well: the loss is taken once, from whichever comes first with the socket closed.
    if (m_phase == Phase::Open && m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    failFor(error);
}

void SmtpTransport::onDisconnected()
{
    const SocketSignalScope scope(this);
    // Only a connection that was made can end; one still being made ends with an error.
    if (m_phase == Phase::Handshaking || m_phase == Phase::Open)
        failFor(QAbstractSocket::RemoteHostClosedError);
}

// Splits received bytes into reply lines in a buffer of ReplyBufferBytes: a peer that sends
// a longer line, or never ends one, loses the connection instead of our memory.
void SmtpTransport::onReadyRead()
{
    const SocketSignalScope scope(this);
    const QPointer<SmtpTransport> self(this);
    const quint64 connection = m_connectionId;
    // During the TLS handshake nothing is read: what arrives then is encrypted.
    const auto stillReading = [&] {
        return self && connection == m_connectionId && m_phase == Phase::Open;
    };
    char *buf = m_replyBuffer.data();
    for (;;) {
        if (!stillReading())
            return;
        const int room = ReplyBufferBytes - 1 - m_replyLen;
        if (room > 0) {
            const qint64 n = m_socket->read(buf + m_replyLen, room);
            if (n <= 0)
                return;
            m_replyLen += int(n);
            for (;;) {
                const qsizetype end = QByteArrayView(buf, m_replyLen).indexOf("\r\n");
                if (end < 0)
                    break;
                const QByteArray raw(buf, end);
                m_replyLen -= int(end) + 2;
                std::memmove(buf, buf + end + 2, size_t(m_replyLen));
                Q_EMIT lineReceived(raw);
                if (!stillReading())
                    return;
            }
        }
        if (m_replyLen >= ReplyBufferBytes - 1) {
            fail({FailureKind::BadReply, NetworkProblem::None,
                  QStringLiteral("500 Reply line too long (more than %1 characters)")
                      .arg(ReplyBufferBytes - 3)});
            return;
        }
    }
}

void SmtpTransport::onBytesWritten()
{
    if (m_phase != Phase::Open)
        return;
    noteProgress();
    const SocketSignalScope scope(this);
    Q_EMIT progress();
}

void SmtpTransport::startTimeLimit(int seconds)
{
    m_limitSeconds = seconds;
    m_requestDeadline = seconds > 0 ? QDeadlineTimer(qint64(seconds) * 1000)
                                    : QDeadlineTimer(QDeadlineTimer::Forever);
    m_replyDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    m_progressMovesLimit = false;
    armDeadlineTimer();
}

void SmtpTransport::expectReply(int withinSeconds)
{
    m_progressMovesLimit = false;
    m_replyDeadline = withinSeconds > 0 ? QDeadlineTimer(qint64(withinSeconds) * 1000)
                                        : QDeadlineTimer(QDeadlineTimer::Forever);
    armDeadlineTimer();
}

void SmtpTransport::expectProgress()
{
    m_progressMovesLimit = true;
    m_replyDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    noteProgress();
    armDeadlineTimer();
}

void SmtpTransport::stopTimeLimit()
{
    m_limitSeconds = 0;
    m_requestDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    m_replyDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    m_progressMovesLimit = false;
    m_deadlineTimer.stop();
}

// Moves the request's limit a full period on while progress is awaited. The timer is not
// touched: when it fires it finds the later deadline and waits on.
void SmtpTransport::noteProgress()
{
    if (m_progressMovesLimit && m_limitSeconds > 0)
        m_requestDeadline.setRemainingTime(qint64(m_limitSeconds) * 1000);
}

// Sets the timer for the nearer of the two deadlines, or stops it when there is none.
void SmtpTransport::armDeadlineTimer()
{
    const QDeadlineTimer nearer = std::min(m_requestDeadline, m_replyDeadline);
    if (nearer.isForever()) {
        m_deadlineTimer.stop();
        return;
    }
    m_deadlineTimer.start(int(std::clamp<qint64>(nearer.remainingTime(), 0, LongestTimerMs)));
}

void SmtpTransport::onDeadlineTimer()
{
    const QDeadlineTimer nearer = std::min(m_requestDeadline, m_replyDeadline);
    if (nearer.isForever())
        return;
    if (!nearer.hasExpired()) {
        // Progress since the timer was set has moved the limit on.
        m_deadlineTimer.start(int(std::clamp<qint64>(nearer.remainingTime(), 1, LongestTimerMs)));
        return;
    }
    stopTimeLimit();
    Q_EMIT deadlineExpired();
}

TransportFailure connectionFailure(QAbstractSocket::SocketError error)
{
    return networkFailure(winsockErrorFor(error));
}

TransportFailure lookupFailure(QHostInfo::HostInfoError error)
{
    return networkFailure(error == QHostInfo::HostNotFound ? HostNotFound
                                                           : NonAuthoritativeHostNotFound);
}

} // namespace mail::detail
