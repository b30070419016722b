// The engine's behaviours as scripted conversations: each row of the
// table plays a server script, runs engine operations one after another (each to its
// OnRequestDone), and checks the exact bytes the client sent and what it reported.
#include "mailtest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Op = void (TCustomSmtpClient::*)();
// Pointers to members with one shared signature let a row list its operations as plain data; the
// test body calls them through runRequest.
const Op kConnect = &TCustomSmtpClient::Connect;
const Op kHelo = &TCustomSmtpClient::Helo;
const Op kEhlo = &TCustomSmtpClient::Ehlo;
const Op kAuth = &TCustomSmtpClient::Auth;
const Op kVrfy = &TCustomSmtpClient::Vrfy;
const Op kMailFrom = &TCustomSmtpClient::MailFrom;
const Op kRcptTo = &TCustomSmtpClient::RcptTo;
const Op kData = &TCustomSmtpClient::Data;
const Op kQuit = &TCustomSmtpClient::Quit;
const Op kRset = &TCustomSmtpClient::Rset;
// Open and Mail are sequences: they send several commands but count as one request. In the rows
// below Open connects, sends HELO or EHLO and may go on to AUTH, while Mail runs from MAIL FROM
// over RCPT TO to DATA. The report names smtpRqOpen or smtpRqMail, not the step that ended the
// sequence.
const Op kOpen = &TCustomSmtpClient::Open;
const Op kMail = &TCustomSmtpClient::Mail;

// Rows fill this struct by position, so the field order is part of the table's format, and a new
// field belongs at the end with a default. The last three fields may be left out, but a row that
// gives connectedAfter must also give errorMessage, as std::nullopt if it is not to be checked.
struct Scenario
{
    // Used as the gtest parameter name, so it must be unique in the table and made of letters,
    // digits and underscores.
    std::string name;
    // Played in order. The letter before the colon tells the kind of row: S is a line from the
    // server, C a line expected from the client, R raw bytes with the line ends written out, W a
    // pause, and X the server closing the connection.
    QStringList script;
    // Runs after the port is set and before the first operation, so it can prepare addresses,
    // credentials and the message.
    std::function<void(TestClient &)> setup;
    // Run one after another on the same client. The earlier ones just have to be reported done;
    // the result fields below are compared after the last one.
    std::vector<Op> ops;
    // What the last operation reports.
    TSmtpRequest rq;
    // The code passed with OnRequestDone. It can differ from resultCode: a refused greeting gives
    // 10004 here and 554 there, and a refused QUIT gives 0 here and 500 there.
    quint16 errorCode;
    int resultCode;
    // For a multi-line reply this is its last line alone. When the engine itself fails the
    // request, it can be a text the engine made, starting with 500.
    QString lastResponse;
    std::optional<QString> errorMessage = std::nullopt; // checked when given
    bool connectedAfter = true;
    std::optional<QByteArray> clientBytes = std::nullopt; // default: the script's C: rows
};

QString S(const char *s)
{
    return QString::fromUtf8(s);
}

std::vector<Scenario> scenarios()
{
    const QString greet = S("S: 220 fake ESMTP");
    const auto none = [](TestClient &) {
    };
    // Sets the credentials but no AuthType, so a row that wants a login has to choose the type
    // itself. AuthWithoutTypeSendsNothing depends on that gap.
    const auto login = [](TestClient &c) {
        c.setUsername(S("user"));
        c.setPassword(S("pass"));
    };
    std::vector<Scenario> v;
    // One scenario a row reads better than one field a line.
    // clang-format off

    v.push_back({"Greeting220", {greet}, none, {kConnect}, smtpRqConnect, 0, 0, S("220 fake ESMTP"), S("")});
    // A refused greeting ends the session, unlike a refused HELO. The server's 554 survives in
    // ResultCode, while the request is reported with 10004.
    v.push_back({"GreetingRefused554ClosesConnection", {S("S: 554 go away")}, none, {kConnect}, smtpRqConnect, 10004,
                 554, S("554 go away"), S("554 go away"), false});
    // With no reply code to keep, both codes are 10004.
    v.push_back({"GreetingEmptyLineIsRefused", {S("S: ")}, none, {kConnect}, smtpRqConnect, 10004, 10004, S(""),
                 std::nullopt, false});
    // A hyphen after the code marks a line that is followed by more, so 220-one and 220-two must
    // not complete the connect.
    v.push_back({"MultiLineGreetingCompletesAtLastLine",
                 {S("S: 220-one"), S("S: 220-two"), S("S: 220 three")}, none, {kConnect}, smtpRqConnect, 0, 0,
                 S("220 three")});
    v.push_back({"Helo", {greet, S("C: HELO tester"), S("S: 250 hello")}, none, {kConnect, kHelo}, smtpRqHelo, 0, 0,
                 S("250 hello")});
    v.push_back({"HeloRefusedKeepsConnection", {greet, S("C: HELO tester"), S("S: 501 bad name")}, none,
                 {kConnect, kHelo}, smtpRqHelo, 501, 501, S("501 bad name"), S("501 bad name"), true});
    v.push_back({"EhloMultiLineReply",
                 {greet, S("C: EHLO tester"), S("S: 250-fake"), S("S: 250-AUTH PLAIN LOGIN"), S("S: 250 SIZE 100")},
                 none, {kConnect, kEhlo}, smtpRqEhlo, 0, 0, S("250 SIZE 100")});
    // The reply arrives as "25" and, after a pause, "0 ok" with its line end. The engine has to
    // hold the partial line and join the pieces to "250 ok" before it reads a code.
    v.push_back({"ReplySplitOverTwoReceives",
                 {greet, S("C: HELO tester"), S("R: 25"), S("W: 100"), S("R: 0 ok\\r\\n")}, none, {kConnect, kHelo},
                 smtpRqHelo, 0, 0, S("250 ok")});
    // Both answers come in one block before the second RCPT TO is sent. The first line ends the
    // first recipient, and the rest must be kept as the answer to the next one; dropping it would
    // leave the request waiting.
    v.push_back({"TwoRepliesInOneReceive",
                 {greet, S("C: RCPT TO:<a@x>"), S("R: 250 one\\r\\n251 two\\r\\n"), S("C: RCPT TO:<b@x>")},
                 [](TestClient &c) { c.setRcptName({S("a@x"), S("b@x")}); }, {kConnect, kRcptTo}, smtpRqRcptTo, 0, 0,
                 S("251 two")});
    // A line without a code is a final line with code 0: no answer to a command that
    // waits for a definite one, so the request fails and the connection stays.
    v.push_back({"EmptyReplyLineFailsTheRequest", {greet, S("C: HELO tester"), S("S: ")}, none, {kConnect, kHelo},
                 smtpRqHelo, 500, 500, S(""), S("500 Unrecognised reply: "), true});
    // LastResponse keeps the server's line as it came, while ErrorMessage wraps it in a 500 text.
    v.push_back({"ReplyWithoutDigitsFailsTheRequest", {greet, S("C: HELO tester"), S("S: hello there")}, none,
                 {kConnect, kHelo}, smtpRqHelo, 500, 500, S("hello there"), S("500 Unrecognised reply: hello there"),
                 true});
    // The limit counts the code and the blank: 4 + 4089 = 4093 characters, the longest line still
    // accepted.
    v.push_back({"LongestReplyLine4093Characters",
                 {greet, S("C: HELO tester"), S("S: 250 ") + QString(4089, QLatin1Char('x'))}, none,
                 {kConnect, kHelo}, smtpRqHelo, 0, 0, S("250 ") + QString(4089, QLatin1Char('x'))});
    // 4 + 5000 = 5004 characters is over the limit. The connection is dropped as well, in contrast
    // to a reply that is merely unrecognised.
    v.push_back({"OverLongReplyLineFailsAndDrops",
                 {greet, S("C: HELO tester"), S("S: 250 ") + QString(5000, QLatin1Char('x'))}, none,
                 {kConnect, kHelo}, smtpRqHelo, 10004, 500, S("500 Reply line too long (more than 4093 characters)"),
                 S("500 Reply line too long (more than 4093 characters)"), false});
    // No reply to HELO came, so LastResponse still shows the greeting and ErrorMessage stays
    // empty; 10004 alone tells of the failure.
    v.push_back({"ServerClosesDuringRequest", {greet, S("C: HELO tester"), S("X:")}, none, {kConnect, kHelo},
                 smtpRqHelo, 10004, 10004, S("220 fake ESMTP"), S(""), false});
    v.push_back({"Vrfy", {greet, S("C: VRFY bob"), S("S: 250 Bob <bob@x>")},
                 [](TestClient &c) { c.setHdrTo(S("bob")); }, {kConnect, kVrfy}, smtpRqVrfy, 0, 0,
                 S("250 Bob <bob@x>")});
    v.push_back({"Rset", {greet, S("C: RSET"), S("S: 250 ok")}, none, {kConnect, kRset}, smtpRqRset, 0, 0,
                 S("250 ok")});
    // The blanks around the address are trimmed first, so the brackets already there are
    // recognised and not doubled.
    v.push_back({"MailFromTrimmedWithBrackets", {greet, S("C: MAIL FROM:<me@x.cn>"), S("S: 250 ok")},
                 [](TestClient &c) { c.setFromName(S("  <me@x.cn>  ")); }, {kConnect, kMailFrom}, smtpRqMailFrom, 0,
                 0, S("250 ok")});
    v.push_back({"MailFromGetsBrackets", {greet, S("C: MAIL FROM:<me@x.cn>"), S("S: 250 ok")},
                 [](TestClient &c) { c.setFromName(S(" me@x.cn ")); }, {kConnect, kMailFrom}, smtpRqMailFrom, 0, 0,
                 S("250 ok")});
    // One refusal does not stop the list: the 550 for b@x stays in ErrorMessage, but the request
    // ends with the 251 of the last recipient. The three names also cover the address forms: "
    // <a@x> " is trimmed, "b@x" gains brackets, and "Bee <c@x>" goes out as it is.
    v.push_back({"RcptRefusedMiddleRecipientStillSucceeds",
                 {greet, S("C: RCPT TO:<a@x>"), S("S: 250 ok"), S("C: RCPT TO:<b@x>"), S("S: 550 no such user"),
                  S("C: RCPT TO:Bee <c@x>"), S("S: 251 will forward")},
                 [](TestClient &c) { c.setRcptName({S(" <a@x> "), S("b@x"), S("Bee <c@x>")}); },
                 {kConnect, kRcptTo}, smtpRqRcptTo, 0, 0, S("251 will forward"), S("550 no such user")});
    // The counterpart of the row above: two accepted recipients do not help when the last one is
    // refused, since the last answer decides the result.
    v.push_back({"RcptRefusedLastRecipientFails",
                 {greet, S("C: RCPT TO:<a@x>"), S("S: 250 ok"), S("C: RCPT TO:<b@x>"), S("S: 250 ok"),
                  S("C: RCPT TO:<c@x>"), S("S: 550 no")},
                 [](TestClient &c) { c.setRcptName({S("a@x"), S("b@x"), S("c@x")}); }, {kConnect, kRcptTo},
                 smtpRqRcptTo, 550, 550, S("550 no"), S("550 no")});
    // The script has no C: row after DATA, so a message line sent in spite of the 554 would show
    // up as extra bytes.
    v.push_back({"DataRefusedSendsNoMessageLine", {greet, S("C: DATA"), S("S: 554 no thanks")},
                 [](TestClient &c) {
                     c.setOwnHeaders(true);
                     c.setMailMessage({S("hello")});
                 },
                 {kConnect, kData}, smtpRqData, 554, 554, S("554 no thanks"), S("554 no thanks")});
    // A line that starts with a dot gets one more, so that a lone dot can mark the end of the
    // message: ".first" becomes "..first", "." becomes ".." and "..two" becomes "...two". The dot
    // in "end." is not at the start and stays single.
    v.push_back({"DataDotStuffingIncludingFirstLine",
                 {greet, S("C: DATA"), S("S: 354 go ahead"), S("C: ..first"), S("C: middle"), S("C: .."),
                  S("C: ...two"), S("C: end."), S("C: ."), S("S: 250 queued")},
                 [](TestClient &c) {
                     c.setOwnHeaders(true);
                     c.setMailMessage({S(".first"), S("middle"), S("."), S("..two"), S("end.")});
                 },
                 {kConnect, kData}, smtpRqData, 0, 0, S("250 queued")});
    // Without message lines the closing dot must still be sent, or the server would go on waiting
    // for data after its 354.
    v.push_back({"DataEmptyMessageSendsDotAfter354",
                 {greet, S("C: DATA"), S("S: 354 go ahead"), S("C: ."), S("S: 250 queued")},
                 [](TestClient &c) { c.setOwnHeaders(true); }, {kConnect, kData}, smtpRqData, 0, 0,
                 S("250 queued")});
    // For QUIT the closed connection is the expected end, so it is reported as 0 and not as 10004.
    v.push_back({"QuitEndsWhenServerCloses", {greet, S("C: QUIT"), S("S: 221 bye"), S("X:")}, none,
                 {kConnect, kQuit}, smtpRqQuit, 0, 0, S("221 bye"), S(""), false});
    // The close still ends the request with 0, and the refusal is left to be read from ResultCode.
    v.push_back({"QuitRefusedKeepsItsCode", {greet, S("C: QUIT"), S("S: 500 no"), S("X:")}, none,
                 {kConnect, kQuit}, smtpRqQuit, 0, 500, S("500 no"), S("500 no"), false});

    // Sequences and login.
    v.push_back({"OpenWithoutAuthSendsHelo", {greet, S("C: HELO tester"), S("S: 250 hello")}, none, {kOpen},
                 smtpRqOpen, 0, 0, S("250 hello"), S("")});
    // A sequence reports the result code of its failing step, so the request ends with 554 here,
    // where a plain Connect gives 10004.
    v.push_back({"OpenGreeting554SendsNothing", {S("S: 554 busy")}, login, {kOpen}, smtpRqOpen, 554, 554,
                 S("554 busy"), S("554 busy"), false});
    // A server that refuses EHLO is greeted again with HELO, and the login is then left out
    // although a type is set. Open succeeds, yet ErrorMessage still holds the refused EHLO.
    v.push_back({"OpenEhloRefusedFallsBackToHeloAndSkipsAuth",
                 {greet, S("C: EHLO tester"), S("S: 500 what"), S("C: HELO tester"), S("S: 250 hello")},
                 [&](TestClient &c) {
                     login(c);
                     c.setAuthType(smtpAuthLogin);
                 },
                 {kOpen}, smtpRqOpen, 0, 0, S("250 hello"), S("500 what")});
    v.push_back({"OpenAuthPlain",
                 {greet, S("C: EHLO tester"), S("S: 250-fake"), S("S: 250 AUTH PLAIN"),
                  S("C: AUTH PLAIN dXNlcgB1c2VyAHBhc3M="), S("S: 235 ok")},
                 [&](TestClient &c) {
                     login(c);
                     c.setAuthType(smtpAuthPlain);
                 },
                 {kOpen}, smtpRqOpen, 0, 0, S("235 ok"), S("")});
    // FromName is set to something other than the user name, and the AUTH line must be the same as
    // in OpenAuthPlain.
    v.push_back({"OpenAuthPlainLogsInTheUserNotTheSender",
                 {greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH PLAIN dXNlcgB1c2VyAHBhc3M="),
                  S("S: 235 ok")},
                 [&](TestClient &c) {
                     login(c);
                     c.setFromName(S("from@x"));
                     c.setAuthType(smtpAuthPlain);
                 },
                 {kOpen}, smtpRqOpen, 0, 0, S("235 ok")});
    v.push_back({"OpenAuthLogin",
                 {greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH LOGIN"), S("S: 334 VXNlcm5hbWU6"),
                  S("C: dXNlcg=="), S("S: 334 UGFzc3dvcmQ6"), S("C: cGFzcw=="), S("S: 235 ok")},
                 [&](TestClient &c) {
                     login(c);
                     c.setAuthType(smtpAuthLogin);
                 },
                 {kOpen}, smtpRqOpen, 0, 0, S("235 ok")});
    // The refusal fails the sequence but leaves the connection open.
    v.push_back({"OpenAuthLoginPasswordRefused",
                 {greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH LOGIN"), S("S: 334 VXNlcm5hbWU6"),
                  S("C: dXNlcg=="), S("S: 334 UGFzc3dvcmQ6"), S("C: cGFzcw=="), S("S: 535 bad credentials")},
                 [&](TestClient &c) {
                     login(c);
                     c.setAuthType(smtpAuthLogin);
                 },
                 {kOpen}, smtpRqOpen, 535, 535, S("535 bad credentials"), S("535 bad credentials"), true});
    v.push_back({"OpenAuthCramMd5Rfc2195Example",
                 {greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH CRAM-MD5"),
                  S("S: 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"),
                  S("C: dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw"), S("S: 235 ok")},
                 [](TestClient &c) {
                     c.setUsername(S("tim"));
                     c.setPassword(S("tanstaaftanstaaf"));
                     c.setAuthType(smtpAuthCramMD5);
                 },
                 {kOpen}, smtpRqOpen, 0, 0, S("235 ok")});
    // The password has 70 + 1 = 71 characters, more than the 64-byte block of HMAC-MD5, so the key
    // has to be hashed before use. The closing X lies beyond the block, where a key simply cut at
    // 64 bytes would lose it.
    v.push_back({"OpenAuthCramMd5PasswordLongerThanBlock",
                 {greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH CRAM-MD5"),
                  S("S: 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"),
                  S("C: dGltIDVkMjdiN2UwNDZiNDgwZDg3NjQ3NTkxZDg5OWI5ZDI4"), S("S: 235 ok")},
                 [](TestClient &c) {
                     c.setUsername(S("tim"));
                     c.setPassword(QString(70, QLatin1Char('p')) + S("X"));
                     c.setAuthType(smtpAuthCramMD5);
                 },
                 {kOpen}, smtpRqOpen, 0, 0, S("235 ok")});
    // A 334 with nothing after it gives no challenge to answer. The engine fails the login itself
    // with 500 and sends no further line.
    v.push_back({"CramMd5PromptWithoutChallenge",
                 {greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH CRAM-MD5"), S("S: 334")},
                 [&](TestClient &c) {
                     login(c);
                     c.setAuthType(smtpAuthCramMD5);
                 },
                 {kOpen}, smtpRqOpen, 500, 500, S("500 Malformed MD5 Challege: 334"),
                 S("500 Malformed MD5 Challege: 334"), true});
    v.push_back({"CramMd5ChallengeNotBase64",
                 {greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH CRAM-MD5"), S("S: 334 !!not*base64")},
                 [&](TestClient &c) {
                     login(c);
                     c.setAuthType(smtpAuthCramMD5);
                 },
                 {kOpen}, smtpRqOpen, 500, 500, S("500 Malformed MD5 Challege: 334 !!not*base64")});
    // After HELO alone the engine refuses AUTH locally: the request is reported with 500 through
    // OnRequestDone, and no AUTH line goes out.
    v.push_back({"AuthWithoutEhloSendsNothing", {greet, S("C: HELO tester"), S("S: 250 ok")},
                 [&](TestClient &c) {
                     login(c);
                     c.setAuthType(smtpAuthPlain);
                 },
                 {kConnect, kHelo, kAuth}, smtpRqAuth, 500, 500, S("500 ESMTP not supported."),
                 S("500 ESMTP not supported.")});
    v.push_back({"AuthWithoutTypeSendsNothing", {greet, S("C: EHLO tester"), S("S: 250 ok")}, login,
                 {kConnect, kEhlo, kAuth}, smtpRqAuth, 500, 500, S("500 No Authorization Type Selected."),
                 S("500 No Authorization Type Selected.")});
    // Two recipients were accepted, but the refused last one fails the RCPT TO step, and Mail
    // stops before DATA.
    v.push_back({"MailLastRecipientRefusedSkipsData",
                 {greet, S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 ok"),
                  S("C: RCPT TO:<b@x>"), S("S: 250 ok"), S("C: RCPT TO:<c@x>"), S("S: 550 unknown")},
                 [](TestClient &c) {
                     c.setFromName(S("me@x"));
                     c.setRcptName({S("a@x"), S("b@x"), S("c@x")});
                 },
                 {kConnect, kMail}, smtpRqMail, 550, 550, S("550 unknown"), S("550 unknown")});
    // RcptName is left empty on purpose. Called directly, RcptTo raises for that; as a later step
    // of Mail, the same text must arrive as a reported 500, because the caller's call has already
    // returned.
    v.push_back({"MailLaterStepThatCannotStartEndsWith500",
                 {greet, S("C: MAIL FROM:<me@x>"), S("S: 250 ok")},
                 [](TestClient &c) {
                     c.setFromName(S("me@x"));
                     c.setOwnHeaders(true);
                 },
                 {kConnect, kMail}, smtpRqMail, 500, 500, S("500 RcptName list is empty"),
                 S("500 RcptName list is empty"), true});
    // The empty message line separates headers from body and must go out as an empty line of its
    // own.
    v.push_back({"MailWholeTransaction",
                 {greet, S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 ok"),
                  S("C: DATA"), S("S: 354 go"), S("C: Subject: hi"), S("C: "), S("C: body"), S("C: ."),
                  S("S: 250 queued")},
                 [](TestClient &c) {
                     c.setFromName(S("me@x"));
                     c.setRcptName({S("a@x")});
                     c.setOwnHeaders(true);
                     c.setMailMessage({S("Subject: hi"), S(""), S("body")});
                 },
                 {kConnect, kMail}, smtpRqMail, 0, 0, S("250 queued"), S("")});
    // clang-format on
    return v;
}

class EngineScenario : public ::testing::TestWithParam<Scenario>
{};

TEST_P(EngineScenario, Plays)
{
    const Scenario &sc = GetParam();
    FakeSmtpServer server(sc.script);
    TestClient client;
    client.setPort(server.portText());
    sc.setup(client);
    Recorder rec(client);

    // An operation that is not reported done ends the test here, since a further call on a busy
    // engine would raise instead of testing anything.
    for (Op op : sc.ops)
        ASSERT_TRUE(runRequest(client, rec, op)) << "an operation was not reported done";
    // Let the server take any bytes still on the way.
    waitUntil([&] { return false; }, 50);

    // Guards the last() calls below, which need a list that is not empty.
    ASSERT_FALSE(rec.done.isEmpty());
    EXPECT_EQ(rec.done.last().first, sc.rq);
    EXPECT_EQ(rec.done.last().second, sc.errorCode);
    EXPECT_EQ(client.ResultCode(), sc.resultCode);
    EXPECT_EQ(client.LastResponse(), sc.lastResponse);
    if (sc.errorMessage) {
        EXPECT_EQ(client.ErrorMessage(), *sc.errorMessage);
    }
    EXPECT_EQ(client.Connected(), sc.connectedAfter);
    // Success or failure, the engine must come back to ready, or it would refuse the next request.
    EXPECT_EQ(client.State(), smtpReady);
    EXPECT_EQ(rec.done.size(), qsizetype(sc.ops.size())) << "each request is reported exactly once";
    const QByteArray expected = sc.clientBytes ? *sc.clientBytes : server.expectedClientBytes();
    // This compares the whole byte stream, so extra or missing commands are caught too. As
    // std::string, both sides are printed as text on failure.
    EXPECT_EQ(server.received().toStdString(), expected.toStdString());
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, EngineScenario, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &p) { return p.param.name; });

} // namespace
