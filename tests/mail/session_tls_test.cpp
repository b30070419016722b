// The session's side of STARTTLS against peers in this process: what arrives after the
// go-ahead was sent in clear and must not be believed, and a handshake that never
// completes ends the open without a word of the login.
#include "mailtest.h"

#include "support/hostpath.h"
#include "support/realsmtpserver.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using mail::SmtpSession;

TEST(SessionStartTls, NothingSentInClearAfterTheGoAheadIsBelievedOrAnswered)
{
    const struct
    {
        const char *label;
        QString afterGoAhead; // the peer's row once the handshake should begin
        mail::FailureKind kind;
        QString lastReply;
    } cases[] = {
        {"peer stays silent", S("H:"), mail::FailureKind::TimedOut, S("")},
        {"peer hangs up", S("X:"), mail::FailureKind::Tls,
         S("500 The server closed the connection during the TLS handshake")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The injected lines would let a careless client log in, in clear, with PLAIN.
        FakeSmtpServer server({S("S: 220 fake"), S("C: EHLO tester"), S("S: 250-fake"),
                               S("S: 250 STARTTLS"), S("C: STARTTLS"),
                               S("R: 220 go ahead\\r\\n250-fake\\r\\n250 AUTH PLAIN\\r\\n"),
                               c.afterGoAhead});
        SmtpSession session;
        pointAt(session, server);
        session.setSecurity(SmtpSession::Security::StartTls);
        session.setLogin(SmtpSession::AuthMechanism::Plain, S("user"), S("pass"));
        session.setTimeout(2);
        SessionRecorder rec(session);
        LineSource message;

        const auto result = rec.run(
            [&] {
                return session.send({S("me@x"), {S("you@x")}}, &message);
            },
            10000);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->failure.kind, c.kind);
        // Whatever ends the handshake, the failure is told as one of it.
        EXPECT_EQ(result->failure.step, mail::SmtpStep::Tls);
        if (c.kind == mail::FailureKind::TimedOut) {
            EXPECT_EQ(result->failure.technicalText, S("426 Timeout"));
        } else {
            EXPECT_EQ(result->lastReply, c.lastReply);
        }
        EXPECT_FALSE(session.isAuthenticated());
        EXPECT_EQ(rec.trace.filter(S("250 AUTH PLAIN")), QStringList());

        const QByteArray received = server.received();
        const QByteArray clear = "EHLO tester\r\nSTARTTLS\r\n";
        ASSERT_TRUE(received.startsWith(clear)) << received.toStdString();
        // After STARTTLS only the start of a TLS handshake (a record of type 22), if the
        // peer was still there to take it.
        const QByteArray afterwards = received.mid(clear.size());
        if (!afterwards.isEmpty()) {
            EXPECT_EQ(afterwards.at(0), '\x16');
        }
        EXPECT_FALSE(afterwards.contains("AUTH"));
        EXPECT_FALSE(afterwards.contains("EHLO"));
        EXPECT_FALSE(afterwards.contains(QByteArray("\0user\0pass", 10).toBase64()));
    }
}

// A STARTTLS server that offers 8BITMIME and SIZE only before TLS, slips two reply lines
// in behind its go-ahead, in the same packet, then encrypts for real. A client that kept
// the lines would read them as the answer to its next EHLO; one that kept the offers
// would declare them at MAIL FROM.
class InjectingStartTlsPeer : public QTcpServer
{
public:
    InjectingStartTlsPeer(QSslCertificate certificate, QSslKey key)
        : m_certificate(std::move(certificate))
        , m_key(std::move(key))
    {
        listen(QHostAddress::LocalHost, 0);
    }

    QByteArrayList linesInTls;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine())
                answer(socket, socket->readLine().trimmed());
        });
        socket->write("220 fake\r\n");
    }

private:
    void answer(QSslSocket *socket, const QByteArray &line)
    {
        if (!socket->isEncrypted()) {
            if (line.startsWith("EHLO")) {
                socket->write("250-fake\r\n250-8BITMIME\r\n250-SIZE 100\r\n250 STARTTLS\r\n");
            } else if (line == "STARTTLS") {
                socket->write("220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n");
                socket->startServerEncryption();
            }
            return;
        }
        linesInTls.append(line);
        if (m_inData) {
            if (line == ".") {
                m_inData = false;
                socket->write("250 queued\r\n");
            }
        } else if (line.startsWith("EHLO")) {
            socket->write("250-fake\r\n250 AUTH LOGIN\r\n");
        } else if (line == "AUTH LOGIN") {
            socket->write("334 VXNlcm5hbWU6\r\n");
        } else if (line == "dXNlcg==") {
            socket->write("334 UGFzc3dvcmQ6\r\n");
        } else if (line == "cGFzcw==") {
            socket->write("235 ok\r\n");
        } else if (line == "DATA") {
            m_inData = true;
            socket->write("354 go ahead\r\n");
        } else {
            socket->write("250 ok\r\n");
        }
    }

    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_inData = false;
};

TEST(SessionStartTls, WhatCameBeforeTlsIsForgottenOnceItBegins)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineTlsGap;
    ASSERT_TRUE(QSslSocket::supportsSsl());
    QTemporaryDir dir;
    TestCertificates certificates;
    ASSERT_EQ(certificates.make(dir.path()), QString());
    QFile keyFile(certificates.server.key);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    InjectingStartTlsPeer peer(QSslCertificate::fromPath(certificates.server.cert).value(0),
                               QSslKey(keyFile.readAll(), QSsl::Ec));
    ASSERT_TRUE(peer.isListening());

    SmtpSession session;
    session.setHost(S("127.0.0.1"));
    session.setPort(peer.serverPort());
    session.setHeloName(S("tester"));
    session.setSecurity(SmtpSession::Security::StartTls);
    session.setExtraCaCertificates(QSslCertificate::fromPath(certificates.caFile));
    session.setLogin(SmtpSession::AuthMechanism::Login, S("user"), S("pass"));
    SessionRecorder rec(session);

    // 8-bit text that goes out as it is wherever the server takes it.
    struct EightBitSource : LineSource
    {
        using LineSource::LineSource;
        Form prepare(bool eightBitMimeOffered) override { return {eightBitMimeOffered, 42}; }
    } message({"Subject: hi", "", "body"});
    const auto sent = rec.run(
        [&] {
            return session.send({S("me@x"), {S("you@x")}}, &message);
        },
        10000);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->ok()) << sent->lastReply.toStdString();
    EXPECT_TRUE(session.isAuthenticated());
    EXPECT_EQ(rec.trace.filter(S("injected")), QStringList());
    EXPECT_EQ(peer.linesInTls, (QByteArrayList{"EHLO tester", "AUTH LOGIN", "dXNlcg==", "cGFzcw==",
                                               "MAIL FROM:<me@x>", "RCPT TO:<you@x>", "DATA",
                                               "Subject: hi", "", "body", ".", "QUIT"}));
}

// One session serves many sends, as the program's does: each connection gets the socket
// its security needs, also after the last one was encrypted.
TEST(SessionTls, OneSessionSendsInTurnOverEachKindOfConnection)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineTlsGap;
    ASSERT_TRUE(QSslSocket::supportsSsl());
    QTemporaryDir dir;
    TestCertificates certificates;
    ASSERT_EQ(certificates.make(dir.path()), QString());
    RealSmtpServer plain;
    RealSmtpServer startTls;
    RealSmtpServer implicitTls;
    ASSERT_EQ(plain.start(), QString());
    ASSERT_EQ(startTls.start({RealSmtpServer::Tls::StartTls, certificates.server}), QString());
    ASSERT_EQ(implicitTls.start({RealSmtpServer::Tls::Implicit, certificates.server}), QString());

    using Security = SmtpSession::Security;
    const struct
    {
        Security security;
        RealSmtpServer *server;
    } turns[] = {
        {Security::Tls, &implicitTls},   {Security::Tls, &implicitTls},
        {Security::StartTls, &startTls}, {Security::None, &plain},
        {Security::Tls, &implicitTls},
    };
    SmtpSession session;
    session.setHost(S("127.0.0.1"));
    session.setExtraCaCertificates(QSslCertificate::fromPath(certificates.caFile));
    session.setLogin(SmtpSession::AuthMechanism::Login, QString::fromUtf8(RealSmtpServer::User),
                     QString::fromUtf8(RealSmtpServer::Password));
    SessionRecorder rec(session, false);
    LineSource message({"Subject: turn", "", "body"});
    int turn = 0;
    for (const auto &t : turns) {
        SCOPED_TRACE(++turn);
        const int before = t.server->storedCount();
        session.setSecurity(t.security);
        session.setPort(t.server->port());
        const auto sent = rec.run(
            [&] {
                return session.send({S("me@mailint.test"), {S("you@mailint.test")}}, &message);
            },
            20000);
        ASSERT_TRUE(sent);
        EXPECT_TRUE(sent->ok()) << sent->lastReply.toStdString();
        EXPECT_FALSE(t.server->waitForMessage(before + 1).isEmpty());
    }
}

} // namespace
