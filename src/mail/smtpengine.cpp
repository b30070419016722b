// TCustomSmtpClient: states, reply buffer, single commands, DATA, connect, abort.
// Sequences and AUTH are in smtpauth.cpp.
#include "mail/smtpengine.h"

#include "platform/textcodec.h"

#include <QByteArrayView>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QMetaMethod>
#include <QTcpSocket>
#include <QTimeZone>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

const QString kNotReady = QStringLiteral("SMTP component not ready");
const QString kNotConnected = QStringLiteral("SMTP component not connected");
const QString kAlreadyConnected = QStringLiteral("SMTP component already connected");

// Raw bytes read from an attachment per refill: a whole number of 45-byte groups, so the
// encoded chunk is a whole number of 60-character lines.
constexpr qint64 kAttachChunk = 45 * 1024;
constexpr int kAttachLineChars = 60;

// Winsock numbers for Qt's socket errors (the engine reports Winsock numbers and texts).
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

QString winsockFailureText(int error)
{
    return QStringLiteral("500 ") + WSocketErrorDesc(error) + QStringLiteral(" (Winsock error #") +
           QString::number(error) + QLatin1Char(')');
}

quint16 resolvePort(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    const uint n = t.toUInt(&ok);
    if (ok && n <= 65535)
        return quint16(n);
    const QString name = t.toLower();
    if (name == QLatin1String("smtp"))
        return 25;
    if (name == QLatin1String("submission"))
        return 587;
    if (name == QLatin1String("smtps") || name == QLatin1String("ssmtp") ||
        name == QLatin1String("urd"))
        return 465;
    throw ESocketException(QStringLiteral("Cannot resolve port '") + text + QLatin1Char('\''));
}

QString exceptionText(const std::exception &e)
{
    if (auto *s = dynamic_cast<const SmtpException *>(&e))
        return s->Message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

// ---------------------------------------------------------------------------------------
// Small types

SmtpException::SmtpException(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{}

QString WSocketErrorDesc(int error)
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

TAttachmentFile::TAttachmentFile() = default;
TAttachmentFile::~TAttachmentFile() = default;

void TAttachmentFile::setDevice(std::unique_ptr<QIODevice> device)
{
    m_device = std::move(device);
    pending.clear();
    pendingPos = 0;
    atEnd = false;
}

bool TAttachmentFile::isOpen() const
{
    return m_device && m_device->isOpen();
}

void TAttachmentFile::close()
{
    if (m_device)
        m_device->close();
    m_device.reset();
    pending.clear();
    pendingPos = 0;
    atEnd = false;
}

// ---------------------------------------------------------------------------------------
// Life

TCustomSmtpClient::TCustomSmtpClient(QObject *parent)
    : QObject(parent)
    , m_Socket(std::make_unique<QTcpSocket>())
    , m_ReplyBuffer(ReplyBufferSize, '\0')
{
    // Qt reads ahead of us into its own buffer; bound it so a flooding peer cannot grow it.
    m_Socket->setReadBufferSize(64 * 1024);
    connect(m_Socket.get(), &QTcpSocket::disconnected, this, &TCustomSmtpClient::onDisconnected);
    connect(m_Socket.get(), &QTcpSocket::connected, this, &TCustomSmtpClient::onConnected);
    connect(m_Socket.get(), &QTcpSocket::readyRead, this, &TCustomSmtpClient::onReadyRead);
    connect(m_Socket.get(), &QTcpSocket::bytesWritten, this, &TCustomSmtpClient::onBytesWritten);
    connect(m_Socket.get(), &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { onSocketError(int(e)); });
}

TCustomSmtpClient::~TCustomSmtpClient()
{
    if (m_LookupId != -1)
        QHostInfo::abortHostLookup(m_LookupId);
    // The session closes with the socket, but nothing is reported to a half-destroyed client.
    QObject::disconnect(m_Socket.get(), nullptr, this, nullptr);
    m_Socket->abort();
}

void TCustomSmtpClient::setRcptNameText(const QString &text)
{
    m_RcptName = platform::TextCodec::splitLines(text);
}

void TCustomSmtpClient::setMailMessageText(const QString &text)
{
    m_MailMessage = platform::TextCodec::splitLines(text);
}

void TCustomSmtpClient::setContentType(TSmtpContentType v)
{
    if (v == m_ContentType)
        return;
    m_ContentType = v;
    m_ContentTypeText = v == smtpHTML ? QStringLiteral("text/html") : QStringLiteral("text/plain");
}

// ---------------------------------------------------------------------------------------
// Virtual operations that fire the events

void TCustomSmtpClient::DoDisplay(const QString &Msg)
{
    Q_EMIT OnDisplay(Msg);
}

void TCustomSmtpClient::DoCommand(const QString &Msg)
{
    Q_EMIT OnCommand(Msg);
}

void TCustomSmtpClient::DoResponse(const QString &Msg)
{
    Q_EMIT OnResponse(Msg);
}

void TCustomSmtpClient::DoStateChange()
{
    Q_EMIT OnStateChange(m_State);
}

void TCustomSmtpClient::DoGetData(int LineNum, char *MsgLine, int MaxLen, bool &More)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&TCustomSmtpClient::OnGetData)))
        Q_EMIT OnGetData(LineNum, MsgLine, MaxLen, More);
    else
        More = false;
}

void TCustomSmtpClient::DoHeaderLine(char *Msg, int Size)
{
    Q_EMIT OnHeaderLine(Msg, Size);
}

void TCustomSmtpClient::DoProcessHeader(QStringList &HdrLines)
{
    Q_EMIT OnProcessHeader(HdrLines);
}

void TCustomSmtpClient::DoSessionConnected(quint16 Error)
{
    Q_EMIT OnSessionConnected(Error);
}

void TCustomSmtpClient::DoSessionClosed(quint16 Error)
{
    Q_EMIT OnSessionClosed(Error);
}

bool TCustomSmtpClient::DisplayDataLines() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&TCustomSmtpClient::OnDisplay));
}

QDateTime TCustomSmtpClient::CurrentTime() const
{
    return QDateTime::currentDateTime();
}

void TCustomSmtpClient::DataProgress() {}

// Fires OnRequestDone. DoRequestDone queues the call to the event loop, so a request never
// reports its end inside the call that started or ended it.
void TCustomSmtpClient::NotifyWndProc(quint16 ErrorCode)
{
    Q_EMIT OnRequestDone(m_RequestKind, ErrorCode);
}

// ---------------------------------------------------------------------------------------
// State, checks, errors

void TCustomSmtpClient::SetState(TSmtpState s)
{
    if (s == m_State)
        return;
    m_State = s;
    DoStateChange();
}

// Between the lines of one request (next recipient, AUTH steps, DATA lines) the state goes
// to smtpInternalReady without telling OnStateChange: no request has ended there.
void TCustomSmtpClient::StoreState(TSmtpState s)
{
    m_State = s;
}

void TCustomSmtpClient::EnsureReady() const
{
    // The data phase stores smtpInternalReady between lines, yet no other
    // request may start in the middle of a message.
    if ((m_State != smtpReady && m_State != smtpInternalReady) || m_DataPhase)
        throw SmtpException(kNotReady);
}

void TCustomSmtpClient::CheckCanStart() const
{
    EnsureReady();
    if (!m_Connected)
        throw SmtpException(kNotConnected);
}

void TCustomSmtpClient::NoteError()
{
    if (m_ErrorMessage.isEmpty())
        m_ErrorMessage = m_LastResponse;
}

// Ends a request or a step. Between the steps of a sequence it runs NextStep instead of
// reporting; otherwise the report is queued for the event loop.
void TCustomSmtpClient::DoRequestDone(quint16 ErrorCode)
{
    if (m_DoneReported)
        return;
    m_DoneReported = true;
    m_AfterReply = nullptr;
    m_DataSentArmed = false;
    m_DataPhase = false;
    m_DataInFlight = false;
    if (m_NextStep) {
        if (m_State != smtpAbort)
            SetState(smtpInternalReady);
        m_StartingSequence = false; // a step that starts from here reports, it does not raise
        (this->*m_NextStep)();
        return;
    }
    SetState(smtpReady);
    m_InSequence = false;
    QMetaObject::invokeMethod(
        this,
        [this, ErrorCode] {
            try {
                NotifyWndProc(ErrorCode);
            } catch (...) {
                // An OnRequestDone handler's exception must not unwind through the event loop.
            }
        },
        Qt::QueuedConnection);
}

void TCustomSmtpClient::StartCommand(TSmtpRequest rq, const QString &cmd,
                                     std::initializer_list<int> accepted, Continuation after,
                                     const QString &shown)
{
    CheckCanStart();
    const bool starts = !m_InSequence && m_DoneReported; // not the next line of a request
    if (!m_InSequence) {
        m_RequestKind = rq;
        if (starts)
            ++m_RequestSerial;
    }
    std::fill(std::begin(m_AcceptedCodes), std::end(m_AcceptedCodes), 0);
    int i = 0;
    for (int code : accepted) {
        if (i >= 15)
            break;
        m_AcceptedCodes[i++] = code;
    }
    m_DoneReported = false;
    m_AfterReply = after;
    const quint64 request = m_RequestSerial;
    try {
        SetState(smtpWaitingResponse);
        if (shown.isNull()) {
            WriteCommand(cmd);
        } else {
            // A line that carries a credential: reported masked, sent as it is.
            DoCommand(shown);
            DoDisplay(QStringLiteral("> ") + shown);
            if (m_Socket->state() == QAbstractSocket::ConnectedState)
                sendLine(platform::TextCodec::encode(cmd) + "\r\n");
        }
    } catch (...) {
        // A handler raised before the command went out. The caller of a new request gets
        // the exception, so the request never ran: leave the engine ready for the next one
        // instead of waiting for a reply to nothing. (A sequence's step and the next line
        // of a running request are ended by their own callers.)
        if (starts && request == m_RequestSerial && !m_DoneReported) {
            m_AfterReply = nullptr;
            m_DoneReported = true;
            try {
                SetState(smtpReady);
            } catch (...) {
                StoreState(smtpReady);
            }
        }
        throw;
    }
}

void TCustomSmtpClient::WriteCommand(const QString &Cmd)
{
    DoCommand(Cmd);
    DoDisplay(QStringLiteral("> ") + Cmd);
    if (m_Socket->state() == QAbstractSocket::ConnectedState)
        sendLine(platform::TextCodec::encode(Cmd) + "\r\n");
}

void TCustomSmtpClient::sendLine(const QByteArray &bytes)
{
    m_Socket->write(bytes);
}

// Ends the running request with a made-up failure and drops the connection, so the peer
// never takes a half-sent message as complete. The session-closed path reports the
// request; ResultCode keeps 500.
void TCustomSmtpClient::failAndDrop(const QString &text)
{
    m_LastResponse = text;
    m_ReplyCode = 500;
    m_ResultCode = 500;
    NoteError();
    m_DataSentArmed = false;
    m_DataPhase = false;
    m_AfterReply = nullptr;
    m_ReplyLen = 0;
    if (m_Connected) {
        m_Socket->abort();
        if (m_Connected)
            sessionClosed(0);
    } else {
        m_Socket->abort();
        if (!m_DoneReported)
            DoRequestDone(500);
    }
}

// An exception that reached a socket notification (a handler of the owner raised, or a
// step could not start): never let it unwind into the event loop.
void TCustomSmtpClient::handleNotificationException(const QString &what)
{
    try {
        if (m_DoneReported)
            return; // nothing is running: nothing to end
        failAndDrop(QStringLiteral("500 ") + what);
    } catch (...) {
        // A handler raised again while the request was being ended: give up quietly but
        // leave the engine ready.
        m_AfterReply = nullptr;
        m_NextStep = nullptr;
        m_PendingSteps = 0;
        m_InSequence = false;
        m_DoneReported = true;
        try {
            SetState(smtpReady);
        } catch (...) {
            StoreState(smtpReady);
        }
    }
}

template<typename F> void TCustomSmtpClient::guarded(F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        handleNotificationException(exceptionText(e));
    } catch (...) {
        handleNotificationException(QStringLiteral("Unknown exception"));
    }
}

// ---------------------------------------------------------------------------------------
// Connecting

void TCustomSmtpClient::Connect()
{
    EnsureReady();
    if (m_Connected)
        throw SmtpException(kAlreadyConnected);
    const QString host = m_Host.trimmed();
    // The socket layer refuses an empty name before anything changes.
    if (host.isEmpty())
        throw ESocketException(QStringLiteral("DNS lookup: invalid host name."));
    if (!m_InSequence) {
        m_RequestKind = smtpRqConnect;
        ++m_RequestSerial;
    }
    m_DoneReported = false;
    m_ReplyLen = 0;
    m_ReplyBuffer[0] = '\0';
    m_ResultCode = 0;
    m_EsmtpOk = false;
    m_AfterReply = nullptr;
    SetState(smtpDnsLookup);
    m_DataSentArmed = false;
    QHostAddress dotted;
    if (dotted.setAddress(host)) {
        lookupDone(0, dotted.toString());
        return;
    }
    m_LookupId = QHostInfo::lookupHost(host, this, &TCustomSmtpClient::onLookupDone);
}

void TCustomSmtpClient::onLookupDone(const QHostInfo &info)
{
    if (info.lookupId() != m_LookupId)
        return;
    m_LookupId = -1;
    guarded([&] {
        if (m_State != smtpDnsLookup)
            return;
        const QList<QHostAddress> addresses = info.addresses();
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            lookupDone(
                info.error() == QHostInfo::HostNotFound || addresses.isEmpty() ? 11001 : 11002, {});
            return;
        }
        // Prefer IPv4: many mail servers still listen on it alone.
        QHostAddress chosen = addresses.first();
        for (const QHostAddress &a : addresses) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                chosen = a;
                break;
            }
        }
        lookupDone(0, chosen.toString());
    });
}

void TCustomSmtpClient::lookupDone(int error, const QString &address)
{
    if (error != 0) {
        m_LastResponse = winsockFailureText(error);
        m_ReplyCode = 500;
        NoteError();
        m_ResultCode = error;
        DoRequestDone(quint16(error));
        return;
    }
    m_LookupAddress = address;
    startTcpConnect();
}

void TCustomSmtpClient::startTcpConnect()
{
    SetState(smtpConnecting);
    int lastError = 0;
    try {
        const quint16 port = resolvePort(m_Port);
        const QString local = m_LocalAddr.trimmed();
        if (!local.isEmpty() && local != QLatin1String("0.0.0.0")) {
            QHostAddress la;
            if (!la.setAddress(local))
                throw ESocketException(QStringLiteral("Invalid local address '") + local +
                                       QLatin1Char('\''));
            m_IgnoreSocketErrors = true;
            const bool bound = m_Socket->bind(la);
            m_IgnoreSocketErrors = false;
            if (!bound) {
                lastError = winsockErrorFor(m_Socket->error());
                throw ESocketException(QStringLiteral("Bind: ") + m_Socket->errorString());
            }
        }
        // An immediate outcome (refused, or connected on loopback) may be signalled inside
        // this call; the handlers below take it as they would later.
        m_Socket->connectToHost(QHostAddress(m_LookupAddress), port);
    } catch (const SmtpException &e) {
        m_IgnoreSocketErrors = false;
        m_LastResponse = QStringLiteral("500 ") + QString::fromLatin1(e.ClassName()) +
                         QStringLiteral(": ") + e.Message();
        m_ReplyCode = 500;
        m_ResultCode = 500;
        NoteError();
        m_Socket->abort();
        // The socket's LastError; a failure without one (a port that cannot be resolved)
        // is reported as 500 rather than as a success.
        DoRequestDone(quint16(lastError ? lastError : 500));
    }
}

void TCustomSmtpClient::onConnected()
{
    guarded([&] {
        if (m_State != smtpConnecting || m_Connected)
            return;
        m_Connected = true;
        ++m_SessionSerial;
        m_ReplyLen = 0;
        SetState(smtpWaitingBanner);
    });
}

void TCustomSmtpClient::onSocketError(int qtError)
{
    if (m_IgnoreSocketErrors)
        return;
    guarded([&] {
        const int error = winsockErrorFor(QAbstractSocket::SocketError(qtError));
        if (!m_Connected) {
            if (m_State != smtpConnecting)
                return;
            // Session connected with an error: the TCP connect failed.
            m_LastResponse = winsockFailureText(error);
            m_ReplyCode = 500;
            m_Connected = false;
            m_ResultCode = 500;
            NoteError();
            DoRequestDone(quint16(error));
            if (m_State == smtpConnecting || m_State == smtpReady || m_State == smtpAbort) {
                m_Socket->abort();
                SetState(smtpReady);
            }
            return;
        }
        // An error on an open session: Qt closes the socket and usually says so through
        // disconnected(); make sure the session is reported closed once either way.
        if (m_Socket->state() == QAbstractSocket::UnconnectedState)
            sessionClosed(quint16(qtError == QAbstractSocket::RemoteHostClosedError ? 0 : error));
    });
}

void TCustomSmtpClient::onDisconnected()
{
    guarded([&] {
        if (m_Connected)
            sessionClosed(0);
    });
}

// The session-closed handler, run once per session.
void TCustomSmtpClient::sessionClosed(quint16 error)
{
    m_Connected = false;
    ++m_SessionSerial;
    m_ReplyLen = 0;
    m_DataSentArmed = false;
    m_DataPhase = false;
    DoSessionClosed(error);
    if (!m_DoneReported) {
        const int code = m_RequestKind == smtpRqQuit ? 0 : 10004;
        if (m_ResultCode == 0)
            m_ResultCode = code;
        DoRequestDone(quint16(code));
    }
}

// ---------------------------------------------------------------------------------------
// Receiving

void TCustomSmtpClient::onReadyRead()
{
    guarded([&] { processReplyBuffer(0); });
}

void TCustomSmtpClient::processReplyBuffer(quint16 error)
{
    const quint64 serial = m_SessionSerial;
    char *buf = m_ReplyBuffer.data();
    for (;;) {
        if (!m_Connected || serial != m_SessionSerial)
            return;
        const int room = ReplyBufferSize - 1 - m_ReplyLen;
        if (room <= 0) {
            failAndDrop(QStringLiteral("500 Reply line too long (more than %1 characters)")
                            .arg(ReplyBufferSize - 3));
            return;
        }
        const qint64 n = m_Socket->read(buf + m_ReplyLen, room);
        if (n <= 0)
            return;
        m_ReplyLen += int(n);
        buf[m_ReplyLen] = '\0';

        while (m_ReplyLen > 0) {
            const qsizetype end = QByteArrayView(buf, m_ReplyLen).indexOf("\r\n");
            if (end < 0)
                break;
            const int lineLen = int(end);
            const QByteArray raw(buf, lineLen);
            // Remove the line and its CR LF; the rest moves to the front with its NUL.
            std::memmove(buf, buf + lineLen + 2, size_t(m_ReplyLen - lineLen - 2 + 1));
            m_ReplyLen -= lineLen + 2;
            m_LastResponse = platform::TextCodec::decode(raw);
            DoResponse(m_LastResponse);
            if (!m_Connected || serial != m_SessionSerial)
                return;
            switch (m_State) {
            case smtpWaitingBanner: {
                const quint64 request = m_RequestSerial;
                DoDisplay(QStringLiteral("< ") + m_LastResponse);
                if (overtaken(serial, request))
                    return;
                if (ParseReplyCode(raw, m_ReplyCode))
                    break; // a continuation line of the greeting
                if (m_ReplyCode != 220) {
                    NoteError();
                    m_ResultCode = m_ReplyCode;
                    m_ReplyLen = 0;
                    m_Socket->disconnectFromHost(); // the closed notification ends the request
                    return;
                }
                SetState(smtpConnected);
                if (overtaken(serial, request))
                    return;
                DoSessionConnected(error);
                if (overtaken(serial, request))
                    return;
                DoRequestDone(0);
                break;
            }
            case smtpWaitingResponse:
                handleReply(raw);
                break;
            default:
                DoDisplay(QStringLiteral("< ") + m_LastResponse);
                break;
            }
            if (!m_Connected || serial != m_SessionSerial)
                return;
        }
        if (m_ReplyLen >= ReplyBufferSize - 1) {
            failAndDrop(QStringLiteral("500 Reply line too long (more than %1 characters)")
                            .arg(ReplyBufferSize - 3));
            return;
        }
    }
}

// Returns true for a continuation line ("250-"), false for a final one.
bool TCustomSmtpClient::ParseReplyCode(const QByteArray &line, int &code)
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
    code = int(negative ? -value : value);
    return i < n && line[i] == '-';
}

// Whether a handler the engine just called has ended the running request (Abort), lost the
// session or started another request. The caller then leaves everything as the handler
// left it: going on would report the old request over the new state.
bool TCustomSmtpClient::overtaken(quint64 session, quint64 request) const
{
    return !m_Connected || session != m_SessionSerial || request != m_RequestSerial ||
           m_DoneReported;
}

// One complete line while a command waits for its reply.
void TCustomSmtpClient::handleReply(const QByteArray &raw)
{
    const quint64 session = m_SessionSerial;
    const quint64 request = m_RequestSerial;
    DoDisplay(QStringLiteral("< ") + m_LastResponse);
    if (overtaken(session, request))
        return;
    if (ParseReplyCode(raw, m_ReplyCode))
        return;
    bool ok = false;
    if (m_AcceptedCodes[0] == 0) {
        ok = m_ReplyCode < 500;
    } else if (m_ReplyCode != 0) {
        for (int i = 0; i < 16 && m_AcceptedCodes[i] != 0; ++i) {
            if (m_AcceptedCodes[i] == m_ReplyCode) {
                ok = true;
                break;
            }
        }
    }
    if (ok) {
        m_ResultCode = 0;
    } else if (m_ReplyCode == 0) {
        // A line without a code (an empty line, noise) where the command needs a definite
        // answer: taking it for success would report a mail as sent that no server took.
        m_ResultCode = 500;
        if (m_ErrorMessage.isEmpty())
            m_ErrorMessage = QStringLiteral("500 Unrecognised reply: ") + m_LastResponse;
    } else {
        m_ResultCode = m_ReplyCode;
        NoteError();
    }
    if (m_AfterReply) {
        const Continuation next = m_AfterReply;
        m_AfterReply = nullptr; // a stray extra reply must not run it twice
        (this->*next)();
        return;
    }
    if (m_RequestKind == smtpRqQuit && m_Connected)
        return; // QUIT ends when the server closes the session
    DoRequestDone(quint16(m_ResultCode));
}

// ---------------------------------------------------------------------------------------
// Single commands

QString TCustomSmtpClient::localName() const
{
    if (!m_SignOn.isEmpty())
        return m_SignOn;
    const QString name = QHostInfo::localHostName();
    // The socket layer read the name into a 64-byte buffer.
    if (name.isEmpty() || name.toLocal8Bit().size() > 63)
        throw ESocketException(QStringLiteral("Winsock.GetHostName failed"));
    return name;
}

QString TCustomSmtpClient::addressCommand(const QString &verb, const QString &address) const
{
    const QString t = address.trimmed();
    if (t.contains(QLatin1Char('<')) && t.contains(QLatin1Char('>')))
        return verb + t;
    return verb + QLatin1Char('<') + t + QLatin1Char('>');
}

void TCustomSmtpClient::Helo()
{
    CheckCanStart();
    m_CurrentStep = smtpStepHelo;
    StartCommand(smtpRqHelo, QStringLiteral("HELO ") + localName(), {250});
}

void TCustomSmtpClient::Ehlo()
{
    CheckCanStart();
    m_CurrentStep = smtpStepEhlo;
    StartCommand(smtpRqEhlo, QStringLiteral("EHLO ") + localName(), {250},
                 &TCustomSmtpClient::ehloDone);
}

void TCustomSmtpClient::ehloDone()
{
    if (m_ResultCode == 0)
        m_EsmtpOk = true;
    DoRequestDone(quint16(m_ResultCode));
}

void TCustomSmtpClient::Vrfy()
{
    m_CurrentStep = smtpStepVrfy;
    StartCommand(smtpRqVrfy, QStringLiteral("VRFY ") + m_HdrTo, {250});
}

void TCustomSmtpClient::MailFrom()
{
    m_CurrentStep = smtpStepMailFrom;
    StartCommand(smtpRqMailFrom, addressCommand(QStringLiteral("MAIL FROM:"), m_FromName), {250});
}

void TCustomSmtpClient::Rset()
{
    m_CurrentStep = smtpStepRset;
    StartCommand(smtpRqRset, QStringLiteral("RSET"), {250});
}

void TCustomSmtpClient::Quit()
{
    EnsureReady();
    m_CurrentStep = smtpStepQuit;
    if (m_Connected) {
        StartCommand(smtpRqQuit, QStringLiteral("QUIT"), {221});
        return;
    }
    if (!m_InSequence) {
        m_RequestKind = smtpRqQuit;
        ++m_RequestSerial;
    }
    m_ResultCode = 0;
    m_DoneReported = false;
    DoRequestDone(0);
}

void TCustomSmtpClient::RcptTo()
{
    if (m_RcptName.isEmpty())
        throw SmtpException(QStringLiteral("RcptName list is empty"));
    CheckCanStart();
    m_CurrentStep = smtpStepRcptTo;
    m_ItemIndex = -1;
    sendNextRcpt();
}

void TCustomSmtpClient::sendNextRcpt()
{
    ++m_ItemIndex;
    const bool last = m_ItemIndex >= m_RcptName.size() - 1;
    StartCommand(smtpRqRcptTo,
                 addressCommand(QStringLiteral("RCPT TO:"), m_RcptName.at(m_ItemIndex)), {250, 251},
                 last ? nullptr : &TCustomSmtpClient::nextRcpt);
}

// Continuation of every recipient but the last: a refused recipient does not stop the
// request, which ends with the last recipient's reply.
void TCustomSmtpClient::nextRcpt()
{
    if (m_ItemIndex + 1 >= m_RcptName.size()) { // the list shrank while the request ran
        DoRequestDone(quint16(m_ResultCode));
        return;
    }
    StoreState(smtpInternalReady);
    sendNextRcpt();
}

// ---------------------------------------------------------------------------------------
// DATA

void TCustomSmtpClient::Data()
{
    CheckCanStart();
    m_CurrentStep = smtpStepData;
    m_BodyLineNum = 0;
    m_MoreBody = true;
    m_ItemIndex = -1;
    m_HeaderLines.clear();
    if (!m_OwnHeaders) {
        buildHeaderLines();
        DoProcessHeader(m_HeaderLines);
        m_HeaderLines.append(QString());
    }
    StartCommand(smtpRqData, QStringLiteral("DATA"), {354},
                 &TCustomSmtpClient::dataAfterDataCommand);
}

void TCustomSmtpClient::buildHeaderLines()
{
    QStringList &h = m_HeaderLines;
    if (!m_HdrReplyTo.trimmed().isEmpty())
        h.append(QStringLiteral("Reply-To: ") + m_HdrReplyTo);
    if (!m_HdrReturnPath.trimmed().isEmpty())
        h.append(QStringLiteral("Return-Path: ") + m_HdrReturnPath);
    if (!m_HdrFrom.isEmpty())
        h.append(QStringLiteral("From: ") + m_HdrFrom);
    if (!m_HdrTo.isEmpty())
        h.append(QStringLiteral("To: ") + m_HdrTo);
    if (!m_HdrCc.isEmpty())
        h.append(QStringLiteral("Cc: ") + m_HdrCc);
    h.append(QStringLiteral("Subject: ") + m_HdrSubject);
    if (!m_HdrSender.trimmed().isEmpty())
        h.append(QStringLiteral("Sender: ") + m_HdrSender);
    else if (!m_HdrFrom.trimmed().isEmpty())
        h.append(QStringLiteral("Sender: ") + m_HdrFrom);
    h.append(QStringLiteral("Mime-Version: 1.0"));
    h.append(QStringLiteral("Content-Type: ") + m_ContentTypeText + QStringLiteral("; charset=\"") +
             m_CharSet + QLatin1Char('"'));
    const QDateTime now = CurrentTime();
    h.append(QStringLiteral("Date: ") + Rfc822DateTime(now, TimeZoneBias(now)));
    h.append(QStringLiteral("X-Mailer: Vantoreshel V1.0"));
}

// The reply to "DATA" is complete: on 354 the message itself goes out.
void TCustomSmtpClient::dataAfterDataCommand()
{
    if (m_ResultCode != 0) {
        DoRequestDone(quint16(m_ResultCode));
        return;
    }
    StoreState(smtpInternalReady);
    m_DataPhase = true;
    m_DataInFlight = true;
    m_DataSentArmed = true;
    // The message goes out in full windows; small writes must wait for each other here.
    m_Socket->setSocketOption(QAbstractSocket::LowDelayOption, 0);
    sendNextDataLine();
}

// Produces message lines one at a time (DoHeaderLine / DoGetData per line, so the
// synchronous client's deadline is refreshed per line) and queues them in the socket until
// the window of DataWindowBytes is full; the socket's bytesWritten brings us back.
void TCustomSmtpClient::sendNextDataLine()
{
    if (!m_Connected) {
        m_DataSentArmed = false;
        return;
    }
    const quint64 serial = m_SessionSerial;
    const quint64 request = m_RequestSerial;
    const bool display = DisplayDataLines();
    // A line is added while the queue is at or below the limit, so the limit leaves room
    // for the longest line (LineBufferSize bytes once a leading dot is doubled), its
    // CR LF and the closing ".\r\n" that may follow it in the same call: the socket never
    // holds more than DataWindowBytes of ours.
    const qint64 limit = DataWindowBytes - (LineBufferSize + 2 + 3);
    const qint64 queued = m_Socket->bytesToWrite();
    m_DataBatch.resize(0);
    bool finished = false;
    try {
        while (queued + m_DataBatch.size() <= limit) {
            char *text = nullptr;
            qsizetype len = 0;
            if (m_ItemIndex + 1 < m_HeaderLines.size()) {
                ++m_ItemIndex;
                char *buf = m_LineBuffer;
                const QByteArray enc = platform::TextCodec::encode(m_HeaderLines.at(m_ItemIndex));
                const qsizetype n = std::min<qsizetype>(enc.size(), LineBufferSize - 1);
                std::memcpy(buf, enc.constData(), size_t(n));
                buf[n] = '\0';
                DoHeaderLine(buf, LineBufferSize);
                buf[LineBufferSize - 1] = '\0';
                text = buf;
                len = qsizetype(std::strlen(buf)); // header lines are never dot-stuffed
            } else {
                m_ItemIndex = int(m_HeaderLines.size());
                if (!m_MoreBody) {
                    finished = true;
                    break;
                }
                if (m_BodyLineNum < INT_MAX)
                    ++m_BodyLineNum;
                // One spare byte in front lets a leading dot be doubled in place.
                char *buf = m_LineBuffer + 1;
                buf[0] = '\0';
                DoGetData(m_BodyLineNum, buf, LineBufferSize - 1, m_MoreBody);
                if (overtaken(serial, request))
                    return; // the handler ended the request; whoever ended it reported
                if (!m_MoreBody) {
                    finished = true;
                    break;
                }
                buf[LineBufferSize - 1] = '\0';
                len = qsizetype(std::strlen(buf));
                text = buf;
                if (buf[0] == '.') {
                    --text;
                    text[0] = '.';
                    ++len;
                }
            }
            if (overtaken(serial, request))
                return;
            if (display) {
                DoDisplay(QStringLiteral("> ") +
                          platform::TextCodec::decode(QByteArray::fromRawData(text, len)));
                if (overtaken(serial, request))
                    return;
            }
            m_DataBatch.append(text, len);
            m_DataBatch.append("\r\n", 2);
        }
    } catch (const std::exception &e) {
        if (overtaken(serial, request))
            return;
        // The message cannot be completed (an attachment became unreadable, a handler
        // raised): drop the connection instead of ending it with "." so that the server
        // never accepts a truncated message, and report the failure.
        if (!m_DataBatch.isEmpty())
            m_Socket->write(m_DataBatch);
        failAndDrop(QStringLiteral("500 ") + exceptionText(e));
        return;
    } catch (...) {
        if (overtaken(serial, request))
            return;
        failAndDrop(QStringLiteral("500 Unknown exception while producing the message"));
        return;
    }
    if (!m_DataBatch.isEmpty())
        m_Socket->write(m_DataBatch);
    if (m_DataBatch.capacity() > 2 * DataWindowBytes)
        m_DataBatch = QByteArray();
    if (finished) {
        m_DataSentArmed = false;
        m_DataPhase = false;
        // The closing "." often follows a full window on its own; without this it would
        // wait for the peer's delayed acknowledgement before leaving.
        m_Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        StartCommand(smtpRqData, QStringLiteral("."), {250});
    }
}

// The data-sent handler: the socket has written out (most of) the window.
void TCustomSmtpClient::onBytesWritten()
{
    if (m_DataInFlight && !m_DoneReported)
        guarded([&] { DataProgress(); });
    if (!m_DataSentArmed)
        return;
    if (m_Socket->bytesToWrite() > DataWindowBytes / 2)
        return;
    guarded([&] {
        StoreState(smtpInternalReady);
        sendNextDataLine();
    });
}

// ---------------------------------------------------------------------------------------
// Abort

void TCustomSmtpClient::Abort()
{
    ++m_RequestSerial;
    SetState(smtpAbort);
    m_DataSentArmed = false;
    m_DataPhase = false;
    if (m_LookupId != -1) {
        QHostInfo::abortHostLookup(m_LookupId);
        m_LookupId = -1;
        lookupDone(10004, {}); // the socket layer reports a cancelled lookup with 10004
    }
    m_Socket->abort();
    if (m_Connected)
        sessionClosed(0); // in case the socket did not say so itself
    if (!m_DoneReported) {
        // A connect in progress has no session to close, but its request ends here too.
        const int code = m_RequestKind == smtpRqQuit ? 0 : 10004;
        if (m_ResultCode == 0)
            m_ResultCode = code;
        DoRequestDone(quint16(code));
    }
    m_AfterReply = nullptr;
    SetState(smtpReady);
}

// ---------------------------------------------------------------------------------------
// Attachment files

void TCustomSmtpClient::OpenAttachment(TAttachmentFile &F, const QString &FileName)
{
    auto file = std::make_unique<QFile>(FileName);
    if (!file->open(QIODevice::ReadOnly))
        throw SmtpException(QStringLiteral("Cannot open file \"") + FileName +
                            QStringLiteral("\". ") + file->errorString());
    F.setDevice(std::move(file));
}

// Hands out the next base64 line (60 characters, the last one possibly shorter) and tells
// whether more follow. The device is read a chunk of 45 * 1024 bytes at a time.
void TCustomSmtpClient::ReadAttachmentLine(TAttachmentFile &F, QByteArray &Line, bool &More)
{
    QIODevice *dev = F.device();
    if (!dev)
        throw SmtpException(QStringLiteral("Attachment file is not open"));
    auto refill = [&] {
        QByteArray raw(kAttachChunk, Qt::Uninitialized);
        qint64 got = 0;
        while (got < kAttachChunk) {
            const qint64 r = dev->read(raw.data() + got, kAttachChunk - got);
            if (r < 0) {
                const QString name = [&] {
                    if (auto *f = qobject_cast<QFile *>(dev))
                        return f->fileName();
                    return QString();
                }();
                throw SmtpException(
                    QStringLiteral("Read error on attachment") +
                    (name.isEmpty() ? QString() : QStringLiteral(" \"") + name + QLatin1Char('"')) +
                    QStringLiteral(": ") + dev->errorString());
            }
            if (r == 0)
                break;
            got += r;
        }
        raw.truncate(got);
        F.pending = raw.toBase64();
        F.pendingPos = 0;
        if (got < kAttachChunk)
            F.atEnd = true;
    };
    if (F.pendingPos >= F.pending.size() && !F.atEnd)
        refill();
    const qsizetype n = std::min<qsizetype>(kAttachLineChars, F.pending.size() - F.pendingPos);
    Line.resize(n);
    if (n > 0)
        std::memcpy(Line.data(), F.pending.constData() + F.pendingPos, size_t(n));
    F.pendingPos += n;
    // Know now whether the file goes on, so a length that is a multiple of 45 ends with a
    // full line and not with an empty one.
    if (F.pendingPos >= F.pending.size() && !F.atEnd)
        refill();
    More = F.pendingPos < F.pending.size();
}

void TCustomSmtpClient::CloseAttachment(TAttachmentFile &F)
{
    F.close();
}

// ---------------------------------------------------------------------------------------
// Date header

QString TCustomSmtpClient::Rfc822DateTime(const QDateTime &localTime, int biasMinutes)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime wall(localTime.date(), localTime.time(), Qt::UTC);
    const QDateTime utc = wall.addSecs(qint64(biasMinutes) * 60);
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%s, %d %s %4d %02d:%02d:%02d GMT", days[d.dayOfWeek() % 7], d.day(),
                             months[d.month() - 1], d.year(), t.hour(), t.minute(), t.second());
}

int TCustomSmtpClient::TimeZoneBias(const QDateTime &localTime)
{
    if (!localTime.isValid())
        return 0;
    return -localTime.offsetFromUtc() / 60;
}
