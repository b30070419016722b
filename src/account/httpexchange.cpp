/*
 * Sends one POST over a QSslSocket and takes the answer apart as its bytes arrive. post() builds
 * the request and opens the socket; onReadyRead() moves bytes into m_buffer and parse() hands them
 * to the step that m_stage names: first the headers, then a body by length, by chunks or up to the
 * close. A whole answer, an error, the timer or a passed limit leads to end(), which drops the
 * socket and queues finished(). A non-null m_socket marks a running exchange, and m_generation
 * ties a queued report to its exchange.
 */
#include "account/httpexchange.h"

#include <QSslSocket>

#include <algorithm>

namespace account {

namespace {

// Qt's own buffer under the socket: with it full, Qt stops reading and the server's
// bytes wait in the system's socket buffer.
constexpr qint64 SocketBufferBytes = 32 * 1024;
// A chunk-size line is a few hex digits and perhaps an extension; more is no HTTP.
constexpr qsizetype ChunkLineLimitBytes = 1024;

// The end of the headers: an empty line, with CRLF or bare LF line ends.
qsizetype headEnd(const QByteArray &buffer, qsizetype *endLength)
{
    // Both forms are searched because the earlier one must win: a head with bare LF could be
    // followed by a body that holds CRLF CRLF. With neither present lf is -1, which callers read
    // as "not complete yet".
    const qsizetype crlf = buffer.indexOf("\r\n\r\n");
    const qsizetype lf = buffer.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        *endLength = 4;
        return crlf;
    }
    *endLength = 2;
    return lf;
}

} // namespace

HttpExchange::HttpExchange(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<account::HttpAnswer>();
    m_timeLimit.setSingleShot(true);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] { end(HttpAnswer::Outcome::TimedOut); });
}

HttpExchange::~HttpExchange()
{
    // Cuts the socket's signals while the members its slots use still exist; as a child it would
    // otherwise be deleted in ~QObject, after them.
    abort();
}

bool HttpExchange::post(const QUrl &url, const QByteArray &contentType, const QByteArray &body)
{
    if (m_socket)
        return false;
    const bool tls = url.scheme() == u"https";
    const QString host = url.host();
    const int port = url.port(tls ? 443 : 80);
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // url.host() gives an IPv6 address without its brackets, and the Host header needs them. The
    // port is added just where the URL names one: host ::1 with port 8080 gives [::1]:8080, while
    // a URL without a port sends the bare host, though the socket uses 443 or 80.
    QByteArray hostHeader = url.host(QUrl::FullyEncoded).toLatin1();
    if (hostHeader.contains(':'))
        hostHeader = '[' + hostHeader + ']';
    if (url.port() > 0)
        hostHeader += ':' + QByteArray::number(url.port());
    // No Accept-Encoding: an answer comes as it is, so its size is what is counted.
    m_request = "POST " + target + " HTTP/1.1\r\nHost: " + hostHeader +
                "\r\nContent-Type: " + contentType +
                "\r\nAccept: application/json\r\nUser-Agent: Vantoreshel\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // A new number makes a report still queued from an earlier exchange lapse. The parser state is
    // reset as well, since end() leaves m_stage at Done.
    ++m_generation;
    m_buffer.clear();
    m_stage = Stage::Head;
    m_bodyKind = BodyKind::None;
    m_remaining = 0;
    m_answer = {};

    m_socket = new QSslSocket(this);
    m_socket->setReadBufferSize(SocketBufferBytes);
    connect(m_socket, &QSslSocket::readyRead, this, &HttpExchange::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, &HttpExchange::onDisconnected);
    // A close by the server is reported as an error too. It must not end the exchange here,
    // because for a body without a length the close is the regular end.
    connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // disconnected() decides whether the answer was whole
        end(HttpAnswer::Outcome::NoConnection, m_socket->errorString());
    });
    // Started before the connection attempt and not restarted by arriving data. A limit of 0 or
    // less leaves the timer off.
    if (m_timeLimitMs > 0)
        m_timeLimit.start(m_timeLimitMs);
    if (tls) {
        // Writing waits for encrypted(), so the request leaves after the TLS handshake has
        // succeeded.
        connect(m_socket, &QSslSocket::encrypted, this, [this] { m_socket->write(m_request); });
        m_socket->connectToHostEncrypted(host, quint16(port));
    } else {
        connect(m_socket, &QSslSocket::connected, this, [this] { m_socket->write(m_request); });
        m_socket->connectToHost(host, quint16(port));
    }
    return true;
}

void HttpExchange::abort()
{
    // Raised even without a socket: after end() the socket is gone but its report may still be
    // queued, and this cancels it.
    ++m_generation;
    m_timeLimit.stop();
    QSslSocket *socket = m_socket;
    if (!socket)
        return;
    // The pointer is cleared and the signals are cut before the socket is aborted, so its
    // disconnected() can't come back here as a failure. deleteLater() is needed because this can
    // run inside one of the socket's own signals.
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void HttpExchange::onReadyRead()
{
    while (m_socket && m_socket->bytesAvailable() > 0) {
        // Never more at once than the socket's own buffer: what is read is taken apart
        // (and counted) before anything more is read.
        m_buffer += m_socket->read(SocketBufferBytes);
        // False means end() has run and m_socket is null, so the socket must not be touched after
        // it.
        if (!parse())
            return;
    }
}

void HttpExchange::onDisconnected()
{
    if (!m_socket)
        return;
    // Bytes can still wait in the socket when the close is reported. They are parsed first, since
    // they may complete the answer and so end the exchange, hence the second look at m_socket.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (!m_socket)
        return;
    if (m_stage == Stage::Body && m_bodyKind == BodyKind::UntilClose) {
        end(HttpAnswer::Outcome::Answered);
        return;
    }
    end(HttpAnswer::Outcome::NoConnection, m_stage == Stage::Head
                                               ? QStringLiteral("服务器没有回答就断开了连接")
                                               : QStringLiteral("回答没有传完，连接就断开了"));
}

// Takes apart what m_buffer holds; false once the exchange has ended.
bool HttpExchange::parse()
{
    // parseHead() also returns true while the headers are incomplete. m_stage then stays at Head,
    // both body branches are passed over and the next bytes are awaited.
    if (m_stage == Stage::Head && !parseHead())
        return false;
    if (m_stage == Stage::Body) {
        // With a length, bytes past it stay in m_buffer and are discarded by end(): with 10
        // remaining and 14 in the buffer, 10 are taken and the answer is complete.
        const qint64 take = m_bodyKind == BodyKind::Length
                                ? std::min<qint64>(m_remaining, m_buffer.size())
                                : m_buffer.size();
        // Checked before appending, so the stored body stays within the limit; a body of exactly
        // m_bodyLimit bytes passes.
        if (m_answer.body.size() + take > m_bodyLimit) {
            tooLarge(m_bodyLimit);
            return false;
        }
        m_answer.body += m_buffer.left(take);
        m_buffer.remove(0, take);
        if (m_bodyKind == BodyKind::Length) {
            m_remaining -= take;
            if (m_remaining == 0) {
                end(HttpAnswer::Outcome::Answered);
                return false;
            }
        }
        return true;
    }
    if (m_stage == Stage::Chunks || m_stage == Stage::Trailer)
        return takeChunks();
    return m_stage != Stage::Done;
}

bool HttpExchange::parseHead()
{
    for (;;) {
        qsizetype endLength = 0;
        const qsizetype end = headEnd(m_buffer, &endLength);
        if (end < 0) {
            if (m_buffer.size() > HeaderLimitBytes) {
                tooLarge(HeaderLimitBytes);
                return false;
            }
            return true;
        }
        // One read can bring 32 KiB, twice the header limit, so a head may be complete and still
        // too long.
        if (end > HeaderLimitBytes) {
            tooLarge(HeaderLimitBytes);
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + endLength);
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        bool numeric = false;
        const int status = statusLine.size() >= 2 ? statusLine.at(1).toInt(&numeric) : 0;
        if (!statusLine.first().startsWith("HTTP/1.") || !numeric || status < 100 || status > 999) {
            this->end(HttpAnswer::Outcome::NotHttp);
            return false;
        }
        // "100 Continue" and the like come before the answer itself.
        if (status < 200)
            continue;
        m_answer.status = status;
        qint64 length = -1;
        bool chunked = false;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed().toLower();
            if (name == "transfer-encoding") {
                chunked = value.endsWith("chunked");
            } else if (name == "content-length") {
                bool ok = false;
                const qint64 given = value.toLongLong(&ok);
                // A repeated Content-Length is accepted when the values agree; two different ones
                // would leave the end of the body ambiguous.
                if (!ok || given < 0 || (length >= 0 && length != given)) {
                    this->end(HttpAnswer::Outcome::NotHttp);
                    return false;
                }
                length = given;
            }
        }
        // These statuses carry no body by definition, so a Content-Length beside them must not be
        // waited for.
        if (status == 204 || status == 304) {
            this->end(HttpAnswer::Outcome::Answered);
            return false;
        }
        // Chunked framing takes precedence over a Content-Length, as HTTP prescribes when both are
        // present.
        if (chunked) {
            m_stage = Stage::Chunks;
            m_bodyKind = BodyKind::Chunked;
        } else if (length >= 0) {
            if (length > m_bodyLimit) {
                tooLarge(m_bodyLimit);
                return false;
            }
            if (length == 0) {
                this->end(HttpAnswer::Outcome::Answered);
                return false;
            }
            m_stage = Stage::Body;
            m_bodyKind = BodyKind::Length;
            m_remaining = length;
        } else {
            m_stage = Stage::Body;
            m_bodyKind = BodyKind::UntilClose;
        }
        return true;
    }
}

// A chunked body (RFC 9112 7.1): size lines in hex, each chunk's data and its line end,
// a last chunk of size 0 and trailer lines up to an empty one.
bool HttpExchange::takeChunks()
{
    // The input 5 CRLF hello CRLF 0 CRLF CRLF runs like this: "5" sets m_remaining to 5, the data
    // branch takes "hello", the empty line left behind it is skipped, "0" moves on to Trailer and
    // the last empty line ends the exchange. Progress is kept in m_stage, m_remaining and
    // m_buffer, so the input may break off at any byte and go on with the next call.
    for (;;) {
        if (m_stage == Stage::Chunks && m_remaining > 0) {
            const qint64 take = std::min<qint64>(m_remaining, m_buffer.size());
            m_answer.body += m_buffer.left(take);
            m_buffer.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0)
                return true;
            continue;
        }
        const qsizetype lineEnd = m_buffer.indexOf('\n');
        if (lineEnd < 0) {
            const qsizetype limit =
                m_stage == Stage::Trailer ? HeaderLimitBytes : ChunkLineLimitBytes;
            if (m_buffer.size() > limit) {
                if (m_stage == Stage::Trailer)
                    tooLarge(HeaderLimitBytes);
                else
                    end(HttpAnswer::Outcome::NotHttp);
                return false;
            }
            return true;
        }
        const QByteArray line = m_buffer.left(lineEnd).trimmed();
        m_buffer.remove(0, lineEnd + 1);
        if (m_stage == Stage::Trailer) {
            if (line.isEmpty()) {
                end(HttpAnswer::Outcome::Answered);
                return false;
            }
            continue;
        }
        if (line.isEmpty())
            continue; // the line end after a chunk's data
        const qsizetype extension = line.indexOf(';');
        const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
        bool ok = false;
        // Fifteen hex digits stay below 2^60, so neither the number nor its sum with the body size
        // can overflow a qint64. Longer digit strings leave ok false and are refused.
        const qint64 size = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : -1;
        if (!ok || size < 0) {
            end(HttpAnswer::Outcome::NotHttp);
            return false;
        }
        // The whole chunk is counted when its size line is read, so the data branch above needs no
        // check of its own.
        if (m_answer.body.size() + size > m_bodyLimit) {
            tooLarge(m_bodyLimit);
            return false;
        }
        if (size == 0)
            m_stage = Stage::Trailer;
        m_remaining = size;
    }
}

void HttpExchange::tooLarge(qint64 limit)
{
    // Set before end(), which moves m_answer into the report.
    m_answer.limitBytes = limit;
    end(HttpAnswer::Outcome::TooLarge);
}

void HttpExchange::end(HttpAnswer::Outcome outcome, const QString &errorText)
{
    // The first outcome wins: abort() below clears m_socket, so a second call returns here.
    if (!m_socket)
        return;
    // Must come before m_generation is captured, since it raises the number. A post() or abort()
    // made before the queued call runs raises it again, and the report is dropped.
    abort();
    m_stage = Stage::Done;
    m_buffer.clear();
    HttpAnswer answer = std::move(m_answer);
    m_answer = {};
    answer.outcome = outcome;
    answer.errorText = errorText;
    // A partial body is not handed out, though a status already read stays in the answer.
    if (outcome != HttpAnswer::Outcome::Answered)
        answer.body.clear();
    QMetaObject::invokeMethod(
        this,
        [this, answer, generation = m_generation] {
            if (generation == m_generation)
                Q_EMIT finished(answer);
        },
        Qt::QueuedConnection);
}

} // namespace account
