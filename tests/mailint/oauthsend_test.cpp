// vantoreshel-send with an OAuth 2.0 access token from a token command, against aiosmtpd
// taking XOAUTH2 and OAUTHBEARER only with a currently valid token.

#include "mailintsupport.h"

#include "support/hostpath.h"
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Qt::Literals::StringLiterals;

// Runs the command-line sender as a child against a login server that reads its valid tokens from
// a file, then compares the child's exit code and stderr with what the server recorded. The order
// of calls matters: SetUp writes the token file, startServer passes its path on before starting
// the server, and only then can args read the port. Each test appends its own login options
// through args. Exit code 1 stands for a failed send, 2 for options that are refused outright.
class OAuthSend : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_tokens = m_dir.filePath(u"tokens"_s);
        TestFiles::write(m_tokens, "valid-token-1\n");
    }

    // Returns the start error, empty on success, instead of asserting: gtest's ASSERT macros need
    // a function returning void. Callers therefore compare the result with QString().
    QString startServer(const QString &mechanisms = {})
    {
        m_server.setOAuthTokens(m_tokens, mechanisms);
        return m_server.start();
    }

    // Needs a started server, because the port is read here. The login options go last, so the
    // tests differ only in mechanism and token source.
    QStringList args(const QStringList &login) const
    {
        return QStringList{u"--host"_s,    u"127.0.0.1"_s,
                           u"--port"_s,    QString::number(m_server.port()),
                           u"--from"_s,    u"me@mailint.test"_s,
                           u"--to"_s,      u"you@mailint.test"_s,
                           u"--subject"_s, u"令牌"_s,
                           u"--user"_s,    QString::fromUtf8(RealSmtpServer::User)} +
               login;
    }

    QTemporaryDir m_dir;
    QString m_tokens;
    RealSmtpServer m_server;
};

TEST_F(OAuthSend, TokenFromTheCommandSendsTheMail)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "its token commands are POSIX shell lines; the Windows command line is tested with "
           "TokenCommandCase";
#endif
    ASSERT_EQ(startServer(), QString());
    // echo ends its output with a newline, so this login works only if that line end does not
    // become part of the token.
    const ChildResult r = runSend(
        args({u"--auth"_s, u"oauth"_s, u"--token-command"_s, u"/bin/echo valid-token-1"_s}));
    ASSERT_EQ(r.exitCode, 0) << r.describe().toStdString();
    const QString stem = m_server.waitForMessage(1);
    ASSERT_FALSE(stem.isEmpty());
    // "oauth" leaves the choice to the sender. This server takes both mechanisms, and the recorded
    // login shows that OAUTHBEARER was picked.
    EXPECT_EQ(readJsonFile(stem + u".json"_s).value(u"login").toString(),
              QString::fromUtf8(RealSmtpServer::User) + u" (OAUTHBEARER)"_s);
}

// Each mechanism named outright, with a token the server no longer takes.
TEST_F(OAuthSend, RefusedTokenFailsWithTheServersReply)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "its token commands are POSIX shell lines; the Windows command line is tested with "
           "TokenCommandCase";
#endif
    ASSERT_EQ(startServer(), QString());
    for (const QString &mechanism : {u"xoauth2"_s, u"oauthbearer"_s}) {
        const ChildResult r = runSend(
            args({u"--auth"_s, mechanism, u"--token-command"_s, u"/bin/echo revoked-token"_s}));
        EXPECT_EQ(r.exitCode, 1) << r.describe().toStdString();
        EXPECT_TRUE(r.err.contains("535 5.7.8")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("invalid_token")) << r.err.toStdString();
    }
    const QList<QJsonObject> logins = m_server.oauthLogins();
    // One entry per run, so a second try with the same refused token would raise the count. It is
    // an ASSERT because the next lines index both entries.
    ASSERT_EQ(logins.size(), 2);
    EXPECT_EQ(logins[0].value(u"mechanism").toString(), u"XOAUTH2"_s);
    EXPECT_EQ(logins[1].value(u"mechanism").toString(), u"OAUTHBEARER"_s);
    EXPECT_EQ(m_server.storedCount(), 0);
}

TEST_F(OAuthSend, FailingTokenCommandEndsBeforeAnyConnection)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "its token commands are POSIX shell lines; the Windows command line is tested with "
           "TokenCommandCase";
#endif
    ASSERT_EQ(startServer(), QString());
    // The single quotes keep the script together as one argument of /bin/sh. The command's exit
    // code 4 and its stderr text belong in the message, while the sender itself ends with 1.
    const ChildResult r = runSend(args({u"--auth"_s, u"oauth"_s, u"--token-command"_s,
                                        u"/bin/sh -c 'echo not signed in >&2; exit 4'"_s}));
    EXPECT_EQ(r.exitCode, 1) << r.describe().toStdString();
    EXPECT_TRUE(
        QString::fromUtf8(r.err).contains(u"令牌命令 /bin/sh 以退出码 4 结束：not signed in"_s))
        << r.err.toStdString();
    // The token has to be fetched before connecting. The server is running, so an early connection
    // would be counted.
    EXPECT_EQ(m_server.connectionCount(), 0);
}

TEST_F(OAuthSend, ServerWithoutOAuthIsToldApart)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "its token commands are POSIX shell lines; the Windows command line is tested with "
           "TokenCommandCase";
#endif
    // The token itself is valid here, so the failure can only come from the mechanisms the server
    // offers.
    ASSERT_EQ(startServer(u"none"_s), QString());
    const ChildResult r = runSend(
        args({u"--auth"_s, u"oauth"_s, u"--token-command"_s, u"/bin/echo valid-token-1"_s}));
    EXPECT_EQ(r.exitCode, 1) << r.describe().toStdString();
    EXPECT_TRUE(r.err.contains("neither OAUTHBEARER nor XOAUTH2")) << r.err.toStdString();
    EXPECT_TRUE(m_server.oauthLogins().isEmpty());
}

TEST_F(OAuthSend, TokenOptionsThatDoNotFitAreUsageErrors)
{
    ASSERT_EQ(startServer(), QString());
    const QString password = m_dir.filePath(u"pw"_s);
    TestFiles::write(password, "secret\n");
    // In order: an OAuth mechanism without a token command, one with a password file instead, a
    // password mechanism given both sources, and a token command without any mechanism.
    const QList<QStringList> wrong = {
        {u"--auth"_s, u"xoauth2"_s},
        {u"--auth"_s, u"oauthbearer"_s, u"--password-file"_s, password},
        {u"--auth"_s, u"login"_s, u"--password-file"_s, password, u"--token-command"_s,
         u"/bin/echo t"_s},
        {u"--token-command"_s, u"/bin/echo t"_s},
    };
    for (const QStringList &login : wrong) {
        const ChildResult r = runSend(args(login));
        EXPECT_EQ(r.exitCode, 2) << login.join(u' ').toStdString() << ": "
                                 << r.describe().toStdString();
    }
    EXPECT_EQ(m_server.connectionCount(), 0);
}

} // namespace
