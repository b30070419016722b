// The session's behaviours as scripted conversations: each row of the table plays a
// server script and sends one mail through it; then it checks the exact bytes the client
// sent, QUIT included, and what the request reported.
#include "mailtest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using mail::SmtpSession;
using Auth = SmtpSession::AuthMechanism;

// What a scenario may change before sending. As it stands it sends an empty message to one
// recipient without a login, which is the mail that mailed() describes. The session gets a pointer
// to the message, so the fixture has to live until the request is reported.
struct Fixture
{
    SmtpSession session;
    mail::Envelope envelope{S("me@x"), {S("a@x")}};
    LineSource message;
};

// How a request ends: its kind of failure and the refusing reply's code.
struct Ends
{
    mail::FailureKind kind = mail::FailureKind::None;
    // Compared only when the kind is ServerRefused; the other ends leave it at 0.
    int replyCode = 0;
};
Ends ok()
{
    return {};
}
Ends refused(int code)
{
    return {mail::FailureKind::ServerRefused, code};
}
Ends badReply()
{
    return {mail::FailureKind::BadReply, 0};
}
Ends local()
{
    return {mail::FailureKind::Local, 0};
}
Ends closed()
{
    return {mail::FailureKind::Network, 0};
}

// The table fills this by position, so the order of the fields matters. The last two may be left
// off a row and are then not checked, whereas an errorText of S("") demands an empty text.
struct Scenario
{
    std::string name;
    // The server's side; a client that follows it exactly sends its "C: " rows. Where the
    // connection outlives the failure, the script ends with the QUIT said after it.
    QStringList script;
    // Runs after the session has been pointed at the server and before send().
    std::function<void(Fixture &)> setup;
    // What the request reports.
    Ends ends;
    // Checked in every row. It is not always a line from the server: where the session itself
    // finds the fault it can be the session's own text, such as "500 Reply line too long".
    QString lastReply;
    std::optional<QString> errorText = std::nullopt; // checked when given
    std::optional<QStringList> trace = std::nullopt; // the whole trace, when given
};

// Some rows spell this greeting out again in their expected trace, last reply or error text, so a
// change here has to be made there too.
const QString Greet = S("S: 220 fake ESMTP");

// The orderly end of every attempt whose connection is still up.
const QStringList Quit{S("C: QUIT"), S("S: 221 bye")};

// The greeting and EHLO, then the given rows.
QStringList opened(const QStringList &rows)
{
    return QStringList{Greet, S("C: EHLO tester"), S("S: 250 hello")} + rows;
}

// The fixture's mail, taken with `finalReply` to its ".", and QUIT.
QStringList mailed(const QString &finalReply = S("250 queued"))
{
    // Fits only rows that leave the fixture's envelope and message alone: the addresses are fixed,
    // and the "." follows the 354 at once because the message is empty. The reply is given without
    // its "S: ".
    return QStringList{S("C: MAIL FROM:<me@x>"),
                       S("S: 250 ok"),
                       S("C: RCPT TO:<a@x>"),
                       S("S: 250 ok"),
                       S("C: DATA"),
                       S("S: 354 go"),
                       S("C: ."),
                       S("S: ") + finalReply} +
           Quit;
}

// The trace of a conversation of "S: " and "C: " rows.
QStringList traceOf(const QStringList &rows)
{
    QStringList out;
    // "S: 250 ok" becomes "< 250 ok", and a row with any other first letter becomes a "> " line.
    // Raw "R: " rows would therefore come out wrong, so scenarios using them pass equivalent "S: "
    // rows instead.
    for (const QString &row : rows)
        out.append((row.startsWith(u'S') ? S("< ") : S("> ")) + row.mid(3));
    return out;
}

std::vector<Scenario> scenarios()
{
    const auto none = [](Fixture &) {
    };
    // This helper and the ones below return lambdas that capture by value, because the setup runs
    // in the test body, long after this function has returned.
    const auto login = [](Auth mechanism) {
        return [mechanism](Fixture &f) {
            f.session.setLogin(mechanism, S("user"), S("pass"));
        };
    };
    const auto recipients = [](const QStringList &list) {
        return [list](Fixture &f) {
            f.envelope.recipients = list;
        };
    };
    const auto lines = [](const QByteArrayList &body) {
        return [body](Fixture &f) {
            f.message.setLines(body);
        };
    };
    // Sets the login as well, so that a row can show no credentials going out before encryption;
    // Auth::None stands for no login.
    const auto startTls = [](Auth mechanism) {
        return [mechanism](Fixture &f) {
            f.session.setSecurity(SmtpSession::Security::StartTls);
            f.session.setLogin(mechanism, S("user"), S("pass"));
        };
    };
    // 4 characters of code and blank plus 4089 make 4093, the longest reply line the session
    // accepts.
    const QString longest = S("250 ") + QString(4089, QLatin1Char('x'));
    std::vector<Scenario> v;
    // One scenario a row reads better than one field a line.
    // clang-format off

    // Greeting, replies, reply lines.
    v.push_back({"WithoutLoginTheMailFollowsEhlo", opened(mailed()), none, ok(), S("250 queued"), S(""),
                 traceOf(opened(mailed()))});
    // The script has no "C: " row, so even a QUIT after this greeting would fail the comparison of
    // bytes.
    v.push_back({"GreetingRefused554ClosesConnection", {S("S: 554 go away")}, none, refused(554), S("554 go away"),
                 S("554 go away")});
    // A configured login must make no difference: the refusal comes before EHLO and AUTH.
    v.push_back({"GreetingRefusedSendsNoEhlo", {S("S: 554 busy")}, login(Auth::Login), refused(554), S("554 busy"),
                 S("554 busy")});
    // An empty line as greeting counts as a network failure, while the same line in answer to
    // EHLO, further down, is a bad reply followed by QUIT.
    v.push_back({"GreetingEmptyLineIsRefused", {S("S: ")}, none, closed(), S("")});
    // The hyphen after the code marks a line with more to come; EHLO may go out only after "220
    // three", the first line with a blank there.
    v.push_back({"MultiLineGreetingCompletesAtLastLine",
                 QStringList{S("S: 220-one"), S("S: 220-two"), S("S: 220 three"), S("C: EHLO tester"), S("S: 250 hello")} +
                     mailed(),
                 none, ok(), S("250 queued"), S(""),
                 traceOf(QStringList{S("S: 220-one"), S("S: 220-two"), S("S: 220 three"), S("C: EHLO tester"),
                                     S("S: 250 hello")} + mailed())});
    // A refused EHLO is tried again as HELO, and only the refusal of that ends the request. The
    // connection is still up, so QUIT follows.
    v.push_back({"HeloRefusedKeepsConnection",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 501 bad name"), S("C: HELO tester"), S("S: 501 bad name")} +
                     Quit,
                 none, refused(501), S("501 bad name"), S("501 bad name")});
    // The trace is written out instead of taken from traceOf() because it must show the
    // credentials as ********, while the script still demands the real ones on the wire.
    v.push_back({"EhloMultiLineReplyCompletesAtLastLine",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 250-fake"), S("S: 250-AUTH PLAIN LOGIN"), S("S: 250 SIZE 100"),
                             S("C: AUTH PLAIN dXNlcgB1c2VyAHBhc3M="), S("S: 235 ok")} + mailed(),
                 login(Auth::Plain), ok(), S("250 queued"), S(""),
                 QStringList{S("< 220 fake ESMTP"), S("> EHLO tester"), S("< 250-fake"), S("< 250-AUTH PLAIN LOGIN"),
                             S("< 250 SIZE 100"), S("> AUTH PLAIN ********"), S("< 235 ok")} + traceOf(mailed())});
    // The reply is cut inside its code, "25" and then "0 ok", with a wait in between. The session
    // has to keep the first part until the line end arrives, and the trace shows a single "250
    // ok".
    v.push_back({"ReplySplitOverTwoReceives",
                 QStringList{Greet, S("C: EHLO tester"), S("R: 25"), S("W: 100"), S("R: 0 ok\\r\\n")} + mailed(), none, ok(),
                 S("250 queued"), S(""), traceOf(QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok")} + mailed())});
    // A line without a code is a final line with code 0: no answer to a command that
    // waits for a definite one, so the request fails and the connection stays.
    v.push_back({"EmptyReplyLineFailsTheRequest", QStringList{Greet, S("C: EHLO tester"), S("S: ")} + Quit, none,
                 badReply(), S(""), S("500 Unrecognised reply: ")});
    v.push_back({"ReplyWithoutDigitsFailsTheRequest", QStringList{Greet, S("C: EHLO tester"), S("S: hello there")} + Quit,
                 none, badReply(), S("hello there"), S("500 Unrecognised reply: hello there")});
    // Exactly at the limit, so the line is accepted and handed on uncut.
    v.push_back({"LongestReplyLine4093Characters", opened(mailed(longest)), none, ok(), longest});
    // 4 + 5000 characters exceed the limit of 4093. The connection is dropped, hence no QUIT in
    // the script, unlike a bad reply of normal length.
    v.push_back({"OverLongReplyLineFailsAndDrops",
                 {Greet, S("C: EHLO tester"), S("S: 250 ") + QString(5000, QLatin1Char('x'))}, none, badReply(),
                 S("500 Reply line too long (more than 4093 characters)"),
                 S("500 Reply line too long (more than 4093 characters)")});
    // EHLO got no answer, so the last reply, which the error text quotes, is still the greeting.
    v.push_back({"ServerClosesDuringRequest", {Greet, S("C: EHLO tester"), S("X:")}, none, closed(),
                 S("220 fake ESMTP"), S("The server closed the connection after \"220 fake ESMTP\"")});

    // Login.
    v.push_back({"EhloRefusedFallsBackToHeloAndSkipsLogin",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 500 what"), S("C: HELO tester"), S("S: 250 hello")} +
                     mailed(),
                 login(Auth::Login), ok(), S("250 queued"), S("")});
    v.push_back({"AuthPlain",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 250-fake"), S("S: 250 AUTH PLAIN"),
                             S("C: AUTH PLAIN dXNlcgB1c2VyAHBhc3M="), S("S: 235 ok")} + mailed(),
                 login(Auth::Plain), ok(), S("250 queued"), S("")});
    // The EHLO reply lists no AUTH at all, yet the login is attempted: the mechanism comes from
    // setLogin(), not from what the server offers. The name and the password each wait for a 334
    // of their own.
    v.push_back({"AuthLogin",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH LOGIN"), S("S: 334 VXNlcm5hbWU6"),
                             S("C: dXNlcg=="), S("S: 334 UGFzc3dvcmQ6"), S("C: cGFzcw=="), S("S: 235 ok")} + mailed(),
                 login(Auth::Login), ok(), S("250 queued")});
    // The failed login ends the request; no MAIL FROM is tried without it.
    v.push_back({"AuthLoginPasswordRefused",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH LOGIN"), S("S: 334 VXNlcm5hbWU6"),
                             S("C: dXNlcg=="), S("S: 334 UGFzc3dvcmQ6"), S("C: cGFzcw=="), S("S: 535 bad credentials")} +
                     Quit,
                 login(Auth::Login), refused(535), S("535 bad credentials"), S("535 bad credentials")});
    // The client's answer is the base64 form of the user name and the keyed MD5 digest of the
    // decoded challenge, so this one row checks the decoding, the digest and the encoding
    // together.
    v.push_back({"AuthCramMd5Rfc2195Example",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH CRAM-MD5"),
                             S("S: 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"),
                             S("C: dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw"), S("S: 235 ok")} + mailed(),
                 [](Fixture &f) { f.session.setLogin(Auth::CramMd5, S("tim"), S("tanstaaftanstaaf")); }, ok(),
                 S("250 queued")});
    // The password has 71 characters, more than the 64-byte block of MD5, so HMAC has to hash it
    // before using it as the key. The final X lies beyond the block, so a key merely cut at 64
    // bytes would give another digest.
    v.push_back({"AuthCramMd5PasswordLongerThanBlock",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH CRAM-MD5"),
                             S("S: 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"),
                             S("C: dGltIDVkMjdiN2UwNDZiNDgwZDg3NjQ3NTkxZDg5OWI5ZDI4"), S("S: 235 ok")} + mailed(),
                 [](Fixture &f) {
                     f.session.setLogin(Auth::CramMd5, S("tim"), QString(70, QLatin1Char('p')) + S("X"));
                 },
                 ok(), S("250 queued")});
    // A 334 without a challenge must not be answered with a digest of nothing; the session gives
    // up the login and says QUIT.
    v.push_back({"CramMd5PromptWithoutChallenge",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH CRAM-MD5"), S("S: 334")} + Quit,
                 login(Auth::CramMd5), badReply(), S("500 Malformed MD5 Challege: 334"),
                 S("500 Malformed MD5 Challege: 334")});
    // The decoding has to be strict: a lenient decoder would skip '!' and '*' and answer a
    // challenge the server never sent.
    v.push_back({"CramMd5ChallengeNotBase64",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 250 ok"), S("C: AUTH CRAM-MD5"), S("S: 334 !!not*base64")} +
                     Quit,
                 login(Auth::CramMd5), badReply(), S("500 Malformed MD5 Challege: 334 !!not*base64")});

    // The mail transaction.
    // An address is a plain mailbox or nothing goes out, not even a connection: brackets,
    // names and parameters would let the text of a field add to the command.
    v.push_back({"SenderInBracketsIsRefusedBeforeMailFrom", {}, [](Fixture &f) { f.envelope.sender = S("  <me@x.cn>  "); },
                 local(),
                 S("500 Invalid sender address '  <me@x.cn>  ': give the bare address, without '<' and '>' or a name")});
    // The first recipient is fine and still nothing goes out: all addresses are checked before
    // connecting. Sent as it stands, the '>' inside the second would close the address and turn
    // the rest into parameters of RCPT TO.
    v.push_back({"RecipientWithParametersIsRefusedBeforeMailFrom", {},
                 recipients({S("a@x"), S("c@example.org> ORCPT=rfc822;boss@example.org <")}), local(),
                 S("500 Invalid recipient address 'c@example.org> ORCPT=rfc822;boss@example.org <': give the bare "
                   "address, without '<' and '>' or a name")});
    // The line break would end the RCPT command and make DATA a command of its own. The error text
    // shows it as a visible \r\n, so the message itself stays on one line.
    v.push_back({"RecipientWithLineBreakIsRefusedBeforeMailFrom", {}, recipients({S("you@example.org\r\nDATA")}), local(),
                 S("500 Invalid recipient address 'you@example.org\\r\\nDATA': the address contains a line break")});
    v.push_back({"MailFromGetsBrackets",
                 opened({S("C: MAIL FROM:<me@x.cn>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 550 no")}) + Quit,
                 [](Fixture &f) { f.envelope.sender = S(" me@x.cn "); }, refused(550), S("550 no")});
    // "251 two" arrives before the second RCPT has been sent. It must be kept and taken as the
    // reply to that command, not to the one before; the trace therefore lists it after RCPT
    // TO:<b@x>.
    v.push_back({"TwoRepliesInOneReceive",
                 opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"),
                         S("R: 250 one\\r\\n251 two\\r\\n"), S("C: RCPT TO:<b@x>"), S("C: DATA"),
                         S("S: 554 no thanks")}) + Quit,
                 recipients({S("a@x"), S("b@x")}), refused(554), S("554 no thanks"), S("554 no thanks"),
                 traceOf(opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 one"),
                                 S("C: RCPT TO:<b@x>"), S("S: 251 two"), S("C: DATA"), S("S: 554 no thanks")}) + Quit)});
    // 251 counts as acceptance just as 250 does, so a and c get the mail although b is refused.
    v.push_back({"RefusedMiddleRecipientDoesNotStopTheMail",
                 opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 ok"),
                         S("C: RCPT TO:<b@x>"), S("S: 550 no such user"), S("C: RCPT TO:<c@x>"),
                         S("S: 251 will forward"), S("C: DATA"), S("S: 354 go"), S("C: ."), S("S: 250 queued")}) + Quit,
                 recipients({S(" a@x "), S("b@x"), S("c@x")}), ok(), S("250 queued"), S("")});
    // Whether DATA follows depends on some recipient having been accepted, not on the reply to the
    // last one.
    v.push_back({"RefusedLastRecipientStillSendsToTheOthers",
                 opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 ok"),
                         S("C: RCPT TO:<b@x>"), S("S: 250 ok"), S("C: RCPT TO:<c@x>"), S("S: 550 unknown"),
                         S("C: DATA"), S("S: 354 go"), S("C: ."), S("S: 250 queued")}) + Quit,
                 recipients({S("a@x"), S("b@x"), S("c@x")}), ok(), S("250 queued"), S("")});
    // With nobody left to receive the mail, the request ends with the last refusal, 553, and not
    // the first.
    v.push_back({"EveryRecipientRefusedSkipsData",
                 opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 550 no a"),
                         S("C: RCPT TO:<b@x>"), S("S: 553 no b")}) + Quit,
                 recipients({S("a@x"), S("b@x")}), refused(553), S("553 no b"), S("553 no b")});
    // A temporary refusal wins over a permanent one that comes later: 451 is reported, not 550, so
    // the mail still counts as one to try again.
    v.push_back({"NoneTakenAndOneRefusedForNowMayPassLater",
                 opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 451 later"),
                         S("C: RCPT TO:<b@x>"), S("S: 550 no b")}) + Quit,
                 recipients({S("a@x"), S("b@x")}), refused(451), S("451 later"), S("451 later")});
    // With the flag set, one temporary refusal holds the mail back from everybody. The remaining
    // recipients are still asked, but no DATA follows, and the result carries the 452 and not the
    // later 250.
    v.push_back({"SomeRefusedForNowPutTheWholeMailOffWhereAsked",
                 opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 ok"),
                         S("C: RCPT TO:<b@x>"), S("S: 452 full"), S("C: RCPT TO:<c@x>"), S("S: 250 ok")}) + Quit,
                 [](Fixture &f) {
                     f.envelope.recipients = {S("a@x"), S("b@x"), S("c@x")};
                     f.envelope.deferOnTemporaryRefusal = true;
                 },
                 refused(452), S("452 full"), S("452 full")});
    // The same 452 without the flag: a gets the mail, and the request succeeds.
    v.push_back({"SomeRefusedForNowGetNothingWhileTheOthersGetTheMail",
                 opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 ok"),
                         S("C: RCPT TO:<b@x>"), S("S: 452 full"), S("C: DATA"), S("S: 354 go"), S("C: ."),
                         S("S: 250 queued")}) + Quit,
                 recipients({S("a@x"), S("b@x")}), ok(), S("250 queued"), S("")});
    // After the refusal the server is back to reading commands and would take "hello" for one.
    v.push_back({"DataRefusedSendsNoMessageLine",
                 opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 ok"),
                         S("C: DATA"), S("S: 554 no thanks")}) + Quit,
                 lines({"hello"}), refused(554), S("554 no thanks"), S("554 no thanks")});
    // A line starting with "." gets one more, so "." goes out as ".." and cannot end the message
    // early, and "..two" becomes "...two". The dot at the end of "end." is left alone.
    v.push_back({"DotStuffingIncludingTheFirstLine",
                 opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 ok"),
                         S("C: DATA"), S("S: 354 go ahead"), S("C: ..first"), S("C: middle"), S("C: .."),
                         S("C: ...two"), S("C: end."), S("C: ."), S("S: 250 queued")}) + Quit,
                 lines({".first", "middle", ".", "..two", "end."}), ok(), S("250 queued")});
    v.push_back({"EmptyMessageSendsTheDotAfter354", opened(mailed()), none, ok(), S("250 queued")});
    // The empty line between header and body has to go out as a bare line end; without it the body
    // would be read as part of the header.
    v.push_back({"WholeTransaction",
                 opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"), S("S: 250 ok"),
                         S("C: DATA"), S("S: 354 go"), S("C: Subject: hi"), S("C: "), S("C: body"), S("C: ."),
                         S("S: 250 queued")}) + Quit,
                 lines({"Subject: hi", "", "body"}), ok(), S("250 queued"), S("")});

    // STARTTLS: nothing but EHLO and STARTTLS before encryption, and no way around it.
    v.push_back({"StartTlsRefusedEndsTheRequestBeforeTheLogin",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 250-fake"), S("S: 250 STARTTLS"), S("C: STARTTLS"),
                             S("S: 454 4.7.0 TLS not available")} + Quit,
                 startTls(Auth::Login), refused(454), S("454 4.7.0 TLS not available"),
                 S("454 4.7.0 TLS not available")});
    // The server does not offer STARTTLS, and the client asks all the same. The refusal ends the
    // request; the mail must not go on unencrypted.
    v.push_back({"StartTlsIsAskedForWithoutALoginToo",
                 QStringList{Greet, S("C: EHLO tester"), S("S: 250 fake"), S("C: STARTTLS"), S("S: 502 5.5.1 unknown")} +
                     Quit,
                 startTls(Auth::None), refused(502), S("502 5.5.1 unknown"), S("502 5.5.1 unknown")});
    // Without StartTls a 500 to EHLO leads to HELO, as shown above. HELO offers no extensions and
    // so no STARTTLS, which is why the request ends here instead.
    v.push_back({"StartTlsEhloRefusedIsNoReasonForHelo", QStringList{Greet, S("C: EHLO tester"), S("S: 500 what")} + Quit,
                 startTls(Auth::Plain), refused(500), S("500 what"), S("500 what")});
    // clang-format on
    return v;
}

class SessionScenario : public ::testing::TestWithParam<Scenario>
{};

// Plays one row. The address, the setup and the recorder all have to be in place before send(),
// and the fixture outlives the wait below, so a late second report would still be counted.
TEST_P(SessionScenario, Plays)
{
    const Scenario &sc = GetParam();
    FakeSmtpServer server(sc.script);
    Fixture f;
    pointAt(f.session, server);
    sc.setup(f);
    SessionRecorder rec(f.session);

    // Empty when no report came in time; the assertion then stops the test before the result is
    // used.
    const std::optional<mail::SmtpResult> result =
        rec.run([&] { return f.session.send(f.envelope, &f.message); });
    ASSERT_TRUE(result) << "send() was not reported";
    // The server takes any bytes still on the way before it sees the client leave, and a
    // late report would be queued by then. No connection outlives its request.
    EXPECT_TRUE(
        waitUntilSettled([&] { return server.connections() == 0 || server.clientClosed(); }));

    EXPECT_EQ(result->failure.kind, sc.ends.kind) << result->failure.technicalText.toStdString();
    // Only a refusal has a server code to compare; the helpers for the other ends give 0 as a
    // filler.
    if (sc.ends.kind == mail::FailureKind::ServerRefused) {
        EXPECT_EQ(result->failure.reply.code, sc.ends.replyCode);
    }
    EXPECT_EQ(result->lastReply, sc.lastReply);
    if (sc.errorText) {
        EXPECT_EQ(result->failure.technicalText, *sc.errorText);
    }
    if (sc.trace) {
        EXPECT_EQ(rec.trace, *sc.trace);
    }
    EXPECT_FALSE(f.session.isBusy());
    EXPECT_EQ(rec.results.size(), 1) << "each request is reported exactly once";
    EXPECT_FALSE(rec.reportedInsideCall);
    // The whole stream is compared, so a missing QUIT, a repeated command or a byte too many fails
    // the row even if the result was right. For rows with an empty script it proves that nothing
    // was sent.
    EXPECT_EQ(server.received().toStdString(), server.expectedClientBytes().toStdString());
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

// The scenario's name becomes part of the test's name, so it must be unique and consist of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, SessionScenario, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &p) { return p.param.name; });

// The mail succeeds for b, so the refusal of a would go unnoticed without this list. An entry is
// the address without its surrounding blanks, then ": " and the server's reply: " a@x " is listed
// as "a@x: 550 no such user".
TEST(SessionScenarioTable, RefusedRecipientsAreListedWithTheirReplies)
{
    FakeSmtpServer server(opened({S("C: MAIL FROM:<me@x>"), S("S: 250 ok"), S("C: RCPT TO:<a@x>"),
                                  S("S: 550 no such user"), S("C: RCPT TO:<b@x>"), S("S: 250 ok"),
                                  S("C: DATA"), S("S: 354 go"), S("C: ."), S("S: 250 queued")}) +
                          Quit);
    Fixture f;
    pointAt(f.session, server);
    f.envelope.recipients = {S(" a@x "), S("b@x")};
    SessionRecorder rec(f.session, false);
    const std::optional<mail::SmtpResult> result =
        rec.run([&] { return f.session.send(f.envelope, &f.message); });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(result->refusedRecipients, QStringList{S("a@x: 550 no such user")});
}

} // namespace
