#include "mail/smtptransaction.h"

#include "mail/mailaddress.h"
#include "mail/messagesource.h"
#include "platform/textcodec.h"

#include <QHostInfo>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace mail::detail {

namespace {

// State changes, for QT_LOGGING_RULES="vantoreshel.mail.session.debug=true".
Q_LOGGING_CATEGORY(lcSession, "vantoreshel.mail.session", QtWarningMsg)

// The longest name servers have long read EHLO's argument into (a 64-byte buffer).
constexpr qsizetype kLongestHelloName = 63;

// A domain as RFC 5321 2.3.5 writes one: dot-separated labels of ASCII letters, digits and
// hyphens, none empty, none starting or ending with a hyphen.
bool isDomain(const QString &name)
{
    for (const QStringView label : QStringView(name).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            const char16_t u = c.unicode();
            if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                  (u >= u'0' && u <= u'9') || u == u'-'))
                return false;
        }
    }
    return true;
}

} // namespace

QString helloName(const QString &hostName, const QHostAddress &localAddress)
{
    if (hostName.isEmpty())
        return {};
    // ASCII only, so its length in characters is its length in bytes.
    if (hostName.size() <= kLongestHelloName && isDomain(hostName))
        return hostName;
    QHostAddress address = localAddress;
    bool isV4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    if (!isV4 && address.protocol() == QAbstractSocket::IPv6Protocol) {
        // An IPv4 connection on a dual-stack socket.
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (mapped) {
            address = QHostAddress(v4);
            isV4 = true;
        }
    }
    if (isV4)
        return u'[' + address.toString() + u']';
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return {};
    // A zone ("%eth0") means nothing to the server.
    address.setScopeId(QString());
    return QStringLiteral("[IPv6:") + address.toString() + u']';
}

SmtpTransaction::SmtpTransaction(QObject *parent)
    : QObject(parent)
{
    connect(&m_transport, &SmtpTransport::ready, this, &SmtpTransaction::onReady);
    connect(&m_transport, &SmtpTransport::encrypted, this, &SmtpTransaction::onEncrypted);
    connect(&m_transport, &SmtpTransport::lineReceived, this, &SmtpTransaction::onLine);
    connect(&m_transport, &SmtpTransport::failed, this, &SmtpTransaction::onTransportFailed);
    connect(&m_transport, &SmtpTransport::progress, this, &SmtpTransaction::onProgress);
    connect(&m_transport, &SmtpTransport::deadlineExpired, this,
            &SmtpTransaction::onDeadlineExpired);
}

SmtpTransaction::~SmtpTransaction() = default;

// ---------------------------------------------------------------------------------------
// Requests

// The step of a request a failure in `state` is told in.
SmtpStep SmtpTransaction::stepOf(State state)
{
    switch (state) {
    case State::Idle:
    case State::Finishing:
        break;
    case State::Connecting:
        return SmtpStep::Connect;
    case State::Encrypting:
        return SmtpStep::Tls;
    case State::AwaitingGreeting:
        return SmtpStep::Greeting;
    case State::AwaitingHelo:
    case State::AwaitingEhlo:
    case State::AwaitingEhloAgain:
        return SmtpStep::Hello;
    case State::AwaitingStartTlsGoAhead:
        return SmtpStep::StartTls;
    case State::AwaitingAuthReply:
        return SmtpStep::Login;
    case State::AwaitingMailFrom:
        return SmtpStep::MailFrom;
    case State::AwaitingRcpt:
        return SmtpStep::RcptTo;
    case State::AwaitingDataGoAhead:
        return SmtpStep::Data;
    case State::SendingMessage:
    case State::AwaitingDataAccepted:
        return SmtpStep::Message;
    case State::AwaitingQuitReply:
        return SmtpStep::Quit;
    }
    return SmtpStep::None;
}

bool SmtpTransaction::send(const Settings &settings, const Envelope &envelope,
                           MessageSource *message)
{
    if (isBusy() || isConnected() || envelope.recipients.isEmpty() || !message)
        return false;
    m_settings = settings;
    m_authenticated = false;
    m_offersEightBitMime = false;
    m_offersSize = false;
    m_offeredAuth.clear();
    m_source = message;
    beginRequest(checkEnvelope(envelope));
    return true;
}

void SmtpTransaction::abort()
{
    if (isBusy() && m_state != State::Finishing)
        abortWith(FailureKind::Cancelled, QStringLiteral("426 Operation aborted."));
    else
        m_transport.drop();
}

// Every address passes the one check before any of them may reach a command; the first
// that fails it fails the request before anything of it is sent.
SendFailure SmtpTransaction::checkEnvelope(const Envelope &envelope)
{
    const auto refused = [](SmtpStep step, const QString &which, const QString &given,
                            AddressProblem problem) {
        SendFailure failure;
        failure.kind = FailureKind::Local;
        failure.step = step;
        failure.technicalText =
            QStringLiteral("500 Invalid %1 address '%2': %3")
                .arg(which, visibleAddress(given), addressProblemReason(problem));
        return failure;
    };
    const AddressCheck sender = checkMailAddress(envelope.sender);
    if (!sender.ok())
        return refused(SmtpStep::MailFrom, QStringLiteral("sender"), envelope.sender,
                       sender.problem);
    m_sender = sender.address;
    m_recipients.clear();
    for (const QString &given : envelope.recipients) {
        const AddressCheck recipient = checkMailAddress(given);
        if (!recipient.ok())
            return refused(SmtpStep::RcptTo, QStringLiteral("recipient"), given, recipient.problem);
        m_recipients.append(recipient.address);
    }
    m_deferOnTemporaryRefusal = envelope.deferOnTemporaryRefusal;
    return {};
}

// The one place the state changes. What the new state waits for tells the transport how
// its time limit runs.
void SmtpTransaction::setState(State to)
{
    if (to == m_state)
        return;
    qCDebug(lcSession) << m_state << "->" << to;
    m_state = to;
    switch (to) {
    case State::Idle:
    case State::Finishing:
        return;
    case State::SendingMessage:
    case State::AwaitingDataAccepted:
        // A slow link that still takes the message is not a server that stopped answering.
        m_transport.expectProgress();
        return;
    case State::AwaitingQuitReply:
        m_transport.expectReply(QuitTimeoutSeconds);
        return;
    default:
        m_transport.expectReply();
        return;
    }
}

// A request runs through a fixed sequence of states: connect, greeting, EHLO (HELO where
// it is refused), STARTTLS and EHLO again where set, the login where set, MAIL FROM, one
// RCPT TO per recipient, DATA and the message; each reply handler starts the next one.
void SmtpTransaction::beginRequest(SendFailure refusedAtOnce)
{
    m_result = SmtpResult();
    m_outcome.reset();
    m_reply = SmtpReply();
    ++m_requestId;
    setState(State::Connecting); // busy from here on
    m_transport.startTimeLimit(m_settings.timeoutSeconds);
    if (refusedAtOnce.isFailure()) {
        m_result.lastReply = refusedAtOnce.technicalText;
        m_result.failure = std::move(refusedAtOnce);
        finishRequest();
        return;
    }
    startConnect();
}

// The outcome is known. QUIT is said while the connection is up, after the failed attempts
// too, so the server sees an orderly end instead of a lost connection.
void SmtpTransaction::settle()
{
    if (m_state != State::AwaitingQuitReply && isConnected()) {
        m_outcome = m_result;
        // The request's time is over; QUIT has a limit of its own.
        m_transport.startTimeLimit(m_settings.timeoutSeconds);
        sendCommand(State::AwaitingQuitReply, QStringLiteral("QUIT"));
        return;
    }
    finishRequest();
}

// Ends the running request. finished() follows from the event loop, so it never runs
// inside the call that started or ended the request.
void SmtpTransaction::finishRequest()
{
    const SmtpResult result = m_outcome ? *m_outcome : m_result;
    m_outcome.reset();
    m_transport.stopTimeLimit();
    m_source = nullptr;
    m_authenticator.reset();
    m_lineRest = {};
    m_lineOpen = false;
    ++m_requestId;
    setState(State::Finishing);
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            setState(State::Idle);
            Q_EMIT finished(result);
        },
        Qt::QueuedConnection);
}

// Ends the request with `failure` (the first one met stands). Trouble while the QUIT after
// a settled outcome runs changes nothing of that outcome.
void SmtpTransaction::fail(SendFailure failure, bool dropConnection)
{
    if (dropConnection)
        m_transport.drop();
    if (m_state == State::AwaitingQuitReply) {
        finishRequest();
        return;
    }
    if (!m_result.failure.isFailure()) {
        failure.afterMessageEnd = sentMessageEnd(failure.kind);
        m_result.failure = std::move(failure);
    }
    settle();
}

// A failure the session names itself: its text stands in for the reply.
void SmtpTransaction::failMadeUp(FailureKind kind, const QString &madeUpReply, bool dropConnection)
{
    m_result.lastReply = madeUpReply;
    SendFailure failure;
    failure.kind = kind;
    failure.step = stepOf(m_state);
    failure.technicalText = madeUpReply;
    fail(std::move(failure), dropConnection);
}

// The reply just read refuses the step. A refused command never closes the connection. A
// line without a code is no answer to a command that needs a definite one: taking it for
// success would report a mail as sent that no server took.
void SmtpTransaction::refuse()
{
    SendFailure failure;
    failure.step = stepOf(m_state);
    failure.reply = m_reply;
    if (m_reply.code == 0) {
        failure.kind = FailureKind::BadReply;
        failure.technicalText = QStringLiteral("500 Unrecognised reply: ") + m_reply.lastLine();
    } else {
        failure.kind = FailureKind::ServerRefused;
        failure.technicalText = m_reply.lastLine();
    }
    fail(std::move(failure), false);
}

// Whether a failure of `kind` now leaves the mail's fate unknown: the final "." has gone
// out and only a refusing reply would have told that the server did not take it.
bool SmtpTransaction::sentMessageEnd(FailureKind kind) const
{
    return m_state == State::AwaitingDataAccepted && kind != FailureKind::ServerRefused;
}

// Time-out and abort drop the connection and win over whatever was noted before.
void SmtpTransaction::abortWith(FailureKind kind, const QString &text)
{
    if (const std::optional<QString> cancelled = m_transport.cancelLookup())
        m_result.lastReply = *cancelled;
    const bool afterMessageEnd = sentMessageEnd(kind);
    m_transport.drop();
    if (m_state != State::AwaitingQuitReply) {
        SendFailure failure;
        failure.kind = kind;
        failure.step = stepOf(m_state);
        if (m_state == State::Connecting && m_transport.isHandshaking())
            failure.step = SmtpStep::Tls;
        failure.technicalText = text;
        failure.afterMessageEnd = afterMessageEnd;
        m_result.failure = std::move(failure);
    }
    finishRequest();
}

// Emits trace(); false when a receiver ended the running request or deleted the session,
// so the caller must return at once.
bool SmtpTransaction::traceLine(const QString &line)
{
    if (!m_settings.tracing)
        return true;
    const QPointer<SmtpTransaction> self(this);
    const quint64 request = m_requestId;
    Q_EMIT trace(line);
    return self && request == m_requestId;
}

// ---------------------------------------------------------------------------------------
// Steps

void SmtpTransaction::startConnect()
{
    setState(State::Connecting);
    m_transport.setServer(m_settings.host, m_settings.port, m_settings.security,
                          m_settings.extraCaCertificates);
    if (const std::optional<TransportFailure> failure = m_transport.connectToServer())
        failMadeUp(failure->kind, failure->technicalText, false);
}

void SmtpTransaction::sendHello(State awaiting, const QString &verb)
{
    setState(awaiting);
    QString name = m_settings.heloName;
    if (name.isEmpty()) {
        name = helloName(QHostInfo::localHostName(), m_transport.localAddress());
        if (name.isEmpty()) {
            failMadeUp(FailureKind::Local, QStringLiteral("500 Winsock.GetHostName failed"), false);
            return;
        }
    }
    sendCommand(awaiting, verb + name);
}

// After the greeting the login where set, else the mail.
void SmtpTransaction::startAuthOrMail()
{
    if (m_settings.mechanism == SmtpSession::AuthMechanism::None) {
        sendMailFrom();
        return;
    }
    m_authenticator.emplace(
        m_settings.mechanism, m_settings.user, m_settings.password,
        SmtpAuthenticator::Server{m_settings.host, m_settings.port, m_offeredAuth});
    const std::optional<SmtpAuthenticator::Command> command = m_authenticator->start();
    if (!command) {
        // Nothing was sent: the login is impossible as set up, not refused.
        SendFailure failure;
        failure.kind = FailureKind::Local;
        failure.local = LocalProblem::LoginUnusable;
        failure.step = SmtpStep::Login;
        failure.technicalText = m_authenticator->unusableText();
        m_result.lastReply = failure.technicalText;
        fail(std::move(failure), false);
        return;
    }
    sendCommand(State::AwaitingAuthReply, command->line, command->shown);
}

// The message is fixed for this transaction now, so MAIL FROM can say how it travels:
// BODY=8BITMIME for 8-bit text, and its size where the server wants to know it before the
// upload (a message too large for it is then refused here, not after the whole of it).
void SmtpTransaction::sendMailFrom()
{
    const MessageSource::Form form = m_source->prepare(m_offersEightBitMime);
    QString command = QStringLiteral("MAIL FROM:<") + m_sender + QLatin1Char('>');
    if (form.eightBit)
        command += QStringLiteral(" BODY=8BITMIME");
    if (m_offersSize && form.size >= 0)
        command += QStringLiteral(" SIZE=") + QString::number(form.size);
    sendCommand(State::AwaitingMailFrom, command);
}

void SmtpTransaction::sendRcpt()
{
    sendCommand(State::AwaitingRcpt,
                QStringLiteral("RCPT TO:<") + m_recipients.at(m_rcptIndex) + QLatin1Char('>'));
}

// `shown` stands in for the command in the trace when it carries a credential.
void SmtpTransaction::sendCommand(State awaiting, const QString &command, const QString &shown)
{
    setState(awaiting);
    m_reply = SmtpReply();
    if (!traceLine(QStringLiteral("> ") + (shown.isNull() ? command : shown)))
        return;
    m_transport.write(platform::TextCodec::encode(command) + "\r\n");
}

// ---------------------------------------------------------------------------------------
// Transport notifications

void SmtpTransaction::onReady()
{
    if (m_state != State::Connecting)
        return;
    setState(State::AwaitingGreeting);
}

void SmtpTransaction::onEncrypted()
{
    if (m_state != State::Encrypting)
        return;
    sendHello(State::AwaitingEhloAgain, QStringLiteral("EHLO "));
}

void SmtpTransaction::onTransportFailed(const TransportFailure &failure)
{
    if (!isBusy() || m_state == State::Finishing)
        return; // an idle connection was lost: the next request finds it gone
    if (failure.technicalText.isEmpty()) {
        // The connection was lost in the middle of the request.
        SendFailure lost;
        lost.kind = failure.kind;
        lost.network = failure.network;
        lost.step = stepOf(m_state);
        lost.technicalText = m_result.lastReply.isEmpty()
                                 ? QStringLiteral("The server closed the connection")
                                 : QStringLiteral("The server closed the connection after \"%1\"")
                                       .arg(m_result.lastReply);
        if (failure.network == NetworkProblem::Reset)
            lost.technicalText = QStringLiteral("The connection was lost");
        fail(std::move(lost), false);
        return;
    }
    m_result.lastReply = failure.technicalText;
    SendFailure f;
    f.kind = failure.kind;
    f.network = failure.network;
    f.certificate = failure.certificate;
    f.step = failure.kind == FailureKind::Tls ? SmtpStep::Tls : stepOf(m_state);
    f.technicalText = failure.technicalText;
    fail(std::move(f), false);
}

void SmtpTransaction::onDeadlineExpired()
{
    if (!isBusy() || m_state == State::Finishing)
        return;
    abortWith(FailureKind::TimedOut, QStringLiteral("426 Timeout"));
}

// One complete reply line. Lines that arrive while nothing waits for a reply (idle, the
// message transfer) are only traced.
void SmtpTransaction::onLine(const QByteArray &raw)
{
    m_result.lastReply = platform::TextCodec::decode(raw);
    if (!traceLine(QStringLiteral("< ") + m_result.lastReply))
        return;
    switch (m_state) {
    case State::Idle:
    case State::Connecting:
    case State::Encrypting:
    case State::SendingMessage:
    case State::Finishing:
        return;
    default:
        break;
    }
    int code = 0;
    const bool continued = parseReplyCode(raw, &code);
    m_reply.lines.append(m_result.lastReply);
    if (m_state == State::AwaitingEhlo || m_state == State::AwaitingEhloAgain)
        noteEhloKeyword(raw);
    if (m_reply.lines.size() > 64)
        m_reply.lines.removeFirst(); // a reply of endless lines keeps only its end
    if (continued)
        return; // a continuation line: the reply goes on
    m_reply.code = code;
    m_reply.enhancedStatus = enhancedStatusOf(m_result.lastReply);
    onReply();
}

// ---------------------------------------------------------------------------------------
// Replies

void SmtpTransaction::onReply()
{
    switch (m_state) {
    case State::AwaitingGreeting:
        onGreeting();
        return;
    case State::AwaitingHelo:
        onHeloReply();
        return;
    case State::AwaitingEhlo:
    case State::AwaitingEhloAgain:
        onEhloReply();
        return;
    case State::AwaitingStartTlsGoAhead:
        onStartTlsGoAhead();
        return;
    case State::AwaitingAuthReply:
        onAuthReply();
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

// Whether the final reply has one of the codes the command waits for.
bool SmtpTransaction::accepted(std::initializer_list<int> codes) const
{
    return m_reply.code != 0 && std::find(codes.begin(), codes.end(), m_reply.code) != codes.end();
}

// A refused greeting closes the connection: the server does not want us.
void SmtpTransaction::onGreeting()
{
    if (accepted({220})) {
        m_reply = SmtpReply();
        sendHello(State::AwaitingEhlo, QStringLiteral("EHLO "));
        return;
    }
    m_transport.close();
    if (m_reply.code == 0) {
        // A greeting without a code ends like a session the server closed.
        SendFailure closed;
        closed.kind = FailureKind::Network;
        closed.network = NetworkProblem::Closed;
        closed.step = SmtpStep::Greeting;
        closed.reply = m_reply;
        closed.technicalText =
            QStringLiteral("The server closed the connection after \"%1\"").arg(m_reply.lastLine());
        fail(std::move(closed), false);
        return;
    }
    refuse();
}

// HELO stands in for a refused EHLO: no login follows it.
void SmtpTransaction::onHeloReply()
{
    if (accepted({250}))
        sendMailFrom();
    else
        refuse();
}

// Each line after the first of a 250 reply to EHLO names one extension (RFC 5321 4.1.1.1).
void SmtpTransaction::noteEhloKeyword(const QByteArray &raw)
{
    int code = 0;
    parseReplyCode(raw, &code);
    if (m_reply.lines.size() == 1 || code != 250 || raw.size() < 5)
        return;
    // "AUTH=" is the form some old servers still send beside the standard one.
    const QList<QByteArray> words = raw.mid(4).trimmed().toUpper().replace('=', ' ').split(' ');
    const QByteArray &keyword = words.first();
    if (keyword == "8BITMIME") {
        m_offersEightBitMime = true;
    } else if (keyword == "SIZE") {
        m_offersSize = true;
    } else if (keyword == "AUTH") {
        for (const QByteArray &name : words.mid(1)) {
            if (!name.isEmpty() && !m_offeredAuth.contains(QLatin1String(name)))
                m_offeredAuth.append(QString::fromLatin1(name));
        }
    }
}

// A server that refuses EHLO is greeted with HELO instead (RFC 5321 4.1.4), and no login
// is made. With STARTTLS that would leave the connection unencrypted, so the request fails
// instead. Nothing but EHLO and STARTTLS is said before the connection is encrypted.
void SmtpTransaction::onEhloReply()
{
    if (accepted({250})) {
        if (m_state == State::AwaitingEhlo &&
            m_settings.security == SmtpSession::Security::StartTls)
            sendCommand(State::AwaitingStartTlsGoAhead, QStringLiteral("STARTTLS"));
        else
            startAuthOrMail();
        return;
    }
    m_offersEightBitMime = false;
    if (m_reply.code == 0) {
        refuse(); // no answer at all, not a refusal that HELO could stand in for
        return;
    }
    m_offersSize = false;
    if (m_settings.security == SmtpSession::Security::StartTls) {
        refuse();
        return;
    }
    if (m_settings.mechanism != SmtpSession::AuthMechanism::None)
        m_result.loginSkipped = true;
    sendHello(State::AwaitingHelo, QStringLiteral("HELO "));
}

// What the first EHLO offered is forgotten with everything said in the clear; the EHLO
// under TLS says again.
void SmtpTransaction::onStartTlsGoAhead()
{
    if (!accepted({220})) {
        refuse();
        return;
    }
    m_offersEightBitMime = false;
    m_offersSize = false;
    m_offeredAuth.clear();
    setState(State::Encrypting);
    m_transport.startTls();
}

void SmtpTransaction::onAuthReply()
{
    if (m_reply.code == 0) {
        refuse();
        return;
    }
    SmtpAuthenticator::Command next;
    switch (m_authenticator->answer(m_reply, &next)) {
    case SmtpAuthenticator::Outcome::Next:
        sendCommand(State::AwaitingAuthReply, next.line, next.shown);
        return;
    case SmtpAuthenticator::Outcome::LoggedIn:
        m_authenticated = true;
        m_authenticator.reset();
        sendMailFrom();
        return;
    case SmtpAuthenticator::Outcome::Refused:
        refuse();
        return;
    case SmtpAuthenticator::Outcome::BadChallenge:
        failMadeUp(FailureKind::BadReply, m_authenticator->badChallengeText(m_reply), false);
        return;
    case SmtpAuthenticator::Outcome::TokenRefused: {
        SendFailure failure;
        failure.kind = FailureKind::ServerRefused;
        failure.step = stepOf(m_state);
        failure.reply = m_reply;
        failure.tokenRefused = true;
        failure.technicalText = m_reply.lastLine();
        if (const QString why = m_authenticator->bearerError(); !why.isEmpty())
            failure.technicalText += QStringLiteral(" (") + why + u')';
        fail(std::move(failure), false);
        return;
    }
    }
}

void SmtpTransaction::onMailFromReply()
{
    if (!accepted({250})) {
        refuse();
        return;
    }
    m_rcptIndex = 0;
    m_rcptAccepted = 0;
    m_temporaryRefusal.reset();
    sendRcpt();
}

// A refused recipient does not stop the envelope: the transaction goes on to the next one.
// Once every recipient has answered, the mail goes to those the server took; when it took
// none, the request fails with a temporary refusal if there was one (the mail may pass
// later), else with the last refusal. Where the envelope asks for it, a temporary refusal of
// some recipients ends the transaction before DATA as well: nobody has the mail, so all of
// them can have it at a later try, and none twice.
void SmtpTransaction::onRcptReply()
{
    if (accepted({250, 251})) {
        ++m_rcptAccepted;
    } else {
        m_result.refusedRecipients.append(m_recipients.at(m_rcptIndex) + QStringLiteral(": ") +
                                          m_reply.lastLine());
        if (m_reply.code >= 400 && m_reply.code < 500 && !m_temporaryRefusal)
            m_temporaryRefusal = m_reply;
    }
    if (++m_rcptIndex < m_recipients.size()) {
        sendRcpt();
        return;
    }
    const bool putOff = m_temporaryRefusal && m_deferOnTemporaryRefusal;
    if (m_rcptAccepted == 0 || putOff) {
        if (m_temporaryRefusal) {
            m_reply = *m_temporaryRefusal;
            m_result.lastReply = m_reply.lastLine();
        }
        refuse();
        return;
    }
    m_source->rewind();
    sendCommand(State::AwaitingDataGoAhead, QStringLiteral("DATA"));
}

void SmtpTransaction::onDataGoAhead()
{
    if (!accepted({354})) {
        refuse(); // nothing of the message is sent
        return;
    }
    setState(State::SendingMessage);
    // The message goes out in full windows; small writes must wait for each other here.
    m_transport.setLowDelay(false);
    sendMessageLines();
}

void SmtpTransaction::onDataAccepted()
{
    if (accepted({250}))
        settle();
    else
        refuse();
}

// Whatever the answer, the session is over and its outcome stands: the connection closes
// gracefully, after what is still queued has gone.
void SmtpTransaction::onQuitReply()
{
    m_transport.close();
    finishRequest();
}

} // namespace mail::detail
