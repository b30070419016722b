/*
 * Serves one small GET per TCP connection on the loopback address and answers with a plain-text
 * page. A new socket enters m_connections with its own timer; onReadyRead() collects the request
 * until its headers are complete, checks the request line and asks the handler for the page, which
 * answer() writes. A connection leaves through drop(), be it on time-out, disconnection, oversize
 * or close(). The answered flag keeps a connection alive through close() while its page is being
 * sent.
 */
#include "account/loopbacklistener.h"

#include <QTcpSocket>
#include <QTimer>

namespace account {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

} // namespace

LoopbackListener::LoopbackListener(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackListener::onNewConnection);
}

LoopbackListener::~LoopbackListener()
{
    m_server.close();
    // The sockets are children of m_server, which is destroyed after m_connections. A
    // disconnected() sent at that point would reach drop() and a hash that no longer exists.
    for (QTcpSocket *socket : m_connections.keys())
        socket->disconnect(this);
}

bool LoopbackListener::listen()
{
    close();
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void LoopbackListener::close()
{
    m_server.close();
    // keys() returns a copy, so drop() may remove entries while the loop runs.
    for (QTcpSocket *socket : m_connections.keys()) {
        if (!m_connections.value(socket).answered)
            drop(socket);
    }
}

QList<QPair<QString, QString>> LoopbackListener::decodeQuery(const QByteArray &query)
{
    // The query is split before it is decoded, and "+" is replaced before %XX, so encoded signs
    // stay data: code=a%2Bb+c&x gives ("code", "a+b c") and ("x", "").
    QList<QPair<QString, QString>> items;
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        const auto decode = [](QByteArray part) {
            part.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
        };
        items.append({decode(pair.left(equals < 0 ? pair.size() : equals)),
                      equals < 0 ? QString() : decode(pair.mid(equals + 1))});
    }
    return items;
}

void LoopbackListener::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_connections.size() >= ConnectionLimit) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt reads no more than the request may hold; the rest waits in the system.
        socket->setReadBufferSize(RequestLimitBytes);
        Connection &connection = m_connections[socket];
        connection.timeLimit = new QTimer(socket);
        connection.timeLimit->setSingleShot(true);
        connect(connection.timeLimit, &QTimer::timeout, this, [this, socket] { drop(socket); });
        // Not stopped by answer(), so it also bounds a client that is slow to take its page.
        connection.timeLimit->start(ConnectionTimeLimitMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        // Data may have arrived before readyRead was connected, and no further signal need come
        // for it.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void LoopbackListener::onReadyRead(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end() || found->answered)
        return;
    QByteArray &request = found->request;
    // One byte past the limit is enough to recognise a request that is too long: the buffer grows
    // to 8193 bytes at most, and at that size without an end of headers the connection is dropped.
    request += socket->read(RequestLimitBytes + 1 - request.size());
    qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0)
        end = request.indexOf("\n\n");
    if (end < 0 || end > RequestLimitBytes) {
        if (request.size() > RequestLimitBytes)
            drop(socket);
        return;
    }
    const QByteArray line = request.left(request.indexOf('\n')).trimmed();
    const QList<QByteArray> words = line.split(' ');
    if (words.size() != 3 || !words.at(1).startsWith('/') || !words.at(2).startsWith("HTTP/")) {
        answer(socket, {400, QStringLiteral("Bad Request")});
        return;
    }
    if (words.at(0) != "GET") {
        answer(socket, {405, QStringLiteral("Method Not Allowed")});
        return;
    }
    const QByteArray target = words.at(1);
    const qsizetype question = target.indexOf('?');
    const QString path = QString::fromUtf8(
        QByteArray::fromPercentEncoding(target.left(question < 0 ? target.size() : question)));
    const QByteArray query = question < 0 ? QByteArray() : target.mid(question + 1);
    // Set before the handler runs, because the handler may call close(), which drops connections
    // not yet answered. The hash may change there too, so found is not used afterwards and
    // answer() looks the socket up anew.
    found->answered = true;
    const LoopbackPage page = m_handler ? m_handler(path, decodeQuery(query))
                                        : LoopbackPage{404, QStringLiteral("Not Found")};
    answer(socket, page);
}

void LoopbackListener::answer(QTcpSocket *socket, const LoopbackPage &page)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    found->answered = true;
    found->request.clear();
    const QByteArray body = page.text.toUtf8();
    socket->write("HTTP/1.1 " + QByteArray::number(page.status) + ' ' + reasonPhrase(page.status) +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) +
                  "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                  "Connection: close\r\n\r\n" +
                  body);
    // Closes once the written bytes have gone out; disconnected() then leads to drop(), which
    // frees the socket.
    socket->disconnectFromHost();
}

void LoopbackListener::drop(QTcpSocket *socket)
{
    // Removal from the hash decides who cleans up: a second call for the same socket finds nothing
    // and returns.
    if (!m_connections.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace account
