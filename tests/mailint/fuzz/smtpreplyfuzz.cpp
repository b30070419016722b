// libFuzzer target: whatever a server may send, fed to the SMTP session through a real
// socket on 127.0.0.1, so the reply splitter, the code parser and every state that reacts
// to a reply see it exactly as they would from a network peer.
//
// Input: one control byte, then the bytes the server sends. The control byte picks the
// login mechanism (low two bits), the size of the pieces the bytes are written in (the
// next three), so replies split across receives and many replies in one receive both
// occur, and STARTTLS (the next). After the last piece the server closes the connection,
// which ends every request.

#include "mail/blockingcall.h"
#include "mail/messagebuilder.h"
#include "mail/smtpsession.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstddef>
#include <cstdint>

namespace {

QTcpServer *g_server = nullptr;

// Writes one piece per pass of the event loop so the client gets to read in between.
void feed(QTcpSocket *socket, QByteArray bytes, qsizetype piece)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (bytes.isEmpty()) {
        socket->disconnectFromHost();
        return;
    }
    socket->write(bytes.left(piece));
    socket->flush();
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(0, socket, [guard, rest = bytes.mid(piece), piece] {
        if (guard)
            feed(guard, rest, piece);
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    g_server = new QTcpServer;
    if (!g_server->listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on 127.0.0.1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const QByteArray reply(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    static const qsizetype pieces[] = {1, 2, 3, 7, 64, 512, 4096, 1 << 20};
    const qsizetype piece = pieces[(control >> 2) & 7];

    QObject scope;
    QObject::connect(g_server, &QTcpServer::newConnection, &scope, [&] {
        while (QTcpSocket *s = g_server->nextPendingConnection()) {
            s->setParent(&scope);
            // What the client says is of no interest; keep it from piling up.
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
            feed(s, reply, piece);
        }
    });

    mail::SmtpSession session;
    session.setHost(QStringLiteral("127.0.0.1"));
    session.setPort(g_server->serverPort());
    session.setHeloName(QStringLiteral("fuzz.test"));
    session.setTimeout(2);
    session.setLogin(mail::SmtpSession::AuthMechanism(control & 3), QStringLiteral("user"),
                     QStringLiteral("password"));
    // STARTTLS brings its own replies to take and a handshake with whatever follows.
    if (control & 0x20)
        session.setSecurity(mail::SmtpSession::Security::StartTls);
    mail::Message message;
    message.from = QStringLiteral("a@fuzz.test");
    message.bodyLines = {QStringLiteral(".first"), QStringLiteral("second")};
    mail::MessageBuilder builder(message);
    const mail::Envelope envelope{QStringLiteral("a@fuzz.test"),
                                  {QStringLiteral("b@fuzz.test"), QStringLiteral("c@fuzz.test")}};
    // The one send request: every step from the greeting to QUIT sees the input.
    mail::runBlocking(&session, &mail::SmtpSession::finished,
                      [&] { return session.send(envelope, &builder); });
    session.abort();
    // Let the server side see the close before the next input.
    QCoreApplication::processEvents();
    return 0;
}
