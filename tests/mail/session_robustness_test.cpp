// A peer that sends nonsense: the session may fail the request but must end it, stay
// ready for the next one, and neither hang nor crash.
#include "mailtest.h"

#include "mail/smtptransaction.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

using mail::SmtpSession;

// Writes each byte as a \xNN escape, so that junk holding CR, LF or NUL still fits in one "R: "
// script row: '\r' becomes \x0d. The cast to uchar matters where char is signed, since 0xff would
// otherwise widen to a negative number and no longer be two hex digits.
QString escaped(const QByteArray &bytes)
{
    QString out;
    for (char ch : bytes)
        out += QStringLiteral("\\x%1").arg(uchar(ch), 2, 16, QLatin1Char('0'));
    return out;
}

QByteArray garbage(QRandomGenerator &rng)
{
    // Digits, blanks, hyphens and line ends are frequent here, so some of the junk comes close to
    // real reply lines. The NUL written out as \x00 belongs to the set; only the literal's own
    // terminator is left out, by the "- 1" below.
    static const char alphabet[] = "0123456789 -+\r\n\t250354221.ABC\x00\xff";
    // The upper bound is exclusive: 1 to 8999 bytes, so the junk is never empty.
    const int n = rng.bounded(1, 9000);
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += alphabet[rng.bounded(int(sizeof alphabet - 1))];
    // About half of the junk gets a line end for certain; the rest mostly stops in the middle of a
    // line.
    if (rng.bounded(2))
        out += "\r\n";
    return out;
}

TEST(SessionRobustness, GarbageRepliesEndTheRequest)
{
    // A fixed seed gives the same junk in every run, so the round number in a failure message is
    // enough to repeat it.
    QRandomGenerator rng(20240601);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const QByteArray junk = garbage(rng);
        // Of the 20 rounds only 0 and 10 get no "X:" row.
        const bool close = round % 10 != 0; // a few rounds leave the peer silent: time-out
        QStringList script{S("S: 220 fake"), S("C*"), S("R: ") + escaped(junk)};
        if (close)
            script << S("X:");
        FakeSmtpServer server(script);
        SmtpSession session;
        pointAt(session, server);
        // Keeps the silent rounds short, as nothing but the time-out may end them.
        session.setTimeout(1);
        session.setLogin(SmtpSession::AuthMechanism::CramMd5, S("u"), S("p"));
        SessionRecorder rec(session, false);
        LineSource message({".first", "second"});
        const mail::Envelope envelope{S("a@x"), {S("a@x"), S("b@x")}};
        // Only the arrival of a result is checked, not its kind, because that depends on what the
        // junk happens to look like.
        EXPECT_TRUE(rec.run([&] { return session.send(envelope, &message); }));
        EXPECT_FALSE(session.isBusy());
        EXPECT_FALSE(rec.reportedInsideCall);
        EXPECT_EQ(rec.results.size(), 1);
        // Ready again: a new request starts, and an abort ends it.
        EXPECT_TRUE(session.send(envelope, &message));
        // The second request uses the same envelope and message and need not get anywhere, as the
        // server's script is already used up.
        session.abort();
        // An aborted request is reported as well, which makes it the second result after the one
        // from run().
        EXPECT_TRUE(waitUntil([&] { return rec.results.size() == 2; }));
        EXPECT_FALSE(session.isBusy());
    }
}

TEST(SessionRobustness, RepliesDuringTheMessageTransferAreOnlyTraced)
{
    QStringList script{S("S: 220 fake"), S("C: EHLO tester"), S("S: 250 ok"),
                       S("C*"),          S("S: 250 ok"),      S("C*"),
                       S("S: 250 ok"),   S("C: DATA"),        S("S: 354 go")};
    // These replies follow the 354 without waiting for the client, so they answer no command.
    for (int i = 0; i < 200; ++i)
        script << S("S: 250 noise");
    script << S("D:") << S("S: 250 queued") << S("C: QUIT") << S("S: 221 bye");
    FakeSmtpServer server(script);
    SmtpSession session;
    pointAt(session, server);
    SessionRecorder rec(session);
    QByteArrayList body;
    // With their CRLFs the 20000 lines come to 228,890 bytes, which gives the noise time to arrive
    // while the message is still going out.
    for (int i = 0; i < 20000; ++i)
        body << QByteArray("line ") + QByteArray::number(i);
    LineSource message(body);
    const auto result = rec.run([&] {
        return session.send(mail::Envelope{S("a@x"), {S("b@x")}}, &message);
    });
    ASSERT_TRUE(result);
    // The noise and "250 queued" are both positive replies, so the result is ok whichever of them
    // is taken as the answer to the final ".".
    EXPECT_TRUE(result->ok()) << result->failure.technicalText.toStdString();
    // Each noise line either arrived during the transfer (traced only) or was taken as the
    // reply to "." — never more than one end of the request.
    EXPECT_TRUE(rec.trace.contains(S("< 250 noise")));
    // Waits for the script to run out before counting, so that a second report caused by a
    // leftover noise line would show up.
    EXPECT_TRUE(waitUntilSettled([&] { return server.scriptDone() && server.repliesSent(); }));
    EXPECT_EQ(rec.results.size(), 1);
}

TEST(SessionRobustness, PeerClosingDuringTheMessageTransferEndsTheRequest)
{
    FakeSmtpServer server({S("S: 220 fake"), S("C: EHLO tester"), S("S: 250 ok"), S("C*"),
                           S("S: 250 ok"), S("C*"), S("S: 250 ok"), S("C: DATA"), S("S: 354 go"),
                           S("C*"), S("A:")});
    SmtpSession session;
    pointAt(session, server);
    session.setTimeout(5);
    SessionRecorder rec(session, false);
    int asked = 0;
    LineSource endless;
    // Never returns nullopt, so the message has no end and the final "." cannot be reached: only
    // the lost connection can finish this request. The counter is captured by reference and has to
    // outlive the transfer.
    endless.generator = [&asked](int) -> std::optional<QByteArray> {
        ++asked;
        return QByteArray("an endless body line of some length to fill the socket quickly.....");
    };
    const auto result = rec.run([&] {
        return session.send(mail::Envelope{S("a@x"), {S("b@x")}}, &endless);
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->failure.kind, mail::FailureKind::Network);
    EXPECT_EQ(result->failure.step, mail::SmtpStep::Message);
    // The final "." never went: the server cannot have taken the mail, it may be tried again.
    EXPECT_FALSE(result->failure.mayHaveArrived());
    EXPECT_TRUE(result->failure.isTransient());
    // Shows that body lines were really fetched, so the connection was lost during the transfer
    // and not before it.
    EXPECT_GT(asked, 0);
}

// Once the final "." has gone, only the server's reply says what became of the mail: no
// reply, a lost connection or a reply that is none leave it unknown (never a failure to try
// again by itself); a refusal is a refusal.
TEST(SessionRobustness, AfterTheMessageEndOnlyTheReplyTellsTheOutcome)
{
    // Each row gives what the server does after the final "." and how the failure must be classed.
    // The two flags are never both true: an unknown outcome must not be offered for another try.
    // Network counts as transient in the test above, where the "." never went, but not here. Of
    // the two refusals, 451 is transient and 554 is not.
    const struct
    {
        const char *what;
        QStringList afterDot;
        mail::FailureKind kind;
        bool mayHaveArrived;
        bool transient;
    } cases[] = {
        {"no answer", {S("H:")}, mail::FailureKind::TimedOut, true, false},
        {"closed", {S("X:")}, mail::FailureKind::Network, true, false},
        {"reset", {S("A:")}, mail::FailureKind::Network, true, false},
        {"no reply", {S("S: queued"), S("X:")}, mail::FailureKind::BadReply, true, false},
        {"refused for now",
         {S("S: 451 4.3.0 try later"), S("C: QUIT"), S("S: 221 bye")},
         mail::FailureKind::ServerRefused,
         false,
         true},
        {"refused",
         {S("S: 554 5.7.1 spam"), S("C: QUIT"), S("S: 221 bye")},
         mail::FailureKind::ServerRefused,
         false,
         false},
    };
    // Every case shares the conversation up to the end of the message; only the rows in afterDot
    // differ.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(QStringList{S("S: 220 fake"), S("C: EHLO tester"), S("S: 250 ok"),
                                          S("C*"), S("S: 250 ok"), S("C*"), S("S: 250 ok"),
                                          S("C: DATA"), S("S: 354 go"), S("D:")} +
                              c.afterDot);
        SmtpSession session;
        pointAt(session, server);
        // The "no answer" case has to wait for this time-out in full.
        session.setTimeout(1);
        SessionRecorder rec(session, false);
        LineSource message({"line one", "line two"});
        const auto result = rec.run([&] {
            return session.send(mail::Envelope{S("a@x"), {S("b@x")}}, &message);
        });
        ASSERT_TRUE(result);
        EXPECT_EQ(result->failure.kind, c.kind);
        EXPECT_EQ(result->failure.mayHaveArrived(), c.mayHaveArrived);
        EXPECT_EQ(result->failure.isTransient(), c.transient);
        // The user must be told, in the Chinese text "may already have been delivered", when the
        // outcome is unknown, as sending again could deliver the mail twice.
        if (c.mayHaveArrived) {
            EXPECT_TRUE(result->failure.userText().contains(QStringLiteral("可能已经送达")))
                << result->failure.userText().toStdString();
        }
    }
}

TEST(SessionRobustness, ReplyFloodWithoutLineEndIsDropped)
{
    // The 20000 digits contain no line end and nothing follows them, so the client has to give up
    // by itself on the length of the unfinished line.
    FakeSmtpServer server(
        {S("S: 220 fake"), S("C: EHLO tester"), S("R: ") + QString(20000, QLatin1Char('9'))});
    SmtpSession session;
    pointAt(session, server);
    SessionRecorder rec(session, false);
    LineSource message;
    const auto result = rec.run([&] {
        return session.send(mail::Envelope{S("a@x"), {S("b@x")}}, &message);
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->failure.kind, mail::FailureKind::BadReply);
    // The received bytes are compared only once the client has gone, when no late QUIT can follow.
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
    EXPECT_EQ(server.received(), QByteArray("EHLO tester\r\n")) << "dropped without QUIT";
}

// A message line longer than the whole send window goes out in pieces, whole and in order.
TEST(SessionRobustness, LineLongerThanTheSendWindow)
{
    FakeSmtpServer server({S("S: 220 fake"), S("C: EHLO tester"), S("S: 250 ok"), S("C*"),
                           S("S: 250 ok"), S("C*"), S("S: 250 ok"), S("C: DATA"), S("S: 354 go"),
                           S("D:"), S("S: 250 queued"), S("C: QUIT"), S("S: 221 bye")});
    SmtpSession session;
    pointAt(session, server);
    SessionRecorder rec(session, false);
    // Three windows and 5 bytes more: the line cannot go out in fewer than four pieces, and its
    // length is no multiple of the window.
    QByteArray longLine(3 * mail::detail::SmtpTransaction::SendWindowBytes + 5, 'y');
    // The leading dot checks that stuffing is done once for the line and not for each piece: the
    // bytes expected below hold exactly one extra ".".
    longLine[0] = '.';
    LineSource message({"before", longLine, "after"});
    const auto result = rec.run([&] {
        return session.send(mail::Envelope{S("a@x"), {S("b@x")}}, &message);
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok()) << result->failure.technicalText.toStdString();
    EXPECT_TRUE(waitUntil([&] { return server.scriptDone(); }));
    const QByteArray all = server.received();
    EXPECT_TRUE(all.endsWith("DATA\r\nbefore\r\n." + longLine + "\r\nafter\r\n.\r\nQUIT\r\n"));
}

} // namespace
