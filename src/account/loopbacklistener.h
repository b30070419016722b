#pragma once

// Where the browser comes back to at the end of a sign-in (RFC 8252 7.3): a listener on
// 127.0.0.1 at a port the system picks, which takes one GET per connection and answers it
// with a short page. Any local program can reach it, so each connection is bounded: a few
// KiB of request line and headers, a few seconds, a few connections at once; anything
// beyond is cut off, and what it read is gone with it.
//
// The program's own rather than a library's: the one in Qt Network Authorization reads a
// request without limit, and a Windows build has only the Qt base modules.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;
class QTimer;

namespace account {

struct LoopbackPage
{
    int status = 200;
    QString text; // shown in the browser as plain text
};

class LoopbackListener : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 RequestLimitBytes = 8 * 1024;
    static constexpr int ConnectionTimeLimitMs = 5000;
    static constexpr int ConnectionLimit = 16;

    // The path and the decoded query items of a request, in their order; the page to send.
    // It may close the listener: the page still goes out.
    using Handler = std::function<LoopbackPage(const QString &path,
                                               const QList<QPair<QString, QString>> &query)>;

    explicit LoopbackListener(QObject *parent = nullptr);
    ~LoopbackListener() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Starts listening on 127.0.0.1 at a new port; false when that cannot be.
    bool listen();
    // Stops listening and cuts every connection but those whose page is on its way out.
    void close();
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return int(m_connections.size()); }

    // A query as a form sends it (application/x-www-form-urlencoded): "+" is a blank and
    // %XX a byte of UTF-8.
    static QList<QPair<QString, QString>> decodeQuery(const QByteArray &query);

private:
    struct Connection
    {
        QByteArray request;
        QTimer *timeLimit = nullptr;
        bool answered = false;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const LoopbackPage &page);
    void drop(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QTcpSocket *, Connection> m_connections;
    Handler m_handler;
};

} // namespace account
