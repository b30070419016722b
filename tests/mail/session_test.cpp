// Session behaviours that need more than a scripted conversation: connection failures,
// refused calls, abort, time-outs, masking, the trace, and results that never come inside
// the call that started the request.
#include "mailtest.h"

#include "mail/smtpreply.h"
#include "mail/smtptransaction.h"
#include "mail/smtptransport.h"

#include "support/hostpath.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>

namespace {

using mail::SmtpSession;
using Auth = SmtpSession::AuthMechanism;

// In the scripts "S:" is a line the server sends and "C:" one the client has to send at that
// point, while "C*" takes whatever line comes. "W:" waits some milliseconds, "D:" takes in the
// message through its final ".", "H:" keeps silent with the connection open, and "X:" hangs up.
// Every script starts with this greeting, as in SMTP the server speaks first.
const QString Greet = S("S: 220 fake ESMTP");

// Processor time is counted for the whole process, so a single value says little; the caller takes
// the difference of two.
double cpuSeconds()
{
    // The cast comes before the division: with an integer clock_t the quotient would be cut to
    // whole seconds, and 0.9 seconds of spinning would read as 0.
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// The orderly end of every attempt whose connection is still up.
const QStringList Quit{S("C: QUIT"), S("S: 221 bye")};

// A server script for one mail through EHLO, up to DATA, then the given rows.
QStringList openAndMail(const QStringList &afterDataCommand)
{
    // Stops at DATA because the callers differ in what follows: a reply and a transfer, silence,
    // or a gate. Rows for QUIT are the caller's to add where the connection is to end in order.
    return QStringList{
               Greet,          S("C: EHLO tester"),   S("S: 250 ok"), S("C: MAIL FROM:<me@x>"),
               S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 ok"), S("C: DATA")} +
           afterDataCommand;
}

// The rest of a mail that goes through once EHLO was answered, and QUIT.
QStringList mailAfterEhlo()
{
    // "C: ." right after the 354 row fits a message without lines, as a LineSource made without
    // arguments gives. Tests that send body lines use "D:" instead.
    return QStringList{S("C: MAIL FROM:<me@x>"),
                       S("S: 250 ok"),
                       S("C: RCPT TO:<a@x>"),
                       S("S: 250 ok"),
                       S("C: DATA"),
                       S("S: 354 go"),
                       S("C: ."),
                       S("S: 250 queued")} +
           Quit;
}

// What the client says of that mail: the lines mailAfterEhlo() waits for, as traced.
const QStringList SentAfterEhlo{S("> MAIL FROM:<me@x>"), S("> RCPT TO:<a@x>"), S("> DATA"),
                                S("> ."), S("> QUIT")};

// The addresses have to agree with the MAIL FROM and RCPT TO rows of the scripts, which are
// compared as text.
const mail::Envelope OneRecipient{S("me@x"), {S("a@x")}};

// Runs without a server. The session words the failure itself in the form of a reply, with a
// leading 500, so both lastReply and technicalText carry it.
TEST(Session, ConnectionRefused)
{
    SmtpSession session;
    session.setHost(S("127.0.0.1"));
    // Nothing listens on this port, so the connection is refused and does not run into a time
    // limit.
    session.setPort(unusedLocalPort());
    SessionRecorder rec(session);
    LineSource message;
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->failure.kind, mail::FailureKind::Network);
    EXPECT_EQ(result->failure.network, mail::NetworkProblem::Refused);
    EXPECT_EQ(result->failure.step, mail::SmtpStep::Connect);
    EXPECT_TRUE(result->failure.isTransient());
    EXPECT_EQ(result->lastReply, S("500 Connection refused (Winsock error #10061)"));
    EXPECT_EQ(result->failure.technicalText, S("500 Connection refused (Winsock error #10061)"));
    EXPECT_FALSE(session.isBusy());
    // The condition holds from the start, so this only gives a second, unwanted result time to
    // arrive before the count is checked.
    EXPECT_TRUE(waitUntilSettled([] { return true; }));
    EXPECT_EQ(rec.results.size(), 1);
}

// Calls send() directly, not through the recorder's run(), so that the state between the call and
// the result can be looked at.
TEST(Session, HostNameIsLookedUp)
{
    FakeSmtpServer server(QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok")} +
                          mailAfterEhlo());
    SmtpSession session;
    pointAt(session, server);
    // Set after pointAt(), so that this name stands as the host while the server's port is kept.
    session.setHost(S("localhost"));
    SessionRecorder rec(session);
    LineSource message;
    ASSERT_TRUE(session.send(OneRecipient, &message));
    EXPECT_TRUE(session.isBusy()); // a name completes later, not inside
    EXPECT_TRUE(rec.results.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !rec.results.isEmpty(); }));
    // localhost may resolve to ::1 first; the session prefers IPv4, where the server listens.
    EXPECT_TRUE(rec.results.last().ok()) << rec.results.last().failure.technicalText.toStdString();
}

// A request that fails before anything is sent still reports from the event loop, and
// leaves the session ready for the next one.
TEST(Session, EmptyHostFailsLaterAndLeavesTheSessionReady)
{
    // Serves the second request only; the first one fails before it connects, so one script is
    // enough.
    FakeSmtpServer server(QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok")} +
                          mailAfterEhlo());
    SmtpSession session;
    pointAt(session, server);
    // A host of blanks counts as an invalid name. That is a Local failure, not a Network one,
    // although its text speaks of a DNS lookup.
    session.setHost(S("  "));
    SessionRecorder rec(session);
    LineSource message;
    ASSERT_TRUE(session.send(OneRecipient, &message));
    EXPECT_TRUE(rec.results.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !rec.results.isEmpty(); }));
    EXPECT_EQ(rec.results.last().failure.kind, mail::FailureKind::Local);
    EXPECT_EQ(rec.results.last().failure.technicalText, S("500 DNS lookup: invalid host name."));
    EXPECT_FALSE(session.isBusy());

    session.setHost(S("127.0.0.1"));
    // The same session and message are used again; only the host was put right in between, so
    // success shows that the failed request left nothing behind.
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(rec.results.size(), 2);
}

// Calls that cannot start return false, send nothing and report nothing; the running
// request goes on undisturbed.
TEST(Session, RefusedCallsSendAndReportNothing)
{
    // The 300 ms before the reply to MAIL FROM keep the request under way for a while after the
    // refused call. It then ends with 550 at RCPT TO, a code by which its result can be
    // recognised.
    FakeSmtpServer server({Greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: MAIL FROM:<me@x>"),
                           S("W: 300"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 550 no"),
                           S("C: QUIT"), S("S: 221 bye")});
    SmtpSession session;
    pointAt(session, server);
    SessionRecorder rec(session);
    LineSource message;

    EXPECT_FALSE(session.send(mail::Envelope{S("me@x"), {}}, &message)); // no recipient
    EXPECT_FALSE(session.send(OneRecipient, nullptr));
    // A wrong report would come from the event loop, so the loop has to run before the empty list
    // proves anything.
    EXPECT_TRUE(waitUntilSettled([] { return true; }));
    EXPECT_TRUE(rec.results.isEmpty());
    EXPECT_EQ(server.connections(), 0);

    ASSERT_TRUE(session.send(OneRecipient, &message));
    EXPECT_FALSE(session.send(OneRecipient, &message)); // busy
    ASSERT_TRUE(waitUntil([&] { return !rec.results.isEmpty(); }));
    // Waits for the connection to close, so that QUIT is in the received bytes when they are
    // compared with the script below.
    EXPECT_TRUE(waitUntilSettled([&] { return server.clientClosed(); }));
    EXPECT_EQ(rec.results.size(), 1);
    EXPECT_EQ(rec.results.last().failure.reply.code, 550);
    EXPECT_FALSE(rec.reportedInsideCall);
    // One connection for three refused calls and one accepted: a refused call does not even
    // connect.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.received(), server.expectedClientBytes());
}

TEST(Session, AbortDuringARequestReports426)
{
    // After EHLO the server says nothing more, so the request stays open until abort() ends it.
    FakeSmtpServer server({Greet, S("C: EHLO tester"), S("H:")});
    SmtpSession session;
    pointAt(session, server);
    SessionRecorder rec(session);
    LineSource message;
    ASSERT_TRUE(session.send(OneRecipient, &message));
    // EHLO must have gone out before the abort. Otherwise the connection could be dropped while
    // still being set up, and the comparison of the received bytes at the end would fail.
    ASSERT_TRUE(waitUntil([&] { return server.received().size() > 0; }));
    session.abort();
    EXPECT_TRUE(rec.results.isEmpty()); // reported from the event loop
    ASSERT_TRUE(waitUntil([&] { return !rec.results.isEmpty(); }));
    EXPECT_EQ(rec.results.last().failure.kind, mail::FailureKind::Cancelled);
    EXPECT_EQ(rec.results.last().failure.technicalText, S("426 Operation aborted."));
    EXPECT_FALSE(session.isBusy());
    EXPECT_TRUE(waitUntilSettled([&] { return server.clientClosed(); }));
    EXPECT_EQ(rec.results.size(), 1);
    EXPECT_EQ(server.received(), QByteArray("EHLO tester\r\n")) << "dropped without QUIT";
}

// Needs no server: abort() follows send() before the event loop runs again, so the lookup of the
// name cannot have reported yet.
TEST(Session, AbortDuringNameLookup)
{
    SmtpSession session;
    session.setHost(S("localhost"));
    SessionRecorder rec(session);
    LineSource message;
    ASSERT_TRUE(session.send(OneRecipient, &message));
    session.abort();
    ASSERT_TRUE(waitUntil([&] { return !rec.results.isEmpty(); }));
    EXPECT_EQ(rec.results.last().failure.kind, mail::FailureKind::Cancelled);
    EXPECT_EQ(rec.results.last().failure.technicalText, S("426 Operation aborted."));
    // The two texts differ here: the failure tells of the abort with 426, while lastReply holds
    // the words for the interrupted lookup.
    EXPECT_EQ(rec.results.last().lastReply,
              S("500 Interrupted system call (Winsock error #10004)"));
    EXPECT_TRUE(waitUntilSettled([] { return true; }));
    EXPECT_EQ(rec.results.size(), 1);
    EXPECT_FALSE(session.isBusy());
}

TEST(Session, AbortWhileIdleReportsNothing)
{
    FakeSmtpServer server(QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok")} +
                          mailAfterEhlo());
    SmtpSession session;
    pointAt(session, server);
    SessionRecorder rec(session);
    LineSource message;
    // The mail is finished before abort() is called, so there is no request left that the abort
    // could report on.
    ASSERT_TRUE(rec.run([&] { return session.send(OneRecipient, &message); }));
    session.abort();
    EXPECT_FALSE(session.isBusy());
    EXPECT_TRUE(waitUntilSettled([&] { return server.clientClosed(); }));
    EXPECT_EQ(rec.results.size(), 1); // only the mail
}

// A receiver of trace() that aborts on seeing a reply line: the reply must not then be
// taken for the request's outcome.
TEST(Session, AbortFromTheTraceOfAReplyWins)
{
    // The first line arrives before any command was sent, the second answers EHLO. The abort must
    // win in both places, whether or not a command is waiting for its reply.
    for (const char *seen : {"< 220 fake ESMTP", "< 250 hello"}) {
        SCOPED_TRACE(seen);
        FakeSmtpServer server(QStringList{Greet, S("C: EHLO tester"), S("S: 250 hello")} +
                              mailAfterEhlo());
        SmtpSession session;
        pointAt(session, server);
        SessionRecorder rec(session);
        LineSource message;
        bool armed = true; // the next request runs undisturbed
        // Sender and receiver live in the same thread, so the lambda runs inside the emit and
        // abort() is called while the session is still handling that very line.
        QObject::connect(&session, &SmtpSession::trace, &session,
                         [&session, &armed, seen](const QString &l) {
                             if (armed && l == S(seen)) {
                                 // Cleared before abort(), so that neither a trace line sent
                                 // during the abort nor the same reply in the next request aborts
                                 // again.
                                 armed = false;
                                 session.abort();
                             }
                         });
        const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
        ASSERT_TRUE(result);
        EXPECT_TRUE(waitUntilSettled([&] { return server.clientClosed(); }));
        EXPECT_EQ(rec.results.size(), 1);
        EXPECT_EQ(result->failure.kind, mail::FailureKind::Cancelled);
        EXPECT_EQ(result->failure.technicalText, S("426 Operation aborted."));
        EXPECT_FALSE(session.isBusy());
        // Has to be checked before the next request, which does end with QUIT.
        EXPECT_FALSE(server.received().contains("QUIT"));
        // The abort dropped the connection, so this request connects anew and goes through the
        // conversation from the greeting on.
        const auto next = rec.run([&] { return session.send(OneRecipient, &message); });
        ASSERT_TRUE(next) << "ready for the next request";
        EXPECT_TRUE(next->ok()) << next->failure.technicalText.toStdString();
    }
}

// A receiver of trace() deletes the session while a reply is being handled (the
// sanitizer build catches a read of the freed object).
TEST(Session, DeletedByATraceReceiver)
{
    // The two 250 lines follow each other without a command between them, so a further line can
    // already be waiting when the session is deleted at the first.
    FakeSmtpServer server({Greet, S("C: EHLO tester"), S("S: 250 ok"), S("S: 250 more")});
    LineSource message;
    auto *session = new SmtpSession;
    // Becomes null when the session is destroyed, which is what the wait below looks for; the
    // plain pointer would keep its old value.
    const QPointer<SmtpSession> alive(session);
    pointAt(*session, server);
    // There is no SessionRecorder in this test, so the trace is switched on by hand.
    session->setTraceEnabled(true);
    // The receiver is qApp, an object that outlives the session. Both belong to the same thread,
    // so the delete happens inside the emit, with the session's own code still to return to.
    QObject::connect(session, &SmtpSession::trace, qApp, [session](const QString &line) {
        if (line == S("< 250 ok"))
            delete session;
    });
    ASSERT_TRUE(session->send(OneRecipient, &message));
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }));
    // Does nothing after a successful wait, as deleting null is allowed; it frees the session if
    // the wait ran out.
    delete alive.data();
}

// Runs each mechanism twice over: the trace must show masked lines, and the script, which holds
// the unmasked ones, must still match what the server got.
TEST(Session, CredentialsAreMaskedInTheTrace)
{
    struct Case
    {
        Auth mechanism;
        QStringList script;
        // Only the secret part is masked: AUTH PLAIN keeps its command words, while the answers of
        // LOGIN and CRAM-MD5 are masked as whole lines. The mask has eight asterisks in each case,
        // though the PLAIN argument and the CRAM-MD5 answer are longer, so it does not tell their
        // length.
        QStringList sent;
    };
    // The CRAM-MD5 answer is computed from the challenge and the password. A fixed challenge
    // therefore gives a fixed answer, which the script can hold as plain text.
    const QList<Case> cases = {
        {Auth::Plain,
         {Greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH PLAIN dXNlcgB1c2VyAHBhc3M="),
          S("S: 235 ok")},
         {S("> EHLO tester"), S("> AUTH PLAIN ********")}},
        {Auth::Login,
         {Greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH LOGIN"), S("S: 334 VXNlcm5hbWU6"),
          S("C: dXNlcg=="), S("S: 334 UGFzc3dvcmQ6"), S("C: cGFzcw=="), S("S: 235 ok")},
         {S("> EHLO tester"), S("> AUTH LOGIN"), S("> ********"), S("> ********")}},
        {Auth::CramMd5,
         {Greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH CRAM-MD5"),
          S("S: 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"),
          S("C: dXNlciAyMjRmOGFmMWJmOWJjZjI2ZjRlZjAzMjllMDYxNDA1Yw=="), S("S: 235 ok")},
         {S("> EHLO tester"), S("> AUTH CRAM-MD5"), S("> ********")}},
    };
    for (const Case &c : cases) {
        FakeSmtpServer server(c.script + mailAfterEhlo());
        SmtpSession session;
        pointAt(session, server);
        session.setLogin(c.mechanism, S("user"), S("pass"));
        SessionRecorder rec(session);
        LineSource message;
        const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok());
        EXPECT_TRUE(session.isAuthenticated());
        // Compares the client's lines from the first to the last, so a credential line that was
        // left out of the trace would fail as surely as one left unmasked.
        EXPECT_EQ(rec.sent(), c.sent + SentAfterEhlo);
        const QString all = rec.trace.join(QLatin1Char('\n'));
        // Looks through the replies too, not just the client's lines. The fragments are taken from
        // the rows the scripts expect, without the trailing "=" signs.
        EXPECT_FALSE(all.contains(S("dXNlcg"))) << all.toStdString();
        EXPECT_FALSE(all.contains(S("cGFzcw"))) << all.toStdString();
        // The real credentials went out on the wire.
        ASSERT_TRUE(waitUntil([&] { return server.scriptDone(); }));
        EXPECT_TRUE(server.mismatches().isEmpty())
            << server.mismatches().join(QLatin1Char('\n')).toStdString();
    }
}

// A reply of several lines is traced line by line, and the next command comes only after its last
// one: "250-a" goes on, "250 b" ends the reply and lets MAIL FROM out.
TEST(Session, TraceOrderForCommandAndReply)
{
    FakeSmtpServer server(QStringList{Greet, S("C: EHLO tester"), S("S: 250-a"), S("S: 250 b")} +
                          mailAfterEhlo());
    SmtpSession session;
    pointAt(session, server);
    SessionRecorder rec(session);
    LineSource message;
    ASSERT_TRUE(rec.run([&] { return session.send(OneRecipient, &message); }));
    EXPECT_EQ(rec.trace,
              (QStringList{S("< 220 fake ESMTP"), S("> EHLO tester"), S("< 250-a"), S("< 250 b"),
                           S("> MAIL FROM:<me@x>"), S("< 250 ok"), S("> RCPT TO:<a@x>"),
                           S("< 250 ok"), S("> DATA"), S("< 354 go"), S("> ."), S("< 250 queued"),
                           S("> QUIT"), S("< 221 bye")}));
}

TEST(Session, ReplyCodes)
{
    // Only the number counts, not how it is written: blanks or a plus sign before 250 are
    // accepted. "-250 x" is read as a negative number, so it is not 250, and neither is 251.
    struct Case
    {
        const char *line;
        bool ok;
    };
    // Through EHLO, and HELO where EHLO is refused, both accepting 250 alone: a line
    // without digits is no answer. A mail follows only an accepted greeting.
    const Case cases[] = {{"250 ok", true},   {"250", true},
                          {"  250 ok", true}, {"+250 ok", true},
                          {"251 ok", false},  {"-250 x", false},
                          {"abc", false},     {"99999999999999999999 x", false}};
    for (const Case &c : cases) {
        // A refused greeting is answered once more (to HELO, or to QUIT when the line was
        // no reply at all), then QUIT is answered.
        const QStringList script{Greet, S("C: EHLO tester"), S("S: ") + S(c.line)};
        // With "251 ok" the first "C*" takes HELO, which gets 251 again, and the second takes
        // QUIT. With "abc" the first already takes QUIT. An accepted line needs the rows of a
        // whole mail instead, since result->ok() means that the mail went.
        FakeSmtpServer server(
            c.ok ? script + mailAfterEhlo()
                 : script + QStringList{S("C*"), S("S: ") + S(c.line), S("C*"), S("S: 221 bye")});
        SmtpSession session;
        pointAt(session, server);
        SessionRecorder rec(session, false);
        LineSource message;
        const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
        ASSERT_TRUE(result) << c.line;
        EXPECT_EQ(result->ok(), c.ok) << c.line;
    }
}

// Checks the parser by itself. It returns whether the reply goes on, that is, whether a dash
// follows the number, and gives the code through its second argument.
TEST(Session, ParseReplyCodeRule)
{
    struct Case
    {
        const char *line;
        int code;
        bool continuation;
    };
    // Blanks, tabs and line ends before the number are skipped, and one sign may stand before the
    // digits. In "--" the first dash is that sign, no digit follows, so the code is 0, and the
    // second dash marks a continuation. Keeping just nine digits holds the value within an int:
    // 1234567890... gives 123456789.
    const Case cases[] = {
        {"250-first", 250, true},
        {"250 last", 250, false},
        {"250", 250, false},
        {"", 0, false},
        {" \t\r\n354 go", 354, false},
        {"+250 ok", 250, false},
        {"-42", -42, false},
        {"--", 0, true},
        {"12345678901234567890", 123456789, false}, // digits after the ninth are read past
        {"99999999999999999999 x", 999999999, false},
    };
    for (const Case &c : cases) {
        // No row expects -1, so a parser that left the code unwritten would be noticed, also in
        // the rows that expect 0.
        int code = -1;
        EXPECT_EQ(mail::parseReplyCode(QByteArrayView(c.line), &code), c.continuation) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
    }
}

// A failure is told in the step the request had reached: the server hangs up at each
// step in turn.
TEST(Session, FailureIsToldInTheStepItHappenedIn)
{
    using mail::SmtpStep;
    // The three lists build on each other, and each ends with the reply that lets the next command
    // go out. A case adds that command and "X:", so the connection is lost while its reply is
    // awaited.
    const QStringList ehlo{Greet, S("C: EHLO tester"), S("S: 250 ok")};
    const QStringList mailFrom = ehlo + QStringList{S("C: MAIL FROM:<me@x>"), S("S: 250 ok")};
    const QStringList rcpt = mailFrom + QStringList{S("C: RCPT TO:<a@x>"), S("S: 250 ok")};
    const struct
    {
        const char *label;
        QStringList script;
        // Security and login steer the session into the steps that are otherwise left out. The
        // STARTTLS case hangs up before any TLS handshake, so the server needs no certificate.
        SmtpSession::Security security;
        Auth login;
        // HELO after a refused EHLO belongs to the same step, so both of these cases expect Hello.
        SmtpStep step;
    } cases[] = {
        {"EHLO",
         {Greet, S("C: EHLO tester"), S("X:")},
         SmtpSession::Security::None,
         Auth::None,
         SmtpStep::Hello},
        {"HELO",
         {Greet, S("C: EHLO tester"), S("S: 502 no"), S("C: HELO tester"), S("X:")},
         SmtpSession::Security::None,
         Auth::None,
         SmtpStep::Hello},
        {"STARTTLS",
         {Greet, S("C: EHLO tester"), S("S: 250 STARTTLS"), S("C: STARTTLS"), S("X:")},
         SmtpSession::Security::StartTls,
         Auth::None,
         SmtpStep::StartTls},
        {"AUTH", ehlo + QStringList{S("C: AUTH LOGIN"), S("X:")}, SmtpSession::Security::None,
         Auth::Login, SmtpStep::Login},
        {"MAIL FROM", ehlo + QStringList{S("C: MAIL FROM:<me@x>"), S("X:")},
         SmtpSession::Security::None, Auth::None, SmtpStep::MailFrom},
        {"RCPT TO", mailFrom + QStringList{S("C: RCPT TO:<a@x>"), S("X:")},
         SmtpSession::Security::None, Auth::None, SmtpStep::RcptTo},
        {"DATA", rcpt + QStringList{S("C: DATA"), S("X:")}, SmtpSession::Security::None, Auth::None,
         SmtpStep::Data},
        {"the message's end", rcpt + QStringList{S("C: DATA"), S("S: 354 go"), S("D:"), S("X:")},
         SmtpSession::Security::None, Auth::None, SmtpStep::Message},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        FakeSmtpServer server(c.script);
        SmtpSession session;
        pointAt(session, server);
        session.setSecurity(c.security);
        // Name and password are set in every case; it is the mechanism that decides, and with None
        // the scripts contain no AUTH row.
        session.setLogin(c.login, S("user"), S("pass"));
        SessionRecorder rec(session, false);
        LineSource message({"body"});
        const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
        ASSERT_TRUE(result);
        EXPECT_EQ(result->failure.kind, mail::FailureKind::Network)
            << result->failure.technicalText.toStdString();
        EXPECT_EQ(result->failure.step, c.step);
        // Before the message's end is sent the server cannot have taken the mail, so sending again
        // makes no duplicate. Once it is sent, the server may have accepted the mail and just its
        // reply was lost.
        EXPECT_EQ(result->failure.mayHaveArrived(), c.step == SmtpStep::Message);
        // A hang-up at the wrong place could give the right step by chance; the script must have
        // been followed up to the "X:" row.
        EXPECT_TRUE(server.mismatches().isEmpty())
            << server.mismatches().join(QLatin1Char('\n')).toStdString();
    }
}

// Failure texts keep the socket layer's Winsock numbers and words.
TEST(Session, SocketFailuresKeepTheirWinsockTexts)
{
    using mail::NetworkProblem;
    // Several errors share one problem: a time-out and a missing route are both Unreachable, and
    // an unknown error counts as Reset like a close by the peer. The text still keeps them apart.
    const struct
    {
        QAbstractSocket::SocketError error;
        const char *text;
        NetworkProblem problem;
    } cases[] = {
        {QAbstractSocket::ConnectionRefusedError, "500 Connection refused (Winsock error #10061)",
         NetworkProblem::Refused},
        {QAbstractSocket::SocketTimeoutError, "500 Connection timed out (Winsock error #10060)",
         NetworkProblem::Unreachable},
        {QAbstractSocket::NetworkError, "500 No route to host (Winsock error #10065)",
         NetworkProblem::Unreachable},
        {QAbstractSocket::RemoteHostClosedError,
         "500 Connection reset by peer (Winsock error #10054)", NetworkProblem::Reset},
        {QAbstractSocket::HostNotFoundError, "500 Host not found (Winsock error #11001)",
         NetworkProblem::HostNotFound},
        {QAbstractSocket::SocketAccessError, "500 Permission denied (Winsock error #10013)",
         NetworkProblem::Other},
        {QAbstractSocket::UnknownSocketError, "500 Connection aborted (Winsock error #10053)",
         NetworkProblem::Reset},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Calls the mapping directly, as most of these socket errors are hard to bring about with
        // a real connection.
        const mail::detail::TransportFailure failure = mail::detail::connectionFailure(c.error);
        EXPECT_EQ(failure.kind, mail::FailureKind::Network);
        EXPECT_EQ(failure.technicalText, S(c.text));
        EXPECT_EQ(failure.network, c.problem);
    }
    // A name that is not found reads the same whether the lookup or the socket reports it.
    EXPECT_EQ(mail::detail::lookupFailure(QHostInfo::HostNotFound).technicalText,
              S("500 Host not found (Winsock error #11001)"));
    // Another lookup error gets a text and number of its own but the same problem, so code that
    // goes by the problem treats both alike.
    const mail::detail::TransportFailure lookup =
        mail::detail::lookupFailure(QHostInfo::UnknownError);
    EXPECT_EQ(lookup.technicalText,
              S("500 Non-authoritative host not found (Winsock error #11002)"));
    EXPECT_EQ(lookup.network, NetworkProblem::HostNotFound);
}

// The host's name greets the server where it can be a domain; otherwise our address in
// brackets does, as an address literal.
TEST(Session, TheEhloNameIsTheHostNameOrElseTheAddressLiteral)
{
    // An address from a range reserved for documentation, so it cannot be mistaken for one of the
    // machine's own.
    const QHostAddress v4(S("192.0.2.7"));
    // The name may have 63 characters in all: 30 + 1 + 33 = 64 is too long although both labels
    // are short enough. A line break in the name would end the EHLO line early and make the rest a
    // command of its own, so such a name gives way to the address as well.
    const struct
    {
        QString hostName;
        // An IPv4 address mapped into IPv6 is written as plain IPv4, and a scope such as "%lo" is
        // dropped, as it means something on this machine alone.
        QHostAddress local;
        // Empty where no name can be formed: with an unusable host name and no address, and also
        // with an empty host name, even though an address is there.
        QString name;
    } cases[] = {
        {S("mail-host"), v4, S("mail-host")},
        {S("pc1.example.com"), v4, S("pc1.example.com")},
        {QString(63, u'a'), v4, QString(63, u'a')},
        {QString(64, u'a'), v4, S("[192.0.2.7]")},
        {QString(30, u'a') + u'.' + QString(33, u'b'), v4, S("[192.0.2.7]")}, // 64 in all
        {S("under_score"), v4, S("[192.0.2.7]")},
        {S("-lead"), v4, S("[192.0.2.7]")},
        {S("trail-"), v4, S("[192.0.2.7]")},
        {S("a..b"), v4, S("[192.0.2.7]")},
        {S("host."), v4, S("[192.0.2.7]")},
        {S("two words"), v4, S("[192.0.2.7]")},
        {S("x\r\nRCPT TO:<a@b>"), v4, S("[192.0.2.7]")},
        {S("张三-PC"), v4, S("[192.0.2.7]")},
        {S("bad_name"), QHostAddress(S("::ffff:10.1.2.3")), S("[10.1.2.3]")},
        {S("bad_name"), QHostAddress(S("2001:db8::1")), S("[IPv6:2001:db8::1]")},
        {S("bad_name"), QHostAddress(S("fe80::1%lo")), S("[IPv6:fe80::1]")},
        {S("bad_name"), QHostAddress(), QString()},
        {QString(), v4, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hostName.toStdString());
        EXPECT_EQ(mail::detail::helloName(c.hostName, c.local), c.name);
    }
}

// ---------------------------------------------------------------------------------------
// Time limits

// A server that greets but never answers EHLO: the limit covers the whole request, and
// waiting for it does not spin.
TEST(SessionTimeout, EndsTheRequestWith426)
{
    // Leaves out the whole test, the time-out checks included, not just the comparison of
    // processor time.
    if (runsUnderWine())
        GTEST_SKIP() << kWineCpuGap;
    FakeSmtpServer server({Greet, S("C: EHLO tester"), S("H:")});
    SmtpSession session;
    pointAt(session, server);
    session.setLogin(Auth::Login, S("u"), S("p"));
    // The limit is in seconds, while the elapsed time below is in milliseconds.
    session.setTimeout(1);
    SessionRecorder rec(session);
    LineSource message;
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds();
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
    // Taken right after the request, so that the waiting done by the later checks is not counted.
    const double cpu = cpuSeconds() - cpu0;
    ASSERT_TRUE(result);
    // Leaves 50 ms below the limit, because a coarse Qt timer may fire up to 5 percent early,
    // which is 50 of 1000.
    EXPECT_GE(clock.elapsed(), 950) << "not before the limit";
    // A loop that polled for the whole second would use close to 1.0 seconds of processor time;
    // waiting in the event loop uses next to none.
    EXPECT_LT(cpu, 0.3) << "the wait must block, not poll";
    EXPECT_EQ(result->failure.kind, mail::FailureKind::TimedOut);
    EXPECT_EQ(result->failure.technicalText, S("426 Timeout"));
    EXPECT_FALSE(session.isBusy());
    EXPECT_TRUE(waitUntilSettled([&] { return server.clientClosed(); }));
    EXPECT_EQ(rec.results.size(), 1);
    EXPECT_EQ(server.received(), QByteArray("EHLO tester\r\n")) << "dropped without QUIT";
}

TEST(SessionTimeout, ZeroMeansNoLimit)
{
    // The reply comes after 1300 ms, so a zero that was taken for a limit already reached would
    // end the request long before it.
    FakeSmtpServer server(QStringList{Greet, S("C: EHLO tester"), S("W: 1300"), S("S: 250 late")} +
                          mailAfterEhlo());
    SmtpSession session;
    pointAt(session, server);
    session.setTimeout(0);
    SessionRecorder rec(session);
    LineSource message;
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_TRUE(rec.trace.contains(S("< 250 late")));
}

// The limit runs from the last line handed out: a message transfer longer than the limit
// in total succeeds while no single line waits that long.
TEST(SessionTimeout, RefreshedByEveryLineHandedOut)
{
    FakeSmtpServer server(
        openAndMail(QStringList{S("S: 354 go"), S("D:"), S("S: 250 queued")} + Quit));
    SmtpSession session;
    pointAt(session, server);
    session.setTimeout(1);
    SessionRecorder rec(session, false);
    LineSource message;
    message.generator = [](int n) -> std::optional<QByteArray> {
        if (n > 5)
            return std::nullopt;
        QThread::msleep(400);
        return QByteArray("slow line");
    };
    QElapsedTimer clock;
    clock.start();
    // The wait of ten seconds is the test's own bound; the session's limit stays at one second.
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); }, 10000);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok()) << result->failure.technicalText.toStdString();
    // Shows that the transfer did outlast the limit. Without this the test would also pass if the
    // lines had come quickly.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_EQ(result->lastReply, S("250 queued"));
}

// A slow uplink: the peer takes about 20 KB/s, so the message needs several times the
// limit of one second, and lines are asked for less often than once a second, yet the
// socket writes something every few tenths. The request must not time out.
TEST(SessionTimeout, SlowUplinkDoesNotTimeOutWhileTheMessageMoves)
{
    FakeSmtpServer server(
        openAndMail(QStringList{S("S: 354 go"), S("D:"), S("S: 250 queued")} + Quit));
    // Takes 2048 bytes every 100 ms, about 20 KB/s. Set before the client connects, so that the
    // slow pace holds from the start.
    if (!server.setSlowLink(2048, 100))
        GTEST_SKIP() << "socket buffers cannot be set on this platform";
    SmtpSession session;
    pointAt(session, server);
    session.setTimeout(1);
    SessionRecorder rec(session, false);
    QByteArrayList body;
    // Each line is 68 characters and a line end, 70 bytes, so the body has 70000 bytes and needs
    // more than three seconds at that pace.
    for (int i = 0; i < 1000; ++i) // about 70 KB
        body << QByteArray(68, 'x');
    LineSource message(body);
    QElapsedTimer clock;
    clock.start();
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); }, 30000);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok()) << result->failure.technicalText.toStdString();
    // Were the socket buffers to swallow the message at once, the request would succeed without
    // ever having been near its limit.
    EXPECT_GT(clock.elapsed(), 2000) << "the link was not slow: the test shows nothing";
    EXPECT_EQ(result->lastReply, S("250 queued"));
    // The four commands make 13 + 18 + 15 + 6 = 52 bytes.
    const qint64 commands =
        QByteArray("EHLO tester\r\nMAIL FROM:<me@x>\r\nRCPT TO:<a@x>\r\nDATA\r\n").size();
    // QUIT is the last thing the client sends, so the count below is final only when the script
    // has run to its end.
    EXPECT_TRUE(waitUntil([&] { return server.scriptDone(); }));
    // The 3 is the final "." with its line end. In all 52 + 70000 + 3 + 6 = 70061 bytes, so
    // nothing was lost or sent twice on the slow link.
    EXPECT_EQ(server.bytesReceived(), commands + 1000 * 70 + 3 + QByteArray("QUIT\r\n").size());
}

// The server takes in the whole message and then says nothing, so the time-out comes when the
// outcome of the mail is open.
TEST(SessionTimeout, NoReplyToTheFinalDot)
{
    FakeSmtpServer server(openAndMail({S("S: 354 go"), S("D:"), S("H:")}));
    SmtpSession session;
    pointAt(session, server);
    session.setTimeout(1);
    SessionRecorder rec(session, false);
    LineSource message({"a", "b"});
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->failure.kind, mail::FailureKind::TimedOut);
    EXPECT_EQ(result->failure.technicalText, S("426 Timeout"));
    // Unlike a time-out at an earlier step, this one leaves open whether the server kept the mail,
    // and whoever sends it again has to know that.
    EXPECT_TRUE(result->failure.mayHaveArrived());
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
    EXPECT_FALSE(server.received().contains("QUIT"));
}

// The gate before the final ".": asked once the whole message is out and before its end; a
// gate that says no drops the connection without the end, and the mail cannot have been
// taken. One that says yes lets the mail go as usual.
TEST(Session, TheMessagesEndWaitsForItsGate)
{
    // Both runs use the same script and message and differ in the gate's answer alone. With the
    // gate closed the script is never played past "D:".
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "open" : "closed");
        FakeSmtpServer server(openAndMail(
            {S("S: 354 go"), S("D:"), S("S: 250 queued"), S("C: QUIT"), S("S: 221 bye")}));
        SmtpSession session;
        pointAt(session, server);
        int asked = 0;
        QByteArray receivedWhenAsked;
        // Runs while the request is under way, so what the server has received at that moment can
        // be kept for the check below. The reason is filled in both times, but is looked for only
        // where the gate says no.
        session.setMessageEndGate([&](QString *why) {
            ++asked;
            receivedWhenAsked = server.received();
            *why = S("运行记录无法写入");
            return open;
        });
        SessionRecorder rec(session, false);
        LineSource message({"a", "b"});
        const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
        ASSERT_TRUE(result);
        // Asked once for the message, not once for each of its two lines.
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(receivedWhenAsked.contains("\r\n.\r\n"));
        if (open) {
            EXPECT_TRUE(result->ok()) << result->lastReply.toStdString();
            // The remaining checks are for the closed gate only.
            continue;
        }
        EXPECT_EQ(result->failure.kind, mail::FailureKind::Local);
        // Without the final "." a server has no complete mail to accept, so a later attempt cannot
        // make a second copy.
        EXPECT_FALSE(result->failure.mayHaveArrived());
        EXPECT_TRUE(result->lastReply.contains(S("运行记录无法写入")));
        EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
        EXPECT_FALSE(server.received().contains("\r\n.\r\n"));
    }
}

TEST(SessionTimeout, AbortFromATimerEndsTheRequestFirst)
{
    FakeSmtpServer server({Greet, S("C: EHLO tester"), S("H:")});
    SmtpSession session;
    pointAt(session, server);
    session.setTimeout(10);
    SessionRecorder rec(session, false);
    LineSource message;
    // Fires inside the event loop that run() waits in. The session is the timer's context object,
    // so the lambda is not called once the session is gone.
    QTimer::singleShot(200, &session, [&session] { session.abort(); });
    // Within the wait, well short of the limit of ten seconds.
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->failure.kind, mail::FailureKind::Cancelled);
    EXPECT_EQ(result->failure.technicalText, S("426 Operation aborted."));
}

// ---------------------------------------------------------------------------------------
// What the EHLO reply offers decides how a mail is declared; QUIT ends the session.

// A session that logs in (so it greets with EHLO) where the server's EHLO reply carries
// `extensions`, then the given rows.
QStringList openedWithEhlo(const QStringList &extensions, const QStringList &rows)
{
    // The extensions go between a first and a last line. With "8BITMIME" the reply reads
    // "250-fake.example", "250-8BITMIME", "250 AUTH PLAIN", and the space in the last line ends
    // it.
    QStringList script{Greet, S("C: EHLO tester"), S("S: 250-fake.example")};
    for (const QString &e : extensions)
        script << S("S: 250-") + e;
    // "C*" takes the AUTH command, so the same rows serve whatever name and password the test
    // sets.
    script << S("S: 250 AUTH PLAIN") << S("C*") << S("S: 235 ok");
    return script + rows;
}

// The bytes that followed DATA, without the final "." and without the dots doubled for
// the transfer: what SIZE= counts.
QByteArray messageAsSent(const QByteArray &received)
{
    // The 8 is the length of the text searched for: 2 + 4 + 2. The transfer has to be complete in
    // `received`, since neither search checks for a miss.
    const qsizetype start = received.indexOf("\r\nDATA\r\n") + 8;
    // Adding 2 keeps the line end of the last line, which belongs to the message and is counted;
    // the "." after it is not.
    QByteArray data = received.mid(start, received.indexOf("\r\n.\r\n", start) + 2 - start);
    QByteArray out;
    // Splitting at the line feed leaves the carriage return on its line. A line sent as "..x" goes
    // back to ".x".
    for (const QByteArray &line : data.split('\n'))
        out += line.startsWith("..") ? line.mid(1) + '\n' : line + '\n';
    // The text ends with a line feed, so the split gives an empty last piece that gains a line
    // feed too many: "a\r\n" becomes "a\r\n\n", and the last byte is taken off again.
    out.chop(1);
    return out;
}

TEST(SessionExtensions, BodyAndSizeAreDeclaredOnlyWhereOffered)
{
    struct Case
    {
        const char *label;
        bool login;                 // EHLO with these extensions, else HELO
        QStringList extensions;     // lines of the EHLO reply between the first and the last
        bool ehloRefused;           // the server answers EHLO with 502, so HELO stands in
        QString mailFromParameters; // after "MAIL FROM:<me@x>"; "SIZE=n" is checked apart
        const char *encoding;
    };
    const Case cases[] = {
        {"HELO", false, {}, false, QString(), "base64"},
        {"EHLO without extensions", true, {}, false, QString(), "base64"},
        {"8BITMIME", true, {S("8BITMIME")}, false, S(" BODY=8BITMIME"), "8bit"},
        {"8bitmime in lower case", true, {S("8bitmime")}, false, S(" BODY=8BITMIME"), "8bit"},
        {"SIZE with a limit", true, {S("SIZE 10240000")}, false, S(" SIZE=n"), "base64"},
        {"both",
         true,
         {S("PIPELINING"), S("SIZE"), S("8BITMIME")},
         false,
         S(" BODY=8BITMIME SIZE=n"),
         "8bit"},
        {"EHLO refused", true, {}, true, QString(), "base64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // MAIL FROM is taken by "C*" because its SIZE value is known only when the message has
        // been built. It is checked against the received bytes further down.
        const QStringList transaction =
            QStringList{S("C*"),        S("S: 250 ok"),    S("C: RCPT TO:<a@x>"),
                        S("S: 250 ok"), S("C: DATA"),      S("S: 354 go"),
                        S("D:"),        S("S: 250 queued")} +
            Quit;
        QStringList script;
        if (c.ehloRefused)
            script = QStringList{Greet, S("C: EHLO tester"), S("S: 502 no"), S("C: EHLO tester"),
                                 S("S: 250 ok")} +
                     transaction;
        else if (c.login)
            script = openedWithEhlo(c.extensions, transaction);
        else
            script = QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok")} + transaction;
        FakeSmtpServer server(script);
        SmtpSession session;
        pointAt(session, server);
        if (c.login)
            session.setLogin(Auth::Plain, S("u"), S("p"));
        SessionRecorder rec(session, false);
        mail::Message m;
        m.subject = S("周报");
        // Characters beyond ASCII force a choice between 8bit and base64. The leading dot is
        // doubled on the wire when sent as 8bit, which SIZE must not count.
        m.bodyLines = {S(".你好"), S("世界")};
        TestBuilder message(m);
        const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok()) << result->failure.technicalText.toStdString();
        // The received bytes are taken apart below, so the conversation has to be over first.
        EXPECT_TRUE(waitUntil([&] { return server.scriptDone(); }));

        const QByteArray received = server.received();
        const qsizetype at = received.indexOf("MAIL FROM:<me@x>");
        ASSERT_GE(at, 0);
        const QByteArray mailFrom = received.mid(at, received.indexOf("\r\n", at) - at);
        const QByteArray sent = messageAsSent(received);
        QString expected = S("MAIL FROM:<me@x>") + c.mailFromParameters;
        // Puts the counted size in place of the "n", so the declared number must agree with what
        // was really sent. Where the case has no SIZE the replacement finds nothing.
        expected.replace(S("SIZE=n"), S("SIZE=") + QString::number(sent.size()));
        EXPECT_EQ(QString::fromLatin1(mailFrom), expected);
        // The line ends on both sides make it match a whole header line, not a part of one.
        EXPECT_TRUE(
            sent.contains("\r\nContent-Transfer-Encoding: " + QByteArray(c.encoding) + "\r\n"))
            << sent.toStdString();
        // The parameter BODY stands in the table just where the server offers 8BITMIME, so it
        // serves as the expected value here too.
        EXPECT_EQ(session.offersEightBitMime(), c.mailFromParameters.contains(u"BODY"));
    }
}

// A server that offers SIZE and finds the mail too large refuses it at MAIL FROM: the
// request ends with its reply, and nothing of the message is uploaded.
TEST(SessionExtensions, OversizeMailIsRefusedBeforeTheUpload)
{
    // The 552 answers MAIL FROM: the session declares the size and leaves the refusal to the
    // server, although the limit of 1000 was offered before.
    FakeSmtpServer server(openedWithEhlo(
        {S("SIZE 1000")},
        QStringList{S("C*"), S("S: 552 5.3.4 Message size exceeds fixed limit")} + Quit));
    SmtpSession session;
    pointAt(session, server);
    session.setLogin(Auth::Plain, S("u"), S("p"));
    SessionRecorder rec(session, false);
    mail::Message m;
    // 100 lines of 50 characters and a line end make 5200 bytes. With the headers the size stays
    // below 6000, which is why the check below looks for " SIZE=5".
    m.bodyLines = QStringList(100, QString(50, QLatin1Char('a')));
    TestBuilder message(m);
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->failure.kind, mail::FailureKind::ServerRefused);
    EXPECT_EQ(result->failure.step, mail::SmtpStep::MailFrom);
    EXPECT_EQ(result->failure.reply.code, 552);
    EXPECT_EQ(result->failure.reply.enhancedStatus, S("5.3.4"));
    // A code in the 500s is a lasting refusal: the same mail would be too large again, so trying
    // later is no use.
    EXPECT_FALSE(result->failure.isTransient());
    EXPECT_EQ(result->failure.technicalText, S("552 5.3.4 Message size exceeds fixed limit"));
    EXPECT_TRUE(waitUntilSettled([&] { return server.scriptDone(); }));
    EXPECT_TRUE(server.received().contains(" SIZE=5"));
    EXPECT_FALSE(server.received().contains("RCPT"));
    EXPECT_FALSE(server.received().contains("DATA"));
    // A refusal leaves the connection in order, so QUIT is said, unlike after an abort or a
    // time-out, where the connection is dropped.
    EXPECT_TRUE(server.received().endsWith("\r\nQUIT\r\n")) << "the connection stayed for QUIT";
}

// Every attempt ends with QUIT on a connection that is still up; how QUIT goes does not
// change the outcome.
TEST(SessionQuit, SaysQuitAndClosesTheConnection)
{
    FakeSmtpServer server(QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok")} +
                          mailAfterEhlo());
    SmtpSession session;
    pointAt(session, server);
    SessionRecorder rec(session);
    LineSource message;
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    // The result keeps the reply to the message itself; the 221 that answers QUIT comes later and
    // must not replace it.
    EXPECT_EQ(result->lastReply, S("250 queued"));
    EXPECT_FALSE(session.isBusy());
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
    EXPECT_EQ(server.received(), server.expectedClientBytes());
    // Only the last two lines of the trace matter here: the farewell and its answer, with nothing
    // after them.
    EXPECT_EQ(rec.trace.mid(rec.trace.size() - 2), (QStringList{S("> QUIT"), S("< 221 bye")}));
}

// A server that keeps silent after QUIT does not hold the session for the whole time a
// request may take: the mail's business is done, and it went.
TEST(SessionQuit, SilentServerIsLeftAfterAShortWait)
{
    FakeSmtpServer server(
        openAndMail({S("S: 354 go"), S("C: ."), S("S: 250 queued"), S("C: QUIT"), S("H:")}));
    SmtpSession session;
    pointAt(session, server);
    // With no limit on the request, only the separate limit for QUIT can end the wait.
    session.setTimeout(0); // no limit for the mail itself
    SessionRecorder rec(session, false);
    LineSource message;
    QElapsedTimer clock;
    clock.start();
    // Waits five seconds longer than the QUIT limit, converted to milliseconds, so that a session
    // that hangs fails the test and does not block it.
    const auto result = rec.run([&] { return session.send(OneRecipient, &message); },
                                (mail::detail::SmtpTransaction::QuitTimeoutSeconds + 5) * 1000);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok()) << result->failure.technicalText.toStdString();
    EXPECT_EQ(result->lastReply, S("250 queued"));
    // Shows that the session did wait for the answer to QUIT and did not just close; 100 ms are
    // left for an early timer.
    EXPECT_GE(clock.elapsed(), mail::detail::SmtpTransaction::QuitTimeoutSeconds * 1000 - 100);
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
}

} // namespace
