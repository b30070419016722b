#include "mail/smtpsession.h"

#include "mail/messagesource.h"
#include "platform/textcodec.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <optional>

namespace mail {

namespace {

// State changes, for QT_LOGGING_RULES="vantoreshel.mail.session.debug=true".
Q_LOGGING_CATEGORY(lcSession, "vantoreshel.mail.session", QtWarningMsg)

// What trace() shows instead of an encoded credential.
const QString CredentialMask = QStringLiteral("********");

// Room kept free in the send window for what may follow the last piece of a batch: a
// doubled leading dot, a CR LF and the closing ".\r\n".
constexpr qint64 SendWindowSlack = 8;

// The longest a timer is set for at once; a longer limit is reached in several turns.
constexpr qint64 LongestTimerMs = qint64(24) * 3600 * 1000;

// Winsock numbers for Qt's socket errors: results and texts keep the Winsock numbering.
int winsockErrorFor(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return 10061;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
        return 10054;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return 11001;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::SocketResourceError:
        return 10055;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return 10060;
    case QAbstractSocket::DatagramTooLargeError:
        return 10040;
    case QAbstractSocket::NetworkError:
        return 10065;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10045;
    case QAbstractSocket::OperationError:
        return 10022;
    default:
        return 10053;
    }
}

QString socketFailureText(int error)
{
    return QStringLiteral("500 ") + SmtpSession::socketErrorText(error) +
           QStringLiteral(" (Winsock error #") + QString::number(error) + QLatin1Char(')');
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// "MAIL FROM:" or "RCPT TO:" with the trimmed address, in angle brackets unless it
// brings its own.
QString addressCommand(const QString &verb, const QString &address)
{
    const QString t = address.trimmed();
    if (t.contains(QLatin1Char('<')) && t.contains(QLatin1Char('>')))
        return verb + t;
    return verb + QLatin1Char('<') + t + QLatin1Char('>');
}

// The challenge of a "334 <base64>" line, or nothing when the line does not carry one.
std::optional<QByteArray> cramChallenge(const QString &line)
{
    if (line.size() < 5)
        return std::nullopt;
    const QString text = line.mid(4);
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

SmtpSession::SmtpSession(QObject *parent)
    : QObject(parent)
    , m_replyBuffer(ReplyBufferBytes, '\0')
{
    useSocketFor(Security::None);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &SmtpSession::onDeadlineTimer);
}

SmtpSession::~SmtpSession()
{
    if (m_lookupId != -1)
        QHostInfo::abortHostLookup(m_lookupId);
    // The connection closes with the socket; nothing is reported any more.
    QObject::disconnect(m_socket.get(), nullptr, this, nullptr);
    m_socket->abort();
    // A receiver of trace() may delete the session while the socket is still inside the
    // signal that led there; the socket must not be freed under its own feet.
    if (m_inSocketSignal > 0)
        m_socket.release()->deleteLater();
}

void SmtpSession::setLogin(AuthMechanism mechanism, const QString &user, const QString &password)
{
    m_mechanism = mechanism;
    m_user = user;
    m_password = password;
}

// ---------------------------------------------------------------------------------------
// Requests

bool SmtpSession::open()
{
    if (isBusy() || m_connected)
        return false;
    m_authenticated = false;
    m_offersEightBitMime = false;
    m_offersSize = false;
    if (m_security == Security::StartTls) {
        // Nothing but EHLO and STARTTLS is said before the connection is encrypted, and
        // what the server answered to the first EHLO is not believed after it.
        QList<Step> steps{Step::Connect, Step::Ehlo, Step::StartTls, Step::Ehlo};
        if (m_mechanism != AuthMechanism::None)
            steps.append(Step::Auth);
        beginRequest(std::move(steps), m_timeoutSeconds);
    } else if (m_mechanism == AuthMechanism::None) {
        beginRequest({Step::Connect, Step::Helo}, m_timeoutSeconds);
    } else {
        beginRequest({Step::Connect, Step::Ehlo, Step::Auth}, m_timeoutSeconds);
    }
    return true;
}

bool SmtpSession::sendMail(const Envelope &envelope, MessageSource *message)
{
    if (isBusy() || !m_connected || envelope.recipients.isEmpty() || !message)
        return false;
    m_envelope = envelope;
    m_source = message;
    beginRequest({Step::MailFrom, Step::Rcpt, Step::Data}, m_timeoutSeconds);
    return true;
}

bool SmtpSession::quit()
{
    if (isBusy() || !m_connected)
        return false;
    const int limit =
        m_timeoutSeconds > 0 ? std::min(m_timeoutSeconds, QuitTimeoutSeconds) : QuitTimeoutSeconds;
    beginRequest({Step::Quit}, limit);
    return true;
}

void SmtpSession::abort()
{
    if (isBusy() && m_state != State::Finishing)
        abortWith(QStringLiteral("426 Operation aborted."));
    else
        dropConnection();
}

// The one place the state changes.
void SmtpSession::setState(State to)
{
    if (to == m_state)
        return;
    qCDebug(lcSession) << m_state << "->" << to;
    m_state = to;
}

void SmtpSession::beginRequest(QList<Step> steps, int timeoutSeconds)
{
    m_steps = std::move(steps);
    m_requestTimeoutSeconds = timeoutSeconds;
    m_result = SmtpResult();
    ++m_requestId;
    m_deadlineTimer.stop();
    refreshDeadline();
    runNextStep();
}

// Runs the next step of the request; when none is left the request has succeeded (a step
// that fails ends it instead of coming back here).
void SmtpSession::runNextStep()
{
    if (m_steps.isEmpty()) {
        finishRequest();
        return;
    }
    switch (m_steps.takeFirst()) {
    case Step::Connect:
        startConnect();
        return;
    case Step::Helo:
        sendHelo(State::AwaitingHelo, QStringLiteral("HELO "));
        return;
    case Step::Ehlo:
        sendHelo(State::AwaitingEhlo, QStringLiteral("EHLO "));
        return;
    case Step::StartTls:
        sendCommand(State::AwaitingStartTlsGoAhead, QStringLiteral("STARTTLS"));
        return;
    case Step::Auth:
        startAuth();
        return;
    case Step::MailFrom:
        sendMailFrom();
        return;
    case Step::Rcpt:
        m_rcptIndex = 0;
        sendRcpt();
        return;
    case Step::Data:
        m_source->rewind();
        sendCommand(State::AwaitingDataGoAhead, QStringLiteral("DATA"));
        return;
    case Step::Quit:
        sendCommand(State::AwaitingQuitReply, QStringLiteral("QUIT"));
        return;
    }
}

// Ends the running request with m_result. finished() follows from the event loop, so it
// never runs inside the call that started or ended the request.
void SmtpSession::finishRequest()
{
    m_steps.clear();
    m_deadlineTimer.stop();
    m_source = nullptr;
    m_lineRest = {};
    m_lineOpen = false;
    ++m_requestId;
    setState(State::Finishing);
    QMetaObject::invokeMethod(
        this,
        [this, result = m_result] {
            setState(State::Idle);
            Q_EMIT finished(result);
        },
        Qt::QueuedConnection);
}

// The reply just handled refused the step: the request ends with its code. A refused
// command never closes the connection.
void SmtpSession::fail()
{
    finishRequest();
}

void SmtpSession::failWith(const QString &madeUpReply)
{
    m_result.lastReply = madeUpReply;
    m_result.code = 500;
    noteError();
    finishRequest();
}

// Drops the connection as well, so the server never takes a half-sent message as complete.
void SmtpSession::failAndDrop(const QString &madeUpReply)
{
    m_result.lastReply = madeUpReply;
    m_result.code = 500;
    noteError();
    dropConnection();
    if (isBusy() && m_state != State::Finishing)
        finishRequest();
}

void SmtpSession::abortWith(const QString &text)
{
    if (m_lookupId != -1) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
        m_result.lastReply = socketFailureText(10004);
    }
    dropConnection();
    m_result.code = 426;
    m_result.errorText = text;
    finishRequest();
}

void SmtpSession::noteError()
{
    if (m_result.errorText.isEmpty())
        m_result.errorText = m_result.lastReply;
}

// Emits trace(); false when a receiver ended the running request or deleted the session,
// so the caller must return at once.
bool SmtpSession::traceLine(const QString &line)
{
    if (!m_tracing)
        return true;
    const QPointer<SmtpSession> self(this);
    const quint64 request = m_requestId;
    Q_EMIT trace(line);
    return self && request == m_requestId;
}

// ---------------------------------------------------------------------------------------
// Steps

void SmtpSession::startConnect()
{
    const QString host = m_host.trimmed();
    if (host.isEmpty()) {
        failWith(QStringLiteral("500 DNS lookup: invalid host name."));
        return;
    }
    if (m_security != Security::None && !QSslSocket::supportsSsl()) {
        failWith(QStringLiteral("500 TLS is not available on this system"));
        return;
    }
    useSocketFor(m_security);
    m_certificateErrors.clear();
    m_replyLen = 0;
    setState(State::LookingUpHost);
    QHostAddress dotted;
    if (dotted.setAddress(host)) {
        connectTo(dotted.toString());
        return;
    }
    m_lookupId = QHostInfo::lookupHost(host, this, &SmtpSession::onLookupDone);
}

void SmtpSession::onLookupDone(const QHostInfo &info)
{
    if (info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    if (m_state != State::LookingUpHost)
        return;
    const QList<QHostAddress> addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
        const int error =
            info.error() == QHostInfo::HostNotFound || addresses.isEmpty() ? 11001 : 11002;
        m_result.lastReply = socketFailureText(error);
        noteError();
        m_result.code = error;
        fail();
        return;
    }
    // Prefer IPv4: many mail servers still listen on it alone.
    const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress &a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    connectTo((v4 != addresses.end() ? *v4 : addresses.first()).toString());
}

void SmtpSession::connectTo(const QString &address)
{
    setState(State::Connecting);
    // A refusal on loopback may be signalled inside this call; onSocketError takes it.
    if (m_security == Security::Tls)
        static_cast<QSslSocket *>(m_socket.get())->connectToHostEncrypted(address, m_port);
    else
        m_socket->connectToHost(QHostAddress(address), m_port);
}

// The socket for the next connection. Plain SMTP keeps its plain TCP socket, so that
// nothing about it changes; TLS needs a QSslSocket, set up to check the server.
void SmtpSession::useSocketFor(Security security)
{
    const bool tls = security != Security::None;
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
        connect(socket.get(), &QSslSocket::encrypted, this, &SmtpSession::onEncrypted);
        connect(socket.get(), &QSslSocket::sslErrors, this, &SmtpSession::onSslErrors);
        m_socket = std::move(socket);
        configureTls();
    } else {
        m_socket = std::make_unique<QTcpSocket>();
    }
    // Qt reads ahead of us into its own buffer; bound it so a flooding peer cannot grow it.
    m_socket->setReadBufferSize(64 * 1024);
    connect(m_socket.get(), &QTcpSocket::connected, this, &SmtpSession::onConnected);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &SmtpSession::onDisconnected);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &SmtpSession::onReadyRead);
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, &SmtpSession::onBytesWritten);
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { onSocketError(int(e)); });
}

// The certificate must name the host the user gave (not the address it resolved to) and
// lead to a trusted authority. Nothing here relaxes that.
void SmtpSession::configureTls()
{
    auto *socket = static_cast<QSslSocket *>(m_socket.get());
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_extraCaCertificates.isEmpty())
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_extraCaCertificates);
    socket->setSslConfiguration(config);
    socket->setPeerVerifyName(m_host.trimmed());
}

void SmtpSession::sendHelo(State awaiting, const QString &verb)
{
    QString name = m_heloName;
    if (name.isEmpty()) {
        name = QHostInfo::localHostName();
        // The name must fit the 64-byte buffer servers have long been sent.
        if (name.isEmpty() || name.toLocal8Bit().size() > 63) {
            failWith(QStringLiteral("500 Winsock.GetHostName failed"));
            return;
        }
    }
    m_ehloReplyLines = 0;
    sendCommand(awaiting, verb + name);
}

// The credentials go out as they are; trace() shows them masked.
void SmtpSession::startAuth()
{
    switch (m_mechanism) {
    case AuthMechanism::Plain: {
        // The login name goes in both identities: servers log in whoever is named in the
        // second, so the sender address there would fail an account named otherwise.
        const QByteArray user = platform::TextCodec::encode(m_user);
        const QByteArray text = user + '\0' + user + '\0' + platform::TextCodec::encode(m_password);
        sendCommand(State::AwaitingAuthResult, QStringLiteral("AUTH PLAIN ") + base64(text),
                    QStringLiteral("AUTH PLAIN ") + CredentialMask);
        return;
    }
    case AuthMechanism::Login:
        sendCommand(State::AwaitingLoginUserPrompt, QStringLiteral("AUTH LOGIN"));
        return;
    case AuthMechanism::CramMd5:
        sendCommand(State::AwaitingCramChallenge, QStringLiteral("AUTH CRAM-MD5"));
        return;
    case AuthMechanism::None:
        break;
    }
    runNextStep();
}

// The message is fixed for this transaction now, so MAIL FROM can say how it travels:
// BODY=8BITMIME for 8-bit text, and its size where the server wants to know it before the
// upload (a message too large for it is then refused here, not after the whole of it).
void SmtpSession::sendMailFrom()
{
    const MessageSource::Form form = m_source->prepare(m_offersEightBitMime);
    QString command = addressCommand(QStringLiteral("MAIL FROM:"), m_envelope.sender);
    if (form.eightBit)
        command += QStringLiteral(" BODY=8BITMIME");
    if (m_offersSize && form.size >= 0)
        command += QStringLiteral(" SIZE=") + QString::number(form.size);
    sendCommand(State::AwaitingMailFrom, command);
}

void SmtpSession::sendRcpt()
{
    sendCommand(State::AwaitingRcpt,
                addressCommand(QStringLiteral("RCPT TO:"), m_envelope.recipients.at(m_rcptIndex)));
}

// `shown` stands in for the command in the trace when it carries a credential.
void SmtpSession::sendCommand(State awaiting, const QString &command, const QString &shown)
{
    setState(awaiting);
    if (!traceLine(QStringLiteral("> ") + (shown.isNull() ? command : shown)))
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(platform::TextCodec::encode(command) + "\r\n");
}

// ---------------------------------------------------------------------------------------
// Replies

// One complete reply line. Lines that arrive while nothing waits for a reply (idle, the
// message transfer) are only traced.
void SmtpSession::handleReplyLine(const QByteArray &raw)
{
    m_result.lastReply = platform::TextCodec::decode(raw);
    if (!traceLine(QStringLiteral("< ") + m_result.lastReply))
        return;
    switch (m_state) {
    case State::Idle:
    case State::LookingUpHost:
    case State::Connecting:
    case State::Encrypting:
    case State::SendingMessage:
    case State::Finishing:
        return;
    default:
        break;
    }
    const bool continued = parseReplyCode(raw, &m_replyCode);
    if (m_state == State::AwaitingEhlo)
        noteEhloKeyword(raw);
    if (continued)
        return; // a continuation line: the reply goes on
    switch (m_state) {
    case State::AwaitingGreeting:
        onGreeting();
        return;
    case State::AwaitingHelo:
        onHeloReply();
        return;
    case State::AwaitingEhlo:
        onEhloReply();
        return;
    case State::AwaitingStartTlsGoAhead:
        onStartTlsGoAhead();
        return;
    case State::AwaitingLoginUserPrompt:
        onLoginUserPrompt();
        return;
    case State::AwaitingLoginPasswordPrompt:
        onLoginPasswordPrompt();
        return;
    case State::AwaitingCramChallenge:
        onCramChallenge();
        return;
    case State::AwaitingAuthResult:
        onAuthResult();
        return;
    case State::AwaitingMailFrom:
        onMailFromReply();
        return;
    case State::AwaitingRcpt:
        onRcptReply();
        return;
    case State::AwaitingDataGoAhead:
        onDataGoAhead();
        return;
    case State::AwaitingDataAccepted:
        onDataAccepted();
        return;
    case State::AwaitingQuitReply:
        onQuitReply();
        return;
    default:
        return;
    }
}

// Whether the final reply line just read has one of the codes the command waits for; sets
// the result's code either way. A line without a code is no answer to a command that
// needs a definite one: taking it for success would report a mail as sent that no server
// took.
bool SmtpSession::accept(std::initializer_list<int> codes)
{
    if (m_replyCode != 0 && std::find(codes.begin(), codes.end(), m_replyCode) != codes.end()) {
        m_result.code = 0;
        return true;
    }
    if (m_replyCode == 0) {
        m_result.code = 500;
        if (m_result.errorText.isEmpty())
            m_result.errorText = QStringLiteral("500 Unrecognised reply: ") + m_result.lastReply;
    } else {
        m_result.code = m_replyCode;
        noteError();
    }
    return false;
}

void SmtpSession::onGreeting()
{
    if (m_replyCode == 220) {
        runNextStep();
        return;
    }
    noteError();
    // A greeting without a code ends like a session the server closed.
    m_result.code = m_replyCode != 0 ? m_replyCode : 10004;
    m_connected = false;
    ++m_connectionId;
    m_replyLen = 0;
    m_socket->disconnectFromHost();
    finishRequest();
}

void SmtpSession::onHeloReply()
{
    if (accept({250}))
        runNextStep();
    else
        fail();
}

// Each line after the first of a 250 reply to EHLO names one extension (RFC 5321 4.1.1.1).
void SmtpSession::noteEhloKeyword(const QByteArray &raw)
{
    if (++m_ehloReplyLines == 1 || m_replyCode != 250 || raw.size() < 5)
        return;
    const QByteArray keyword = raw.mid(4).trimmed().split(' ').first().toUpper();
    if (keyword == "8BITMIME")
        m_offersEightBitMime = true;
    else if (keyword == "SIZE")
        m_offersSize = true;
}

// A server that refuses EHLO is greeted with HELO instead, and no login is made. With
// STARTTLS that would leave the connection unencrypted, so the request fails instead.
void SmtpSession::onEhloReply()
{
    if (!accept({250})) {
        m_offersEightBitMime = false;
        m_offersSize = false;
        if (m_security == Security::StartTls) {
            fail();
            return;
        }
        m_steps = {Step::Helo};
    }
    runNextStep();
}

// Whatever arrived after the 220 was sent before encryption, where anyone on the way
// could have put it: it is dropped, not read as the answer to what follows. What the
// first EHLO offered is forgotten with it; the EHLO under TLS says again.
void SmtpSession::onStartTlsGoAhead()
{
    if (!accept({220})) {
        fail();
        return;
    }
    m_replyLen = 0;
    m_offersEightBitMime = false;
    m_offersSize = false;
    setState(State::Encrypting);
    static_cast<QSslSocket *>(m_socket.get())->startClientEncryption();
}

// The text of the 334 prompts is not examined.
void SmtpSession::onLoginUserPrompt()
{
    if (!accept({334})) {
        fail();
        return;
    }
    sendCommand(State::AwaitingLoginPasswordPrompt, base64(platform::TextCodec::encode(m_user)),
                CredentialMask);
}

void SmtpSession::onLoginPasswordPrompt()
{
    if (!accept({334})) {
        fail();
        return;
    }
    sendCommand(State::AwaitingAuthResult, base64(platform::TextCodec::encode(m_password)),
                CredentialMask);
}

// The 334 line carries the challenge; the answer is the user name and the HMAC-MD5 of the
// challenge keyed with the password (Qt hashes a key longer than the 64-byte block).
void SmtpSession::onCramChallenge()
{
    if (!accept({334})) {
        fail();
        return;
    }
    const std::optional<QByteArray> challenge = cramChallenge(m_result.lastReply);
    if (!challenge) {
        failWith(QStringLiteral("500 Malformed MD5 Challege: ") + m_result.lastReply);
        return;
    }
    const QByteArray digest = QMessageAuthenticationCode::hash(
        *challenge, platform::TextCodec::encode(m_password), QCryptographicHash::Md5);
    sendCommand(State::AwaitingAuthResult,
                base64(platform::TextCodec::encode(m_user) + ' ' + digest.toHex()), CredentialMask);
}

void SmtpSession::onAuthResult()
{
    if (!accept({235})) {
        fail();
        return;
    }
    m_authenticated = true;
    runNextStep();
}

void SmtpSession::onMailFromReply()
{
    if (accept({250}))
        runNextStep();
    else
        fail();
}

// A refused recipient does not stop the envelope: the transaction goes on to the next one
// and stands or falls with the last.
void SmtpSession::onRcptReply()
{
    const bool accepted = accept({250, 251});
    if (!accepted)
        m_result.refusedRecipients.append(m_envelope.recipients.at(m_rcptIndex).trimmed() +
                                          QStringLiteral(": ") + m_result.lastReply);
    if (++m_rcptIndex < m_envelope.recipients.size()) {
        sendRcpt();
        return;
    }
    if (accepted)
        runNextStep();
    else
        fail();
}

void SmtpSession::onDataGoAhead()
{
    if (!accept({354})) {
        fail(); // nothing of the message is sent
        return;
    }
    setState(State::SendingMessage);
    // The message goes out in full windows; small writes must wait for each other here.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 0);
    sendMessageLines();
}

void SmtpSession::onDataAccepted()
{
    if (accept({250}))
        runNextStep();
    else
        fail();
}

// Whatever the answer, the session is over: the connection closes gracefully, after what
// is still queued has gone.
void SmtpSession::onQuitReply()
{
    const bool accepted = accept({221});
    m_connected = false;
    ++m_connectionId;
    m_replyLen = 0;
    m_socket->disconnectFromHost();
    if (accepted)
        runNextStep();
    else
        fail();
}

// ---------------------------------------------------------------------------------------
// The message transfer

// Takes lines from the source, dot-stuffed (the first line too) and ended with CR LF,
// until the socket holds a window of SendWindowBytes; the socket's bytesWritten brings us
// back when half of it has gone. A line longer than the room left goes out in pieces.
void SmtpSession::sendMessageLines()
{
    const qint64 room = SendWindowBytes - SendWindowSlack - m_socket->bytesToWrite();
    m_batch.resize(0);
    bool complete = false;
    while (m_batch.size() < room) {
        if (!m_lineOpen) {
            QByteArrayView line;
            const MessageSource::Next next = m_source->next(line);
            if (next == MessageSource::Next::End) {
                complete = true;
                break;
            }
            if (next == MessageSource::Next::Failed) {
                // The message cannot be completed (an attachment became unreadable): drop
                // the connection instead of ending it with "." so that the server never
                // accepts a truncated message.
                m_socket->write(m_batch);
                failAndDrop(QStringLiteral("500 ") + m_source->errorText());
                return;
            }
            if (m_tracing &&
                !traceLine(QStringLiteral("> ") + platform::TextCodec::decode(line.toByteArray())))
                return;
            if (line.startsWith('.'))
                m_batch.append('.');
            m_lineRest = line;
            m_lineOpen = true;
        }
        const qsizetype take = std::min<qsizetype>(m_lineRest.size(), room - m_batch.size());
        m_batch.append(m_lineRest.first(take));
        m_lineRest = m_lineRest.sliced(take);
        if (m_lineRest.isEmpty()) {
            m_batch.append("\r\n", 2);
            m_lineOpen = false;
        }
    }
    if (!m_batch.isEmpty())
        m_socket->write(m_batch);
    refreshDeadline();
    if (complete) {
        // The closing "." often follows a full window on its own; without this it would
        // wait for the peer's delayed acknowledgement before leaving.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sendCommand(State::AwaitingDataAccepted, QStringLiteral("."));
    }
}

// Moves the time limit to a full period from now and makes sure the timer runs.
void SmtpSession::refreshDeadline()
{
    if (m_requestTimeoutSeconds <= 0)
        return;
    m_deadline.setRemainingTime(qint64(m_requestTimeoutSeconds) * 1000);
    if (!m_deadlineTimer.isActive())
        m_deadlineTimer.start(int(std::min(m_deadline.remainingTime(), LongestTimerMs)));
}

// The timer was set when the limit began; progress since then may have moved the limit.
void SmtpSession::onDeadlineTimer()
{
    if (!isBusy() || m_state == State::Finishing)
        return;
    if (!m_deadline.hasExpired()) {
        m_deadlineTimer.start(
            int(std::clamp<qint64>(m_deadline.remainingTime(), 1, LongestTimerMs)));
        return;
    }
    abortWith(QStringLiteral("426 Timeout"));
}

// ---------------------------------------------------------------------------------------
// Socket notifications

void SmtpSession::onConnected()
{
    if (m_state != State::Connecting || m_connected)
        return;
    m_connected = true;
    ++m_connectionId;
    m_replyLen = 0;
    setState(m_security == Security::Tls ? State::Encrypting : State::AwaitingGreeting);
}

void SmtpSession::onEncrypted()
{
    if (m_state != State::Encrypting)
        return;
    const SocketSignalScope scope(this);
    if (m_security == Security::Tls) {
        // The greeting comes encrypted; it may already be waiting.
        setState(State::AwaitingGreeting);
        if (m_socket->bytesAvailable() > 0)
            onReadyRead();
        return;
    }
    runNextStep(); // EHLO again, now encrypted
}

// Collects why the certificate is refused. The handshake then fails with a socket error,
// which ends the request (onSocketError).
void SmtpSession::onSslErrors(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    texts.removeDuplicates();
    m_certificateErrors = texts.join(QStringLiteral("; "));
}

void SmtpSession::failEncryption(const QString &why)
{
    failAndDrop(QStringLiteral("500 ") +
                (m_certificateErrors.isEmpty() ? why : m_certificateErrors));
}
void SmtpSession::onSocketError(int qtError)
{
    if (m_state == State::Encrypting) {
        failEncryption(m_socket->errorString());
        return;
    }
    const int error = winsockErrorFor(QAbstractSocket::SocketError(qtError));
    if (!m_connected) {
        if (m_state != State::Connecting)
            return;
        // The TCP connect failed.
        m_result.lastReply = socketFailureText(error);
        m_result.code = 500;
        noteError();
        m_socket->abort();
        fail();
        return;
    }
    // An error on an open session: Qt closes the socket and usually says so through
    // disconnected(); make sure the loss is taken once either way.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        connectionLost();
}

void SmtpSession::onDisconnected()
{
    if (m_state == State::Encrypting) {
        failEncryption(QStringLiteral("The server closed the connection during the TLS handshake"));
        return;
    }
    if (m_connected)
        connectionLost();
}

// The server closed the connection, or the network lost it.
void SmtpSession::connectionLost()
{
    m_connected = false;
    ++m_connectionId;
    m_replyLen = 0;
    if (isBusy() && m_state != State::Finishing) {
        if (m_result.code == 0)
            m_result.code = 10004;
        finishRequest();
    }
}

void SmtpSession::dropConnection()
{
    m_connected = false;
    ++m_connectionId;
    m_replyLen = 0;
    m_socket->abort();
}

// Splits received bytes into reply lines in a buffer of ReplyBufferBytes: a peer that
// sends a longer line, or never ends one, loses the connection instead of our memory.
void SmtpSession::onReadyRead()
{
    const SocketSignalScope scope(this);
    const QPointer<SmtpSession> self(this);
    const quint64 connection = m_connectionId;
    char *buf = m_replyBuffer.data();
    for (;;) {
        // During the TLS handshake nothing is read: what arrives then is encrypted.
        if (!self || !m_connected || connection != m_connectionId || m_state == State::Encrypting)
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
                handleReplyLine(raw);
                if (!self || !m_connected || connection != m_connectionId ||
                    m_state == State::Encrypting)
                    return;
            }
        }
        if (m_replyLen >= ReplyBufferBytes - 1) {
            failAndDrop(QStringLiteral("500 Reply line too long (more than %1 characters)")
                            .arg(ReplyBufferBytes - 3));
            return;
        }
    }
}

void SmtpSession::onBytesWritten()
{
    if (m_state != State::SendingMessage && m_state != State::AwaitingDataAccepted)
        return;
    // A slow link that still takes the message is not a server that stopped answering.
    refreshDeadline();
    if (m_state == State::SendingMessage && m_socket->bytesToWrite() <= SendWindowBytes / 2) {
        const SocketSignalScope scope(this);
        sendMessageLines();
    }
}

// ---------------------------------------------------------------------------------------
// Helpers

bool SmtpSession::parseReplyCode(QByteArrayView line, int *code)
{
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
        ++i;
    bool negative = false;
    if (i < n && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    long long value = 0;
    while (i < n && line[i] >= '0' && line[i] <= '9') {
        if (value < 100000000) // a hostile run of digits must not overflow: keep nine
            value = value * 10 + (line[i] - '0');
        ++i;
    }
    *code = int(negative ? -value : value);
    return i < n && line[i] == '-';
}

QString SmtpSession::socketErrorText(int error)
{
    switch (error) {
    case 0:
        return QStringLiteral("No Error");
    case 10004:
        return QStringLiteral("Interrupted system call");
    case 10009:
        return QStringLiteral("Bad file number");
    case 10013:
        return QStringLiteral("Permission denied");
    case 10014:
        return QStringLiteral("Bad address");
    case 10022:
        return QStringLiteral("Invalid argument");
    case 10024:
        return QStringLiteral("Too many open files");
    case 10035:
        return QStringLiteral("Operation would block");
    case 10036:
        return QStringLiteral("Operation now in progress");
    case 10037:
        return QStringLiteral("Operation already in progress");
    case 10038:
        return QStringLiteral("Socket operation on non-socket");
    case 10039:
        return QStringLiteral("Destination address required");
    case 10040:
        return QStringLiteral("Message too long");
    case 10041:
        return QStringLiteral("Protocol wrong type for socket");
    case 10042:
        return QStringLiteral("Protocol not available");
    case 10043:
        return QStringLiteral("Protocol not supported");
    case 10044:
        return QStringLiteral("Socket type not supported");
    case 10045:
        return QStringLiteral("Operation not supported on socket");
    case 10046:
        return QStringLiteral("Protocol family not supported");
    case 10047:
        return QStringLiteral("Address family not supported by protocol family");
    case 10048:
        return QStringLiteral("Address already in use");
    case 10049:
        return QStringLiteral("Address not available");
    case 10050:
        return QStringLiteral("Network is down");
    case 10051:
        return QStringLiteral("Network is unreachable");
    case 10052:
        return QStringLiteral("Network dropped connection on reset");
    case 10053:
        return QStringLiteral("Connection aborted");
    case 10054:
        return QStringLiteral("Connection reset by peer");
    case 10055:
        return QStringLiteral("No buffer space available");
    case 10056:
        return QStringLiteral("Socket is already connected");
    case 10057:
        return QStringLiteral("Socket is not connected");
    case 10058:
        return QStringLiteral("Can't send after socket shutdown");
    case 10059:
        return QStringLiteral("Too many references: can't splice");
    case 10060:
        return QStringLiteral("Connection timed out");
    case 10061:
        return QStringLiteral("Connection refused");
    case 10062:
        return QStringLiteral("Too many levels of symbolic links");
    case 10063:
        return QStringLiteral("File name too long");
    case 10064:
        return QStringLiteral("Host is down");
    case 10065:
        return QStringLiteral("No route to host");
    case 11001:
        return QStringLiteral("Host not found");
    case 11002:
        return QStringLiteral("Non-authoritative host not found");
    case 11003:
        return QStringLiteral("Non-recoverable error");
    case 11004:
        return QStringLiteral("Valid name, no data record of requested type");
    default:
        return QStringLiteral("Not a WinSock error");
    }
}

} // namespace mail
