// Logging in with an OAuth 2.0 access token: which of XOAUTH2 and OAUTHBEARER goes out for
// what the server offers, the exact bytes of each, and how a refused token ends (the
// error challenge acknowledged as RFC 7628 asks, then the server's 5xx).
#include "mailtest.h"

#include "support/realsmtpserver.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

using mail::SmtpSession;
using Auth = SmtpSession::AuthMechanism;

// Takes bytes rather than text, because the responses encoded here contain \x01 separators.
QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The error challenge of RFC 7628's example 3.2.2.
// A mail from me@x to a@x once the login is done, and the QUIT that ends every attempt whose
// connection is still up.
const QStringList Quit{S("C: QUIT"), S("S: 221 bye")};
// Built from Quit, which therefore has to be defined above it: objects at namespace scope in one
// source file are initialised in the order of their definitions.
const QStringList MailThenQuit = QStringList{S("C: MAIL FROM:<me@x>"),
                                             S("S: 250 ok"),
                                             S("C: RCPT TO:<a@x>"),
                                             S("S: 250 ok"),
                                             S("C: DATA"),
                                             S("S: 354 go"),
                                             S("C: ."),
                                             S("S: 250 queued")} +
                                 Quit;
// Sender and recipient have to match the MAIL FROM and RCPT TO rows of MailThenQuit, as the bytes
// sent are compared exactly.
const mail::Envelope OneRecipient{S("me@x"), {S("a@x")}};

// The status value in this JSON is the text that ServerErrorStatusIsKeptBesideItsReply expects to
// find again in the failure.
const QString ErrorChallenge =
    S("334 ") + b64(R"({"status":"invalid_token","schemes":"bearer","scope":"x"})");

// How an attempt is expected to end. It selects both the tail of the server script (a mail and
// QUIT, or QUIT alone) and the group of checks made on the result.
enum class Ends { LoggedIn, TokenRefused, RefusedForNow, Refused, Unusable };

// One row of the login table: what the client is given, what the server offers and answers, and
// the outcome expected from the two.
struct Case
{
    std::string name;
    Auth mechanism;
    QString user;
    QString token;
    QStringList ehloLines;                        // after "250-fake"
    // A function rather than a fixed list, because an OAUTHBEARER response contains the port,
    // which is known only once the test has its server.
    std::function<QStringList(quint16)> exchange; // the AUTH rows, given the server's port
    Ends ends;
    QString sentShown; // the AUTH command as the trace shows it; empty: none sent
};

QString bearerLine(const QString &user, quint16 port, const QString &token)
{
    QByteArray gs2 = user.toUtf8();
    gs2.replace(',', "=2C");
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the a of auth would become part of it.
    return S("AUTH OAUTHBEARER ") +
           b64("n,a=" + gs2 + ",\x01host=127.0.0.1\x01port=" + QByteArray::number(port) +
               "\x01"
               "auth=Bearer " +
               token.toLatin1() + "\x01\x01");
}

std::vector<Case> cases()
{
    // XOAUTH2 carries no host or port, so one string serves all its rows. The lambdas capture it
    // by value, since they are called after cases() has returned.
    const QString xoauthLine = S("AUTH XOAUTH2 ") + b64("user=me@example.org\x01"
                                                        "auth=Bearer ya29.tok\x01\x01");
    std::vector<Case> v;
    // XOAUTH2 stands first in the offer, so picking OAUTHBEARER shows a preference of the client
    // and not the server's order.
    v.push_back({"OAuthPrefersOauthbearerWhenBothAreOffered",
                 Auth::OAuth,
                 S("me@example.org"),
                 S("ya29.tok"),
                 {S("250-AUTH LOGIN XOAUTH2 OAUTHBEARER"), S("250 SIZE 100")},
                 [](quint16 port) {
                     return QStringList{S("C: ") +
                                            bearerLine(S("me@example.org"), port, S("ya29.tok")),
                                        S("S: 235 2.7.0 ok")};
                 },
                 Ends::LoggedIn,
                 S("> AUTH OAUTHBEARER ********")});
    v.push_back({"OAuthTakesXoauth2WhenOnlyItIsOffered",
                 Auth::OAuth,
                 S("me@example.org"),
                 S("ya29.tok"),
                 {S("250 AUTH LOGIN PLAIN XOAUTH2")},
                 [xoauthLine](quint16) {
                     return QStringList{S("C: ") + xoauthLine, S("S: 235 ok")};
                 },
                 Ends::LoggedIn,
                 S("> AUTH XOAUTH2 ********")});
    // The offer is in lower case with an equals sign after auth, and still has to be recognised;
    // the command itself goes out in upper case.
    v.push_back({"OAuthReadsTheOldAuthEqualsForm",
                 Auth::OAuth,
                 S("me@example.org"),
                 S("ya29.tok"),
                 {S("250 auth=login xoauth2")},
                 [xoauthLine](quint16) {
                     return QStringList{S("C: ") + xoauthLine, S("S: 235 ok")};
                 },
                 Ends::LoggedIn,
                 S("> AUTH XOAUTH2 ********")});
    // With no exchange rows the script goes from the EHLO reply straight to QUIT, so any AUTH
    // command would show up as a mismatch.
    v.push_back({"OAuthWithoutAnOfferedMechanismSendsNothing",
                 Auth::OAuth,
                 S("me@example.org"),
                 S("ya29.tok"),
                 {S("250 AUTH PLAIN LOGIN")},
                 [](quint16) { return QStringList{}; },
                 Ends::Unusable,
                 QString()});
    // AQ== is the base64 form of the single byte \x01, the answer with which an OAUTHBEARER client
    // lets the server finish the failed exchange with its 535.
    v.push_back({"RefusedBearerTokenIsAcknowledgedWithAQ",
                 Auth::OAuth,
                 S("me@example.org"),
                 S("old"),
                 {S("250 AUTH OAUTHBEARER")},
                 [](quint16 port) {
                     return QStringList{S("C: ") + bearerLine(S("me@example.org"), port, S("old")),
                                        S("S: ") + ErrorChallenge, S("C: AQ=="),
                                        S("S: 535 5.7.8 Authentication failed")};
                 },
                 Ends::TokenRefused,
                 S("> AUTH OAUTHBEARER ********")});
    // For XOAUTH2 the answer to the challenge is an empty line instead. The 535 then comes in two
    // lines, and the client has to read both as one reply before it sends QUIT.
    v.push_back({"RefusedXoauth2TokenIsAcknowledgedWithAnEmptyLine",
                 Auth::XOAuth2,
                 S("me@example.org"),
                 S("ya29.tok"),
                 {S("250 AUTH XOAUTH2")},
                 [xoauthLine](quint16) {
                     return QStringList{S("C: ") + xoauthLine, S("S: ") + ErrorChallenge, S("C: "),
                                        S("S: 535-5.7.8 Username and Password not accepted."),
                                        S("S: 535 5.7.8 Learn more")};
                 },
                 Ends::TokenRefused,
                 S("> AUTH XOAUTH2 ********")});
    // The server may refuse at once; the token has to be reported as refused here too, without a
    // challenge having been seen.
    v.push_back({"TokenRefusedAt535WithoutChallenge",
                 Auth::XOAuth2,
                 S("me@example.org"),
                 S("ya29.tok"),
                 {S("250 AUTH XOAUTH2")},
                 [xoauthLine](quint16) {
                     return QStringList{S("C: ") + xoauthLine,
                                        S("S: 535 5.7.3 Authentication unsuccessful")};
                 },
                 Ends::TokenRefused,
                 S("> AUTH XOAUTH2 ********")});
    // A 4xx reply may pass with time, so it must not send the user off to log in again for a new
    // token.
    v.push_back({"TemporaryRefusalIsNoVerdictOnTheToken",
                 Auth::XOAuth2,
                 S("me@example.org"),
                 S("ya29.tok"),
                 {S("250 AUTH XOAUTH2")},
                 [xoauthLine](quint16) {
                     return QStringList{S("C: ") + xoauthLine, S("S: 454 4.7.0 try later")};
                 },
                 Ends::RefusedForNow,
                 S("> AUTH XOAUTH2 ********")});
    // A mechanism named outright goes out whether offered or not, as PLAIN and LOGIN do.
    v.push_back({"NamedMechanismNotOfferedIsRefusedByTheServer",
                 Auth::XOAuth2,
                 S("me@example.org"),
                 S("ya29.tok"),
                 {S("250 AUTH LOGIN")},
                 [xoauthLine](quint16) {
                     // A 504 is a permanent refusal as well, but it concerns the mechanism, so
                     // tokenRefused has to stay false: not every 5xx at login condemns the token.
                     return QStringList{S("C: ") + xoauthLine,
                                        S("S: 504 5.5.4 Unrecognized authentication type")};
                 },
                 Ends::Refused,
                 S("> AUTH XOAUTH2 ********")});
    v.push_back({"UserWithCommaIsEscapedInTheGs2Header",
                 Auth::OAuthBearer,
                 S("a,b@example.org"),
                 S("t0k"),
                 {S("250 AUTH OAUTHBEARER")},
                 [](quint16 port) {
                     return QStringList{S("C: ") + bearerLine(S("a,b@example.org"), port, S("t0k")),
                                        S("S: 235 ok")};
                 },
                 Ends::LoggedIn,
                 S("> AUTH OAUTHBEARER ********")});
    // A token that would end the response's fields or the line early never goes out.
    v.push_back({"TokenWithLineBreakIsNotSent",
                 Auth::OAuth,
                 S("me@example.org"),
                 S("tok\r\nMAIL FROM:<x@y>"),
                 {S("250 AUTH XOAUTH2")},
                 [](quint16) { return QStringList{}; },
                 Ends::Unusable,
                 QString()});
    // QString() stands for no token at all. The session has to fail locally, although the server
    // offers the mechanism that was named.
    v.push_back({"EmptyTokenIsNotSent",
                 Auth::XOAuth2,
                 S("me@example.org"),
                 QString(),
                 {S("250 AUTH XOAUTH2")},
                 [](quint16) { return QStringList{}; },
                 Ends::Unusable,
                 QString()});
    return v;
}

class BearerLogin : public ::testing::TestWithParam<Case>
{};

// Plays one table row against the scripted server and checks three views of it: the bytes on the
// wire, the result reported to the caller, and the trace.
TEST_P(BearerLogin, Plays)
{
    const Case &c = GetParam();
    FakeSmtpServer server;
    QStringList script{S("S: 220 fake ESMTP"), S("C: EHLO tester"), S("S: 250-fake")};
    for (const QString &line : c.ehloLines)
        script << S("S: ") + line;
    // The server exists before its script does, because exchange() needs its port.
    server.setScript(script + c.exchange(server.port()) +
                     (c.ends == Ends::LoggedIn ? MailThenQuit : Quit));
    SmtpSession session;
    pointAt(session, server);
    session.setLogin(c.mechanism, c.user, c.token);
    SessionRecorder rec(session);

    // Has no lines, which is why the script expects the lone dot directly after the 354.
    LineSource message;
    const std::optional<mail::SmtpResult> result =
        rec.run([&] { return session.send(OneRecipient, &message); });
    ASSERT_TRUE(result) << "send() was not reported: " << rec.trace.join(u'\n').toStdString();
    // Waits for the rest of the script, so that the byte comparison below takes in the closing
    // QUIT too.
    EXPECT_TRUE(waitUntilSettled([&] { return server.scriptDone(); }));
    EXPECT_EQ(server.received().toStdString(), server.expectedClientBytes().toStdString());
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();

    const mail::SendFailure &failure = result->failure;
    switch (c.ends) {
    case Ends::LoggedIn:
        EXPECT_TRUE(result->ok()) << failure.technicalText.toStdString();
        EXPECT_TRUE(session.isAuthenticated());
        break;
    case Ends::TokenRefused:
        // A refused token is a server refusal with an extra mark, permanent and placed at the
        // login step. The user gets a fixed request to log in again, while the report keeps the
        // server's 535.
        EXPECT_EQ(failure.kind, mail::FailureKind::ServerRefused);
        EXPECT_TRUE(failure.tokenRefused);
        EXPECT_EQ(failure.step, mail::SmtpStep::Login);
        EXPECT_FALSE(failure.isTransient());
        EXPECT_EQ(failure.userText(), S("登录令牌已失效，请重新登录"));
        EXPECT_TRUE(failure.reportText().contains(S("535"))) << failure.reportText().toStdString();
        break;
    case Ends::RefusedForNow:
        EXPECT_FALSE(failure.tokenRefused);
        EXPECT_TRUE(failure.isTransient());
        break;
    case Ends::Refused:
        EXPECT_EQ(failure.kind, mail::FailureKind::ServerRefused);
        EXPECT_FALSE(failure.tokenRefused);
        break;
    case Ends::Unusable:
        // Nothing was refused by the server here: the client itself found the login unusable, and
        // it still has to give the user a text.
        EXPECT_EQ(failure.kind, mail::FailureKind::Local);
        EXPECT_EQ(failure.local, mail::LocalProblem::LoginUnusable);
        EXPECT_FALSE(failure.userText().isEmpty());
        break;
    }
    const QStringList authLines = rec.sent().filter(S("> AUTH"));
    if (c.sentShown.isEmpty()) {
        EXPECT_TRUE(authLines.isEmpty());
    } else {
        // Comparing the whole list also proves that AUTH went out just once, with no second try by
        // another mechanism.
        EXPECT_EQ(authLines, QStringList{c.sentShown}) << "the token never shows in the trace";
    }
    // Looks for the token in plain form; its base64 form is ruled out by the exact comparison of
    // the AUTH lines above.
    EXPECT_FALSE(rec.trace.join(u'\n').contains(S("ya29.tok")));
}

// The row's name becomes the end of the test's name, so it has to be unique in the table and made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, BearerLogin, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

TEST(BearerLoginReport, ServerErrorStatusIsKeptBesideItsReply)
{
    FakeSmtpServer server;
    SmtpSession session;
    server.setScript(QStringList{S("S: 220 fake ESMTP"), S("C: EHLO tester"), S("S: 250-fake"),
                                 S("S: 250 AUTH XOAUTH2"), S("C*"), S("S: ") + ErrorChallenge,
                                 S("C: "), S("S: 535 5.7.8 no")} +
                     Quit);
    pointAt(session, server);
    session.setLogin(Auth::OAuth, S("me@example.org"), S("tok"));
    SessionRecorder rec(session, false);
    LineSource message;
    const std::optional<mail::SmtpResult> result =
        rec.run([&] { return session.send(OneRecipient, &message); });
    ASSERT_TRUE(result);
    // The final reply comes first, followed in brackets by the status from the earlier challenge,
    // which would otherwise be lost once the 535 arrives.
    EXPECT_EQ(result->failure.technicalText, S("535 5.7.8 no (invalid_token)"));
}

// The same logins against aiosmtpd, whose XOAUTH2 and OAUTHBEARER take a token only while
// it is listed as valid: what a real server makes of the bytes, and of the answer to its
// error challenge.
struct RealServerLogin
{
    const char *name;
    QString offered; // the server's OAuth mechanisms
    Auth mechanism;
    // Chooses between the one token listed in the server's file and one that is missing from it.
    bool tokenValid;
    // The mechanism the server should record; with Auth::OAuth it is the client's own choice from
    // the offer.
    QString usedMechanism;
};

class RealServerBearerLogin : public ::testing::TestWithParam<RealServerLogin>
{};

TEST_P(RealServerBearerLogin, SendsAMailOrReportsTheRefusedToken)
{
    const RealServerLogin &c = GetParam();
    // Declared before the server and so destroyed after it, which keeps the token file in place
    // for as long as the server object lives.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tokens = dir.filePath(S("tokens"));
    TestFiles::write(tokens, "valid-token-1\n");
    RealSmtpServer server;
    server.setOAuthTokens(tokens, c.offered);
    // start() returns an error text, so an empty string means that the server is up.
    ASSERT_EQ(server.start(), QString());

    SmtpSession session;
    session.setHost(S("127.0.0.1"));
    session.setPort(server.port());
    session.setLogin(c.mechanism, QString::fromUtf8(RealSmtpServer::User),
                     c.tokenValid ? S("valid-token-1") : S("expired-token"));
    SessionRecorder rec(session, false);
    LineSource message({"Subject: t", "", "body"});
    const std::optional<mail::SmtpResult> result = rec.run(
        [&] {
            return session.send({S("me@example.org"), {S("you@example.org")}}, &message);
        },
        20000);
    ASSERT_TRUE(result);

    const QList<QJsonObject> logins = server.oauthLogins();
    // Exactly one login, so a refused token is not tried again with the same or another mechanism.
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0].value(u"mechanism").toString(), c.usedMechanism);
    EXPECT_EQ(logins[0].value(u"user").toString(), QString::fromUtf8(RealSmtpServer::User));
    if (c.tokenValid) {
        EXPECT_TRUE(result->ok()) << result->failure.technicalText.toStdString();
        ASSERT_FALSE(server.waitForMessage(1).isEmpty());
        // The JSON file beside the stored mail names the login it came in under, as the user
        // followed by the mechanism in brackets, which ties the mail to this authentication.
        EXPECT_EQ(readJsonFile(server.waitForMessage(1) + S(".json")).value(u"login").toString(),
                  QString::fromUtf8(RealSmtpServer::User) + S(" (") + c.usedMechanism + u')');
    } else {
        EXPECT_TRUE(result->failure.tokenRefused) << result->failure.technicalText.toStdString();
        EXPECT_EQ(result->failure.userText(), S("登录令牌已失效，请重新登录"));
        // The answer the RFC asks for, so the server gave its 535 and not a 501.
        EXPECT_EQ(result->failure.reply.code, 535);
        // An absent value also reads as an empty string, so for XOAUTH2 this accepts an empty
        // answer and a missing entry alike.
        EXPECT_EQ(logins[0].value(u"acknowledgement").toString(),
                  c.usedMechanism == u"OAUTHBEARER" ? S("AQ==") : QString());
        EXPECT_EQ(server.storedCount(), 0);
    }
}

// Each mechanism is accepted once and refused once. The first row offers both and expects
// OAUTHBEARER, the same preference as in the scripted table.
INSTANTIATE_TEST_SUITE_P(
    Table, RealServerBearerLogin,
    ::testing::Values(
        RealServerLogin{"BothOfferedValid", S("XOAUTH2,OAUTHBEARER"), Auth::OAuth, true,
                        S("OAUTHBEARER")},
        RealServerLogin{"Xoauth2OfferedValid", S("XOAUTH2"), Auth::OAuth, true, S("XOAUTH2")},
        RealServerLogin{"BearerRefused", S("OAUTHBEARER"), Auth::OAuth, false, S("OAUTHBEARER")},
        RealServerLogin{"Xoauth2Refused", S("XOAUTH2"), Auth::XOAuth2, false, S("XOAUTH2")}),
    [](const ::testing::TestParamInfo<RealServerLogin> &p) { return std::string(p.param.name); });

} // namespace
