// Engine behaviours that need more than a scripted conversation: connection failures,
// abort, misuse, masking, delivery of OnRequestDone.
#include "mailtest.h"

#include <gtest/gtest.h>

namespace {

QString S(const char *s)
{
    return QString::fromUtf8(s);
}

const QString kGreet = S("S: 220 fake ESMTP");

// A socket error shows in two ways: OnRequestDone carries the Winsock number 10061, while
// ResultCode and ReplyCode are 500 and the number appears in the text.
TEST(Engine, ConnectionRefusedText)
{
    TestClient client;
    client.setPort(QString::number(unusedLocalPort()));
    Recorder rec(client);
    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect));
    EXPECT_EQ(rec.done.last().first, smtpRqConnect);
    EXPECT_EQ(rec.done.last().second, 10061);
    EXPECT_EQ(client.ResultCode(), 500);
    EXPECT_EQ(client.ReplyCode(), 500);
    EXPECT_EQ(client.LastResponse(), S("500 Connection refused (Winsock error #10061)"));
    EXPECT_EQ(client.ErrorMessage(), S("500 Connection refused (Winsock error #10061)"));
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.State(), smtpReady);
}

// The same failure inside a sequence is reported with the result code 500, not with 10061. It must
// also be reported once, for Open, without an extra report for the connect step.
TEST(Engine, OpenConnectionRefusedReports500)
{
    TestClient client;
    client.setPort(QString::number(unusedLocalPort()));
    Recorder rec(client);
    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Open));
    EXPECT_EQ(rec.done.last().first, smtpRqOpen);
    EXPECT_EQ(rec.done.last().second, 500);
    EXPECT_EQ(client.ErrorMessage(), S("500 Connection refused (Winsock error #10061)"));
    EXPECT_EQ(rec.done.size(), 1);
}

// A service name that cannot be resolved does not raise out of Connect. It is turned into a 500
// and reported like a failed request, here with 500 in both codes.
TEST(Engine, UnresolvablePortIsALocalFailure)
{
    TestClient client;
    client.setPort(S("no-such-service"));
    Recorder rec(client);
    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect));
    EXPECT_EQ(rec.done.last().second, 500);
    EXPECT_EQ(client.ResultCode(), 500);
    EXPECT_EQ(client.LastResponse(),
              S("500 ESocketException: Cannot resolve port 'no-such-service'"));
    EXPECT_EQ(client.State(), smtpReady);
}

// Connects by name to follow the path through the lookup: the states must pass from lookup over
// connecting to waiting for the banner.
TEST(Engine, HostNameIsLookedUp)
{
    FakeSmtpServer server({kGreet});
    TestClient client;
    client.setHost(S("localhost"));
    client.setPort(server.portText());
    Recorder rec(client);
    QList<TSmtpState> states;
    QObject::connect(&client, &TCustomSmtpClient::OnStateChange, &client,
                     [&](TSmtpState s) { states << s; });
    // Called directly and not through runRequest, because the state has to be read before the
    // event loop runs.
    client.Connect();
    EXPECT_EQ(client.State(), smtpDnsLookup); // a name completes later, not inside the call
    ASSERT_TRUE(waitUntil([&] { return !rec.done.isEmpty(); }));
    // localhost may resolve to ::1 first; the client prefers IPv4, where the server listens.
    EXPECT_EQ(rec.done.last().second, 0);
    EXPECT_TRUE(states.contains(smtpConnecting));
    EXPECT_TRUE(states.contains(smtpWaitingBanner));
    EXPECT_EQ(rec.sessionConnected, 1);
}

// A handler may therefore rely on the call having returned before it runs. Quit without a
// connection shows this well, as it has nothing to wait for and ends with 0 without issuing a
// command.
TEST(Engine, RequestDoneIsNeverDeliveredInsideTheCall)
{
    TestClient client;
    Recorder rec(client);
    client.Quit(); // not connected: the request ends inside the call...
    EXPECT_EQ(client.State(), smtpReady);
    EXPECT_TRUE(rec.done.isEmpty()); // ...but is reported from the event loop
    ASSERT_TRUE(waitUntil([&] { return !rec.done.isEmpty(); }));
    EXPECT_EQ(rec.done.last().first, smtpRqQuit);
    EXPECT_EQ(rec.done.last().second, 0);
    EXPECT_TRUE(rec.command.isEmpty());
}

TEST(Engine, MisuseRaisesBeforeAnythingIsSent)
{
    // The H: row keeps the connection open without an answer, so that HELO stays pending and the
    // engine stays busy.
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("H:")});
    TestClient client;
    client.setPort(server.portText());
    Recorder rec(client);

    // Turns a raised SmtpException into its text. A call that raises nothing yields "(nothing
    // raised)", so a missing exception shows up as a plain text mismatch.
    auto message = [](auto &&f) -> QString {
        try {
            f();
        } catch (const SmtpException &e) {
            return e.Message();
        }
        return S("(nothing raised)");
    };

    EXPECT_EQ(message([&] { client.Helo(); }), S("SMTP component not connected"));
    EXPECT_EQ(message([&] { client.Data(); }), S("SMTP component not connected"));
    EXPECT_EQ(message([&] { client.Mail(); }), S("SMTP component not connected"));
    // This client is not connected either, so the text shows that the recipient list is checked
    // before the connection.
    EXPECT_EQ(message([&] { client.RcptTo(); }), S("RcptName list is empty"));
    // A refused call must leave no trace in the state; the Connect below depends on it.
    EXPECT_EQ(client.State(), smtpReady);

    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect));
    EXPECT_EQ(message([&] { client.Connect(); }), S("SMTP component already connected"));
    EXPECT_EQ(message([&] { client.Open(); }), S("SMTP component already connected"));

    client.Helo(); // the server never answers
    EXPECT_EQ(message([&] { client.Helo(); }), S("SMTP component not ready"));
    EXPECT_EQ(message([&] { client.Quit(); }), S("SMTP component not ready"));
    waitUntil([&] { return false; }, 50);
    // Two more calls were made while HELO was pending, yet a single HELO is all that reached the
    // server.
    EXPECT_EQ(server.received(), QByteArray("HELO tester\r\n"));
    // Ends the HELO that would otherwise still be pending when client and server are destroyed.
    client.Abort();
}

// A host of blanks counts as empty. Although Open is a sequence, its first step starts inside the
// call, so the error is raised to the caller and not reported.
TEST(Engine, EmptyHostRaisesAndLeavesEngineReady)
{
    TestClient client;
    client.setHost(S("  "));
    Recorder rec(client);
    try {
        client.Open();
        FAIL() << "no exception";
    } catch (const SmtpException &e) {
        EXPECT_EQ(e.Message(), S("DNS lookup: invalid host name."));
    }
    EXPECT_EQ(client.State(), smtpReady);
    // Ready for a new request: no continuation or step armed.
    client.Quit();
    ASSERT_TRUE(waitUntil([&] { return !rec.done.isEmpty(); }));
    // The first report must belong to Quit. One for smtpRqOpen would mean that the failed Open was
    // still remembered.
    EXPECT_EQ(rec.done.last().first, smtpRqQuit);
    EXPECT_EQ(rec.done.size(), 1);
}

// An aborted sequence ends with 426 and its own text, where a single request ends with 10004.
// State and connection change inside Abort, but the report comes later from the event loop.
TEST(Engine, AbortDuringSequenceReports426)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("H:")});
    TestClient client;
    client.setPort(server.portText());
    Recorder rec(client);
    client.Open();
    // Bytes at the server prove that the sequence is past the connect and waiting in its HELO step
    // when it is aborted.
    ASSERT_TRUE(waitUntil([&] { return server.received().size() > 0; }));
    client.Abort();
    EXPECT_EQ(client.State(), smtpReady);
    EXPECT_FALSE(client.Connected());
    ASSERT_TRUE(waitUntil([&] { return !rec.done.isEmpty(); }));
    EXPECT_EQ(rec.done.last().first, smtpRqOpen);
    EXPECT_EQ(rec.done.last().second, 426);
    EXPECT_EQ(client.ResultCode(), 426);
    EXPECT_EQ(client.ErrorMessage(), S("426 Operation aborted."));
    // Leaves time for a second report, which the count below would reveal.
    waitUntil([&] { return false; }, 50);
    EXPECT_EQ(rec.done.size(), 1);
}

// Outside a sequence the aborted request keeps the code 10004, both in the report and in
// ResultCode.
TEST(Engine, AbortDuringSingleRequestReports10004)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("H:")});
    TestClient client;
    client.setPort(server.portText());
    Recorder rec(client);
    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect));
    client.Helo();
    client.Abort();
    // The two reports are those of Connect and of the aborted Helo.
    ASSERT_TRUE(waitUntil([&] { return rec.done.size() == 2; }));
    EXPECT_EQ(rec.done.last().first, smtpRqHelo);
    EXPECT_EQ(rec.done.last().second, 10004);
    EXPECT_EQ(client.ResultCode(), 10004);
}

TEST(Engine, AbortDuringNameLookupReports10004)
{
    // Cancelling the lookup reports it done with 10004.
    TestClient client;
    client.setHost(S("localhost"));
    client.setPort(S("25"));
    Recorder rec(client);
    // Nothing runs the event loop between these two calls, so the lookup is still pending when
    // Abort cancels it. That is why no server is needed here.
    client.Connect();
    client.Abort();
    EXPECT_EQ(client.State(), smtpReady);
    ASSERT_TRUE(waitUntil([&] { return !rec.done.isEmpty(); }));
    EXPECT_EQ(rec.done.last().first, smtpRqConnect);
    EXPECT_EQ(rec.done.last().second, 10004);
    EXPECT_EQ(client.LastResponse(), S("500 Interrupted system call (Winsock error #10004)"));
    // A lookup result that arrives after the cancel must not produce a second report.
    waitUntil([&] { return false; }, 100);
    EXPECT_EQ(rec.done.size(), 1);
}

// An OnDisplay handler that aborts on seeing a reply line: the reply must not then be
// taken for the request's result, nor the greeting complete the connect.
TEST(Engine, AbortFromTheDisplayOfAReplyWins)
{
    struct Case
    {
        const char *line; // the displayed line whose handler aborts
        // HELO needs a finished Connect, which runs before the aborting handler is attached. For
        // the greeting case the handler has to be in place before Connect starts.
        bool connectFirst;
        void (TCustomSmtpClient::*op)();
        TSmtpRequest kind;
    };
    const Case cases[] = {
        {"< 220 fake ESMTP", false, &TCustomSmtpClient::Connect, smtpRqConnect},
        {"< 250 ok", true, &TCustomSmtpClient::Helo, smtpRqHelo},
    };
    for (const Case &c : cases) {
        FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 250 ok")});
        TestClient client;
        client.setPort(server.portText());
        Recorder rec(client);
        if (c.connectFirst) {
            ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect));
        }
        // Zero reports for the greeting case and one, the Connect, for the HELO case; the aborted
        // request must add exactly one.
        const qsizetype before = rec.done.size();
        QObject::connect(&client, &TCustomSmtpClient::OnDisplay, &client,
                         [&client, &c](const QString &m) {
                             // The whole line is compared, so the abort happens at this one reply
                             // and not at the sent command or an earlier line.
                             if (m == S(c.line))
                                 client.Abort();
                         });
        ASSERT_TRUE(runRequest(client, rec, c.op)) << c.line;
        waitUntil([] { return false; }, 50);
        ASSERT_EQ(rec.done.size(), before + 1) << c.line;
        EXPECT_EQ(rec.done.last().first, c.kind) << c.line;
        // The displayed reply by itself would mean success with 0. A 10004 shows that the engine
        // notices the abort after the handler returns and does not go on to use the line.
        EXPECT_EQ(rec.done.last().second, 10004) << c.line;
        EXPECT_EQ(client.ResultCode(), 10004) << c.line;
        EXPECT_EQ(client.State(), smtpReady) << c.line;
        EXPECT_FALSE(client.Connected()) << c.line;
        // Ready for the next request.
        EXPECT_NO_THROW(client.Quit()) << c.line;
    }
}

// Abort without a pending request closes the session but has no request to report, so the count
// stays at that of the Connect.
TEST(Engine, AbortIdleButConnectedReportsNothing)
{
    FakeSmtpServer server({kGreet});
    TestClient client;
    client.setPort(server.portText());
    Recorder rec(client);
    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect));
    client.Abort();
    EXPECT_EQ(client.State(), smtpReady);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(rec.sessionClosed, 1);
    waitUntil([&] { return false; }, 100);
    EXPECT_EQ(rec.done.size(), 1); // only the Connect
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
}

// Runs each login type to success and compares what the handlers saw with what went over the wire:
// the handlers get asterisks, the server the real line.
TEST(Engine, CredentialsAreMaskedInCommandAndDisplay)
{
    struct Case
    {
        TSmtpAuthType type;
        QStringList script;
        // The texts OnCommand must deliver, in order. The command word stays readable and the
        // secret part becomes eight asterisks; for AUTH LOGIN the name and the password are
        // separate lines, each masked.
        QStringList shownCommands;
    };
    const QList<Case> cases = {
        {smtpAuthPlain,
         {kGreet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH PLAIN dXNlcgB1c2VyAHBhc3M="),
          S("S: 235 ok")},
         {S("EHLO tester"), S("AUTH PLAIN ********")}},
        {smtpAuthLogin,
         {kGreet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH LOGIN"), S("S: 334 VXNlcm5hbWU6"),
          S("C: dXNlcg=="), S("S: 334 UGFzc3dvcmQ6"), S("C: cGFzcw=="), S("S: 235 ok")},
         {S("EHLO tester"), S("AUTH LOGIN"), S("********"), S("********")}},
        {smtpAuthCramMD5,
         {kGreet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH CRAM-MD5"),
          S("S: 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"),
          S("C: dXNlciAyMjRmOGFmMWJmOWJjZjI2ZjRlZjAzMjllMDYxNDA1Yw=="), S("S: 235 ok")},
         {S("EHLO tester"), S("AUTH CRAM-MD5"), S("********")}},
    };
    for (const Case &c : cases) {
        FakeSmtpServer server(c.script);
        TestClient client;
        client.setPort(server.portText());
        client.setUsername(S("user"));
        client.setPassword(S("pass"));
        client.setAuthType(c.type);
        Recorder rec(client);
        ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Open));
        EXPECT_EQ(rec.done.last().second, 0);
        EXPECT_EQ(rec.command, c.shownCommands);
        QStringList shownDisplay;
        // OnDisplay shows the same masked commands behind "> ". Server lines start with "< " and
        // are filtered out below before the two lists are compared.
        for (const QString &cmd : c.shownCommands)
            shownDisplay << S("> ") + cmd;
        QStringList sentDisplay;
        for (const QString &d : rec.display)
            if (d.startsWith(S("> ")))
                sentDisplay << d;
        EXPECT_EQ(sentDisplay, shownDisplay);
        const QString all =
            rec.display.join(QLatin1Char('\n')) + rec.command.join(QLatin1Char('\n'));
        // These are the beginnings of the encoded name and password as they stand in the AUTH
        // LOGIN script, so finding either in the trace would mean that a line slipped through
        // unmasked.
        EXPECT_FALSE(all.contains(S("dXNlcg"))) << all.toStdString();
        EXPECT_FALSE(all.contains(S("cGFzcw"))) << all.toStdString();
        // The real credentials went out on the wire.
        waitUntil([&] { return false; }, 30);
        // Without this check the test would also pass if the asterisks themselves had been sent.
        EXPECT_TRUE(server.mismatches().isEmpty())
            << server.mismatches().join(QLatin1Char('\n')).toStdString();
    }
}

// OnResponse gets each line of a multi-line reply, not just the last one, and OnDisplay
// interleaves both directions in the order they happened.
TEST(Engine, TraceOrderForCommandAndReply)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 250-a"), S("S: 250 b")});
    TestClient client;
    client.setPort(server.portText());
    Recorder rec(client);
    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect));
    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Helo));
    EXPECT_EQ(rec.response, (QStringList{S("220 fake ESMTP"), S("250-a"), S("250 b")}));
    EXPECT_EQ(rec.display,
              (QStringList{S("< 220 fake ESMTP"), S("> HELO tester"), S("< 250-a"), S("< 250 b")}));
    EXPECT_EQ(rec.command, QStringList{S("HELO tester")});
}

TEST(Engine, UnsolicitedReplyWhileIdleIsOnlyDisplayed)
{
    // The pause lets the connect finish first, so the 421 arrives while no request is waiting for
    // it.
    FakeSmtpServer server({kGreet, S("W: 100"), S("S: 421 going down")});
    TestClient client;
    client.setPort(server.portText());
    Recorder rec(client);
    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect));
    ASSERT_TRUE(waitUntil([&] { return rec.display.contains(S("< 421 going down")); }));
    EXPECT_EQ(client.State(), smtpReady);
    // The stray line must not be reported as the result of a request; the one entry is the
    // Connect.
    EXPECT_EQ(rec.done.size(), 1);
}

// Replies are handled from the event loop, where no caller could catch the exception and Qt does
// not support one passing through. The engine turns it into a 500 with the handler's text and
// drops the connection.
TEST(Engine, ExceptionInAHandlerDoesNotEscapeIntoTheEventLoop)
{
    FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 250 ok")});
    TestClient client;
    client.setPort(server.portText());
    Recorder rec(client);
    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect));
    // Attached after Connect, so the greeting passes undisturbed and the reply to HELO is the
    // first line that raises.
    QObject::connect(&client, &TCustomSmtpClient::OnResponse, &client,
                     [](const QString &) { throw std::runtime_error("handler failed"); });
    ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Helo));
    EXPECT_EQ(client.ResultCode(), 500);
    EXPECT_EQ(client.LastResponse(), S("500 handler failed"));
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.State(), smtpReady);
}

// A handler of OnCommand or OnDisplay raises while HELO starts, before it goes out. Alone,
// the caller gets the exception; as a step of Open, the sequence fails. Either way the
// engine is ready for the next request and the session is kept.
TEST(Engine, HandlerRaisingAsACommandStartsLeavesTheEngineReady)
{
    struct Case
    {
        bool display; // raise from OnDisplay, else from OnCommand
        bool inSequence;
    };
    const Case cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case &c : cases) {
        const std::string name =
            std::string(c.display ? "display" : "command") + (c.inSequence ? " in Open" : " alone");
        FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: 250 ok")});
        TestClient client;
        client.setPort(server.portText());
        Recorder rec(client);
        // Makes the handler raise once. For a single HELO it is armed after Connect; for Open it
        // has to be armed beforehand, because the HELO step follows without a return to the test.
        bool armed = false;
        auto raise = [&armed](const QString &m) {
            // Matches both forms of the command, "HELO tester" from OnCommand and "> HELO tester"
            // from OnDisplay.
            if (armed && m.contains(S("HELO"))) {
                // Disarmed before the throw, so that the HeloSync below can send the same command
                // undisturbed.
                armed = false;
                throw std::runtime_error("handler failed");
            }
        };
        if (c.display)
            QObject::connect(&client, &TCustomSmtpClient::OnDisplay, &client, raise);
        else
            QObject::connect(&client, &TCustomSmtpClient::OnCommand, &client, raise);
        if (c.inSequence) {
            armed = true;
            ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Open)) << name;
            EXPECT_EQ(rec.done.last().second, 500) << name;
            EXPECT_EQ(client.ErrorMessage(), S("500 handler failed")) << name;
        } else {
            ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect)) << name;
            armed = true;
            // The exception reaches the caller with its own type, as Helo is still on the caller's
            // stack when the handler raises.
            EXPECT_THROW(client.Helo(), std::runtime_error) << name;
        }
        EXPECT_EQ(client.State(), smtpReady) << name;
        EXPECT_TRUE(client.Connected()) << name;
        // A repeated HELO on the same session proves that the engine is usable, not merely in the
        // ready state.
        EXPECT_TRUE(client.HeloSync()) << name << ": " << client.ErrorMessage().toStdString();
        // One HELO in all: the attempt whose handler raised never reached the wire, and the
        // server's script is still in step.
        EXPECT_EQ(server.received(), QByteArray("HELO tester\r\n")) << name;
    }
}

// ReplyCode keeps the parsed number even when the request fails: "251 ok" gives 251 but is
// refused, as HELO wants 250. Leading blanks and a plus sign are accepted, a minus sign is kept,
// and the twenty nines are cut to nine digits, 999999999.
TEST(Engine, ReplyCodeParsing)
{
    struct Case
    {
        const char *line;
        int code;
        bool ok;
    };
    // Through HELO, which accepts 250 alone: a line without digits is no answer.
    const Case cases[] = {{"250 ok", 250, true},   {"250", 250, true},
                          {"  250 ok", 250, true}, {"+250 ok", 250, true},
                          {"251 ok", 251, false},  {"-250 x", -250, false},
                          {"abc", 0, false},       {"99999999999999999999 x", 999999999, false}};
    for (const Case &c : cases) {
        FakeSmtpServer server({kGreet, S("C: HELO tester"), S("S: ") + S(c.line)});
        TestClient client;
        client.setPort(server.portText());
        Recorder rec(client);
        ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Connect));
        ASSERT_TRUE(runRequest(client, rec, &TCustomSmtpClient::Helo)) << c.line;
        EXPECT_EQ(client.ReplyCode(), c.code) << c.line;
        EXPECT_EQ(client.ResultCode() == 0, c.ok) << c.line;
    }
}

// These texts end up in messages such as "500 Connection refused (Winsock error #10061)". Zero and
// an unlisted number like 12345 have texts of their own, so the function returns a usable text for
// them too.
TEST(Engine, WinsockTexts)
{
    EXPECT_EQ(WSocketErrorDesc(0), S("No Error"));
    EXPECT_EQ(WSocketErrorDesc(10004), S("Interrupted system call"));
    EXPECT_EQ(WSocketErrorDesc(10060), S("Connection timed out"));
    EXPECT_EQ(WSocketErrorDesc(10061), S("Connection refused"));
    EXPECT_EQ(WSocketErrorDesc(10065), S("No route to host"));
    EXPECT_EQ(WSocketErrorDesc(11001), S("Host not found"));
    EXPECT_EQ(WSocketErrorDesc(12345), S("Not a WinSock error"));
}

} // namespace

namespace {

// The return value tells whether more lines follow, which is so when a hyphen comes right after
// the code. The code itself is returned through the second argument.
TEST(Engine, ParseReplyCodeRule)
{
    // One variable serves all the calls, so a call that failed to set it would leave the previous
    // value behind and be noticed.
    int code = -1;
    EXPECT_TRUE(TCustomSmtpClient::ParseReplyCode("250-first", code));
    EXPECT_EQ(code, 250);
    EXPECT_FALSE(TCustomSmtpClient::ParseReplyCode("250 last", code));
    EXPECT_EQ(code, 250);
    EXPECT_FALSE(TCustomSmtpClient::ParseReplyCode("250", code));
    EXPECT_EQ(code, 250);
    // An empty line counts as a final line and must overwrite the earlier 250 with 0.
    EXPECT_FALSE(TCustomSmtpClient::ParseReplyCode("", code));
    EXPECT_EQ(code, 0);
    // Blanks, tabs and line ends before the digits are skipped.
    EXPECT_FALSE(TCustomSmtpClient::ParseReplyCode(" \t\r\n354 go", code));
    EXPECT_EQ(code, 354);
    EXPECT_FALSE(TCustomSmtpClient::ParseReplyCode("-42", code));
    EXPECT_EQ(code, -42);
    // The first hyphen is taken as the sign, no digits follow, and the second one marks a
    // continuation: code 0, more lines to come.
    EXPECT_TRUE(TCustomSmtpClient::ParseReplyCode("--", code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(TCustomSmtpClient::ParseReplyCode("12345678901234567890", code));
    EXPECT_EQ(code, 123456789); // digits after the ninth are read past, not added
}

} // namespace
