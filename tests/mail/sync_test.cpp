// The synchronous client: results, time-outs, the deadline per body line, and a
// wait that blocks instead of spinning.
#include "mailtest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>

namespace {

QString S(const char *s)
{
    return QString::fromUtf8(s);
}

const QString kGreet = S("S: 220 fake ESMTP");

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

TEST(Sync, OpenMailQuit)
{
    FakeSmtpServer server({kGreet, S("C: EHLO tester"), S("S: 250 ok"),
                           S("C: AUTH PLAIN dXNlcgB1c2VyAHBhc3M="), S("S: 235 ok"),
                           S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"),
                           S("S: 250 ok"), S("C: DATA"), S("S: 354 go"), S("C: hello"), S("C: ."),
                           S("S: 250 queued"), S("C: QUIT"), S("S: 221 bye"), S("X:")});
    TestClient c;
    c.setPort(server.portText());
    c.setUsername(S("user"));
    c.setPassword(S("pass"));
    c.setAuthType(smtpAuthPlain);
    c.setFromName(S("me@x"));
    c.setRcptName({S("a@x")});
    c.setOwnHeaders(true);
    c.setMailMessage({S("hello")});
    EXPECT_TRUE(c.OpenSync());
    EXPECT_TRUE(c.Connected());
    EXPECT_TRUE(c.MailSync());
    EXPECT_TRUE(c.QuitSync());
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(server.received(), server.expectedClientBytes());
    EXPECT_TRUE(server.mismatches().isEmpty());
}

TEST(Sync, SingleRequestsOneByOne)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 250 ok"), S("C: VRFY bob"),
                           S("S: 550 no"), S("C: RSET"), S("S: 250 ok")});
    TestClient c;
    c.setPort(server.portText());
    c.setHdrTo(S("bob"));
    EXPECT_TRUE(c.ConnectSync());
    EXPECT_TRUE(c.HeloSync());
    EXPECT_FALSE(c.VrfySync());
    EXPECT_EQ(c.ResultCode(), 550);
    EXPECT_EQ(c.ErrorMessage(), S("550 no"));
    EXPECT_TRUE(c.RsetSync());
    EXPECT_TRUE(c.AbortSync()); // ResultCode is 0 after an idle abort that follows a success
    EXPECT_FALSE(c.Connected());
}

TEST(Sync, AbortSyncAfterAFailureGivesTheLastResult)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 501 no")});
    TestClient c;
    c.setPort(server.portText());
    EXPECT_TRUE(c.ConnectSync());
    EXPECT_FALSE(c.HeloSync());
    EXPECT_FALSE(c.AbortSync());
    EXPECT_EQ(c.ResultCode(), 501);
    EXPECT_EQ(c.State(), smtpReady);
}

// A server that greets but never answers EHLO: the limit covers the whole sequence.
TEST(Sync, TimeoutAbortsWith426AndDoesNotSpin)
{
    FakeSmtpServer server({kGreet, S("C: EHLO tester"), S("H:")});
    TestClient c;
    c.setPort(server.portText());
    c.setAuthType(smtpAuthLogin);
    c.setTimeout(1);
    Recorder rec(c);
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds();
    EXPECT_FALSE(c.OpenSync());
    const qint64 elapsed = clock.elapsed();
    const double cpu = cpuSeconds() - cpu0;
    EXPECT_GE(elapsed, 950);
    EXPECT_LT(elapsed, 3000);
    EXPECT_LT(cpu, 0.3) << "the wait must block, not poll";
    EXPECT_EQ(c.ErrorMessage(), S("426 Timeout"));
    EXPECT_EQ(c.ReplyCode(), 426);
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(c.State(), smtpReady);
    // The abort's own late report arrives from the event loop.
    EXPECT_TRUE(waitUntil([&] { return !rec.done.isEmpty(); }));
    EXPECT_EQ(rec.done.last().second, 426);
}

TEST(Sync, TimeoutZeroMeansNoLimit)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("W: 1300"), S("S: 250 late")});
    TestClient c;
    c.setPort(server.portText());
    c.setTimeout(0);
    EXPECT_TRUE(c.ConnectSync());
    EXPECT_TRUE(c.HeloSync());
    EXPECT_EQ(c.LastResponse(), S("250 late"));
    c.setTimeout(-1);
    EXPECT_TRUE(c.AbortSync());
}

// The time limit runs from the last body line handed out: a DATA phase longer than the
// limit in total succeeds while no single line waits that long.
TEST(Sync, DeadlineIsRefreshedPerBodyLine)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 250 ok"), S("C: DATA"),
                           S("S: 354 go"), S("D:"), S("S: 250 queued")});
    TestClient c;
    c.setPort(server.portText());
    c.setTimeout(1);
    c.setOwnHeaders(true);
    QObject::connect(&c, &TCustomSmtpClient::OnGetData, &c,
                     [](int lineNum, char *msgLine, int, bool &more) {
                         if (lineNum > 5) {
                             more = false;
                             return;
                         }
                         QThread::msleep(400);
                         qstrcpy(msgLine, "slow line");
                     });
    EXPECT_TRUE(c.ConnectSync());
    EXPECT_TRUE(c.HeloSync());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(c.DataSync()) << c.ErrorMessage().toStdString();
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_EQ(c.LastResponse(), S("250 queued"));
}

// A slow uplink: the peer takes about 20 KB/s, so the message needs several times the
// limit of one second, and lines are asked for less often than once a second, yet the
// socket writes something every few tenths. The call must not time out.
TEST(Sync, SlowUplinkDoesNotTimeOutWhileTheMessageMoves)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 250 ok"), S("C: DATA"),
                           S("S: 354 go"), S("D:"), S("S: 250 queued")});
    if (!server.setSlowLink(2048, 100))
        GTEST_SKIP() << "socket buffers cannot be set on this platform";
    TestClient c;
    c.setPort(server.portText());
    c.setTimeout(1);
    c.setOwnHeaders(true);
    QStringList body;
    const QString line(68, QLatin1Char('x'));
    for (int i = 0; i < 1000; ++i) // about 70 KB
        body << line;
    c.setMailMessage(body);
    EXPECT_TRUE(c.ConnectSync());
    EXPECT_TRUE(c.HeloSync());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(c.DataSync()) << c.ErrorMessage().toStdString();
    EXPECT_GT(clock.elapsed(), 2000) << "the link was not slow: the test shows nothing";
    EXPECT_EQ(c.LastResponse(), S("250 queued"));
    EXPECT_EQ(server.bytesReceived(), QByteArray("HELO tester\r\nDATA\r\n").size() + 1000 * 70 + 3);
}

TEST(Sync, NoReplyToTheFinalDotTimesOut)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 250 ok"), S("C: DATA"),
                           S("S: 354 go"), S("D:"), S("H:")});
    TestClient c;
    c.setPort(server.portText());
    c.setTimeout(1);
    c.setOwnHeaders(true);
    c.setMailMessage({S("a"), S("b")});
    EXPECT_TRUE(c.ConnectSync());
    EXPECT_TRUE(c.HeloSync());
    EXPECT_FALSE(c.DataSync());
    EXPECT_EQ(c.ErrorMessage(), S("426 Timeout"));
    EXPECT_FALSE(c.Connected());
}

TEST(Sync, RefusalsReturnFalseAtOnce)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 250 ok")});
    TestClient c;
    c.setPort(server.portText());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(c.QuitSync());  // not connected: true at once, no traffic
    EXPECT_FALSE(c.MailSync()); // not connected
    EXPECT_FALSE(c.HeloSync());
    EXPECT_FALSE(c.RcptToSync()); // empty list
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(c.ErrorMessage().isEmpty()); // no text recorded for a refusal

    EXPECT_TRUE(c.OpenSync());
    waitUntil([] { return false; }, 30);
    const QByteArray before = server.received();
    EXPECT_FALSE(c.OpenSync()); // already connected: false at once, nothing sent
    waitUntil([] { return false; }, 30);
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(server.received(), before);
}

TEST(Sync, AbortFromAnEventDuringTheWaitEndsIt)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("H:")});
    TestClient c;
    c.setPort(server.portText());
    c.setTimeout(10);
    QTimer::singleShot(200, &c, [&c] { c.Abort(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(c.OpenSync());
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(c.ResultCode(), 426);
    EXPECT_EQ(c.ErrorMessage(), S("426 Operation aborted."));
}

// A handler run by the wait aborts the mail and opens a new session, which succeeds: the
// mail was not sent, so the waiting call must not report success.
TEST(Sync, RequestReplacedDuringTheWaitIsNotReportedAsSuccess)
{
    FakeSmtpServer server(
        {kGreet, S("C: HELO tester"), S("S: 250 ok"), S("C: MAIL FROM:<me@x>"), S("H:")});
    TestClient c;
    c.setPort(server.portText());
    c.setTimeout(10);
    c.setFromName(S("me@x"));
    c.setRcptName({S("a@x")});
    ASSERT_TRUE(c.OpenSync());
    bool reopened = false;
    QTimer::singleShot(200, &c, [&] {
        c.AbortSync();
        reopened = c.OpenSync();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(c.MailSync());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(reopened);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_TRUE(c.Connected()); // the new session is left alone
}

// A handler run by the wait deletes the client. The wait must end at once and return
// without reading the freed object (the sanitizer build catches a read).
TEST(Sync, ClientDeletedByAHandlerDuringTheWait)
{
    for (const bool later : {false, true}) {
        FakeSmtpServer server({kGreet, S("C: HELO tester"), S("H:")});
        auto *c = new TestClient;
        const QPointer<TestClient> alive(c);
        c->setPort(server.portText());
        c->setTimeout(3);
        QTimer::singleShot(200, qApp, [c, later] {
            if (later)
                c->deleteLater();
            else
                delete c;
        });
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(c->OpenSync()) << (later ? "deleteLater" : "delete");
        EXPECT_LT(clock.elapsed(), 2000) << (later ? "deleteLater" : "delete");
        EXPECT_TRUE(alive.isNull()) << (later ? "deleteLater" : "delete");
        if (alive)
            delete alive.data();
    }
}

TEST(Sync, NestedCallFromAnEventIsRefusedAndTheOuterWaitGoesOn)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("W: 300"), S("S: 250 ok")});
    TestClient c;
    c.setPort(server.portText());
    EXPECT_TRUE(c.ConnectSync());
    bool nested = true;
    QTimer::singleShot(100, &c, [&] { nested = c.RsetSync(); });
    EXPECT_TRUE(c.HeloSync());
    EXPECT_FALSE(nested);
}

TEST(Sync, MultiThreadedPumpBehavesTheSame)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 250 ok")});
    TestClient c;
    c.setMultiThreaded(true);
    c.setPort(server.portText());
    EXPECT_TRUE(c.ConnectSync());
    EXPECT_TRUE(c.HeloSync());
}

// The application quitting while a call waits: the wait ends as on time-out. Run in a
// child process, since the quit request stays with the application. (quit() does nothing
// without a running QCoreApplication::exec; exit() is what it comes to inside one.)
TEST(SyncDeathTest, ApplicationQuitEndsTheWait)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeSmtpServer server({kGreet, S("C: HELO tester"), S("H:")});
            TestClient c;
            c.setPort(server.portText());
            c.setTimeout(20);
            QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); });
            QElapsedTimer clock;
            clock.start();
            const bool ok = c.OpenSync();
            const bool fine = !ok && clock.elapsed() < 5000 &&
                              c.ErrorMessage() == S("426 Timeout") && c.State() == smtpReady &&
                              !c.Connected();
            std::exit(fine ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
