// vantoreshel-send against servers that misbehave. Each must end in a failure (exit 1)
// within the client's time-out: no crash, no hang, and no memory that grows with what
// the peer sends. The peers live in the test process and are served by its event loop
// while the client runs as a child process, whose own peak RSS is measured.

#include "mailintsupport.h"

#include "support/hostpath.h"
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int ClientTimeoutSeconds = 2;
// Enough that a client which keeps what it is sent would stand out far above its normal
// footprint, small enough to be cheap. The allowance covers what a sanitizer build holds
// back from freed memory after a few thousand reply lines.
constexpr qint64 FloodBytes = 64 * 1024 * 1024;
constexpr long AllowedGrowthKiB = 32 * 1024;

// Writes generated chunks until FloodBytes are out, keeping little queued, then goes quiet
// with the connection left open.
void flood(QTcpSocket *socket, std::function<QByteArray(qint64 sent)> chunk)
{
    auto sent = std::make_shared<qint64>(0);
    auto pump = [socket, sent, chunk] {
        while (*sent < FloodBytes && socket->bytesToWrite() < 1024 * 1024 &&
               socket->state() == QAbstractSocket::ConnectedState) {
            const QByteArray data = chunk(*sent);
            socket->write(data);
            *sent += data.size();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
}

// A peer that answers each command line; what it answers is up to the case.
void answerLines(QTcpSocket *socket,
                 std::function<void(QTcpSocket *, const QByteArray &line)> onLine)
{
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, onLine] {
        while (socket->canReadLine())
            onLine(socket, socket->readLine());
    });
}

using Behaviour = std::function<void(QTcpSocket *)>;

class HostilePeer : public QTcpServer
{
public:
    explicit HostilePeer(Behaviour behaviour)
        : m_behaviour(std::move(behaviour))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection())
                m_behaviour(s);
        });
    }

private:
    Behaviour m_behaviour;
};

// A proper greeting, then random bytes cut into short lines, so that the garbage reaches
// the reply parser line by line rather than only as one overlong line.
QByteArray garbageLines(qint64 offset)
{
    if (offset == 0)
        return "220 garbage.test\r\n";
    QByteArray chunk = patternBytes(64 * 1024, quint32(offset / (64 * 1024)) + 1);
    for (qsizetype i = 60; i + 1 < chunk.size(); i += 61)
        chunk.replace(i, 2, "\r\n");
    return chunk;
}

struct HostileCase
{
    const char *label;
    Behaviour behaviour;
    const char *expectedText; // in stderr; empty when the reason is the client's choice
    bool withAttachment;
};

class HostilePeerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The footprint of a send that fails at once, to measure growth against.
        const ChildResult r = runSend({QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                       QStringLiteral("--port"), QString::number(unusedLocalPort()),
                                       QStringLiteral("--from"), QStringLiteral("a@x"),
                                       QStringLiteral("--to"), QStringLiteral("b@x")});
        s_baselineRssKiB = r.maxRssKiB;
    }

    static long s_baselineRssKiB;
};

long HostilePeerTest::s_baselineRssKiB = 0;

TEST_F(HostilePeerTest, EveryMisbehaviourEndsInAFailureWithinTheTimeout)
{
    if (runsUnderWine())
        GTEST_SKIP() << "Wine does not tell a process's peak working set";
    ASSERT_GT(s_baselineRssKiB, 0);
    QTemporaryDir dir;
    const QString attachment =
        TestFiles::writeIn(dir.path(), QStringLiteral("a.bin"), patternBytes(1024 * 1024, 3));

    const HostileCase cases[] = {
        {"never answers", [](QTcpSocket *) {}, "426 Timeout", false},
        {"answers one byte a second",
         [](QTcpSocket *s) {
             auto *timer = new QTimer(s);
             auto pos = std::make_shared<int>(0);
             QObject::connect(timer, &QTimer::timeout, s, [s, pos] {
                 static const QByteArray greeting = "220 slow.test ready when you are\r\n";
                 s->write(greeting.mid(*pos % greeting.size(), 1));
                 ++*pos;
             });
             timer->start(1000);
         },
         "426 Timeout", false},
        {"endless line without CR LF",
         [](QTcpSocket *s) {
             flood(s, [](qint64 sent) {
                 QByteArray chunk(64 * 1024, 'x');
                 if (sent == 0)
                     chunk.replace(0, 4, "220-");
                 return chunk;
             });
         },
         "", false},
        {"binary garbage", [](QTcpSocket *s) { flood(s, garbageLines); }, "", false},
        {"closes in the middle of DATA",
         [](QTcpSocket *s) {
             s->write("220 ok\r\n");
             auto inData = std::make_shared<qint64>(-1);
             QObject::connect(s, &QTcpSocket::readyRead, s, [s, inData] {
                 if (*inData >= 0) {
                     *inData += s->readAll().size();
                     if (*inData > 64 * 1024)
                         s->abort();
                     return;
                 }
                 while (s->canReadLine()) {
                     const QByteArray line = s->readLine().toUpper();
                     if (line.startsWith("DATA")) {
                         s->write("354 go ahead\r\n");
                         *inData = 0;
                         return;
                     }
                     s->write("250 ok\r\n");
                 }
             });
         },
         "closed", true},
        {"10,000-line greeting then refusal",
         [](QTcpSocket *s) {
             QByteArray reply;
             for (int i = 0; i < 10000; ++i)
                 reply += "220-line " + QByteArray::number(i) + " of a very long greeting\r\n";
             s->write(reply + "554 not today\r\n");
         },
         "554 not today", false},
        {"10,000-line reply that never ends",
         [](QTcpSocket *s) {
             s->write("220 ok\r\n");
             answerLines(s, [](QTcpSocket *sock, const QByteArray &) {
                 QByteArray reply;
                 for (int i = 0; i < 10000; ++i)
                     reply += "250-extension " + QByteArray::number(i) + "\r\n";
                 sock->write(reply);
             });
         },
         "426 Timeout", false},
    };

    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.label);
        HostilePeer peer(c.behaviour);
        ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
        QStringList args{QStringLiteral("--host"),    QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"),    QString::number(peer.serverPort()),
                         QStringLiteral("--from"),    QStringLiteral("a@x"),
                         QStringLiteral("--to"),      QStringLiteral("b@x"),
                         QStringLiteral("--timeout"), QString::number(ClientTimeoutSeconds)};
        if (c.withAttachment)
            args << QStringLiteral("--attach") << attachment;

        // Far beyond the time-out: only a hang gets here. A client that restarted its clock
        // on every byte of the peer that answers one byte a second would be one.
        const ChildResult r = runSend(args, {}, (ClientTimeoutSeconds + 20) * 1000);
        EXPECT_FALSE(r.killedAsHung) << r.describe().toStdString();
        EXPECT_TRUE(r.exited) << "crashed: " << r.describe().toStdString();
        EXPECT_EQ(r.exitCode, 1) << r.describe().toStdString();
        EXPECT_TRUE(r.err.contains(c.expectedText)) << r.describe().toStdString();
        EXPECT_LT(r.maxRssKiB, s_baselineRssKiB + AllowedGrowthKiB)
            << "baseline " << s_baselineRssKiB << " KiB; " << r.describe().toStdString();
    }
}

} // namespace
