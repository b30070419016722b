// A peer that sends nonsense: the client may fail the request but must end it, stay
// ready for the next one, and neither hang nor crash.
#include "mailtest.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

QString S(const char *s)
{
    return QString::fromUtf8(s);
}

// Writes every byte as a \xNN escape, so that NULs, line ends and bytes above 0x7f fit into a text
// row of the script: CR LF becomes \x0d\x0a. The cast to uchar keeps 0xff at the two digits ff
// where char is signed.
QString escaped(const QByteArray &bytes)
{
    QString out;
    for (char ch : bytes)
        out += QStringLiteral("\\x%1").arg(uchar(ch), 2, 16, QLatin1Char('0'));
    return out;
}

// Draws 1 to 8999 bytes, as bounded() excludes its upper limit, and ends about half of the results
// with CR LF, so both finished and unfinished last lines occur.
QByteArray garbage(QRandomGenerator &rng)
{
    // The array holds a NUL before its last byte, so its length has to come from sizeof less the
    // terminator; strlen() would lose \x00 and \xff.
    static const char alphabet[] = "0123456789 -+\r\n\t250354221.ABC\x00\xff";
    const int n = rng.bounded(1, 9000);
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += alphabet[rng.bounded(int(sizeof alphabet - 1))];
    if (rng.bounded(2))
        out += "\r\n";
    return out;
}

TEST(Robustness, GarbageRepliesEndTheRequest)
{
    // The fixed seed gives the same junk on every run, so a failing round can be repeated.
    QRandomGenerator rng(20240601);
    for (int round = 0; round < 20; ++round) {
        const QByteArray junk = garbage(rng);
        const bool close = round % 10 != 0; // a few rounds leave the peer silent: time-out
        QStringList script{S("S: 220 fake"), S("C*"), S("R: ") + escaped(junk)};
        if (close)
            script << S("X:");
        FakeSmtpServer server(script);
        TestClient c;
        c.setPort(server.portText());
        c.setTimeout(1);
        c.setAuthType(smtpAuthCramMD5);
        c.setUsername(S("u"));
        c.setPassword(S("p"));
        c.setRcptName({S("a@x"), S("b@x")});
        c.OpenSync();
        c.MailSync();
        EXPECT_EQ(c.State(), smtpReady) << "round " << round;
        // Ready again: an idle abort and a new request work.
        EXPECT_TRUE(c.AbortSync() || c.ResultCode() != 0);
        EXPECT_FALSE(c.Connected());
        EXPECT_TRUE(c.QuitSync());
    }
}

TEST(Robustness, RepliesDuringTheDataPhaseAreOnlyDisplayed)
{
    QStringList script{S("S: 220 fake"), S("C: HELO tester"), S("S: 250 ok"), S("C: DATA"),
                       S("S: 354 go")};
    for (int i = 0; i < 200; ++i)
        script << S("S: 250 noise");
    script << S("D:") << S("S: 250 queued");
    FakeSmtpServer server(script);
    TestClient c;
    c.setPort(server.portText());
    c.setOwnHeaders(true);
    QStringList body;
    for (int i = 0; i < 20000; ++i)
        body << QStringLiteral("line %1").arg(i);
    c.setMailMessage(body);
    Recorder rec(c);
    EXPECT_TRUE(c.ConnectSync());
    EXPECT_TRUE(c.HeloSync());
    EXPECT_TRUE(c.DataSync()) << c.ErrorMessage().toStdString();
    // Each noise line either arrived during the data phase (displayed only) or was taken as
    // the reply to "." — never more than one request end.
    EXPECT_TRUE(rec.display.contains(S("< 250 noise")));
    // The condition is never true, so this waits out its full time and lets a surplus request end
    // arrive before the count: one each for connect, HELO and DATA.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(rec.done.size(), 3);
}

TEST(Robustness, PeerClosingDuringTheDataPhaseEndsTheRequest)
{
    FakeSmtpServer server({S("S: 220 fake"), S("C: HELO tester"), S("S: 250 ok"), S("C: DATA"),
                           S("S: 354 go"), S("C*"), S("A:")});
    TestClient c;
    c.setPort(server.portText());
    c.setTimeout(5);
    c.setOwnHeaders(true);
    int asked = 0;
    // Supplies another line at every call and never signals the end, so the request cannot finish
    // by itself and only the peer's close can end it.
    QObject::connect(&c, &TCustomSmtpClient::OnGetData, &c, [&](int, char *msgLine, int, bool &) {
        ++asked;
        qstrcpy(msgLine, "an endless body line of some length to fill the socket quickly.....");
    });
    EXPECT_TRUE(c.ConnectSync());
    EXPECT_TRUE(c.HeloSync());
    EXPECT_FALSE(c.DataSync());
    // Rules out the time-out as the way the request ended.
    EXPECT_NE(c.ErrorMessage(), S("426 Timeout"));
    EXPECT_EQ(c.ResultCode(), 10004);
    EXPECT_FALSE(c.Connected());
    EXPECT_GT(asked, 0);
}

TEST(Robustness, ReplyFloodWithoutLineEndIsDropped)
{
    // 20000 digits with no line end never form a complete reply, so the client has to give up on
    // the length: it reports 500 and drops the connection.
    FakeSmtpServer server(
        {S("S: 220 fake"), S("C: HELO tester"), S("R: ") + QString(20000, QLatin1Char('9'))});
    TestClient c;
    c.setPort(server.portText());
    EXPECT_TRUE(c.ConnectSync());
    EXPECT_FALSE(c.HeloSync());
    EXPECT_EQ(c.ResultCode(), 500);
    EXPECT_FALSE(c.Connected());
}

} // namespace
