// The task mailer with the OAuth sign-in's tokens, against the tests' own provider on
// 127.0.0.1 and aiosmtpd taking XOAUTH2 and OAUTHBEARER only with an access token the
// provider takes at that moment: a mail sent with the refreshed token, a refresh after
// expiry and after a refusal, a revoked sign-in reported, and scheduled mails that keep a
// renewed refresh token.
#include "tasks/taskmailer.h"

#include "mailintsupport.h"
#include "support/fakeclock.h"
#include "support/fakeoauthprovider.h"
#include "support/fakepoweroff.h"
#include "support/fakeschedulerhost.h"
#include "support/fakesmtpserver.h"
#include "support/oauthsignin.h"
#include "support/scheduledmails.h"
#include "support/testfiles.h"

#include "account/oauthclient.h"
#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/scheduler.h"
#include "tasks/taskbook.h"
#include "tasks/taskdetail.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace account;
using namespace tasks;
using namespace Qt::Literals::StringLiterals;

// The task mailer with the sign-in's refresh token, against aiosmtpd.
class OAuthMailTest : public OAuthTest
{
protected:
    void SetUp() override
    {
        OAuthTest::SetUp();
        if (IsSkipped())
            return;
        server.setOAuthTokens(dir.filePath(u"valid-tokens"_s));
        ASSERT_EQ(server.start(), QString());
        OAuthClient client;
        const std::optional<OAuthResult> signedIn = signIn(client);
        ASSERT_TRUE(signedIn && signedIn->ok());
        account.senderAddress = u"sender@mailint.test"_s;
        account.server = u"127.0.0.1"_s;
        account.port = server.port();
        account.needsLogin = true;
        account.userName = QString::fromUtf8(RealSmtpServer::User);
        account.signIn = SignInKind::OAuth;
        account.oauth = settings();
        account.oauth.refreshToken = signedIn->refreshToken;
    }

    TaskMailResult send(TaskMailer &mailer)
    {
        QSignalSpy finished(&mailer, &TaskMailer::finished);
        EXPECT_TRUE(mailer.send(account, {u"rcpt@mailint.test"_s, {}, u"令牌"_s, {u"正文"_s}, {}}));
        EXPECT_TRUE(waitUntil([&] { return finished.count() > 0; }, 30000));
        return finished.isEmpty() ? TaskMailResult{}
                                  : finished.first().first().value<TaskMailResult>();
    }

    QStringList loginsTaken() const
    {
        QStringList out;
        for (const QJsonObject &login : server.oauthLogins())
            out << (login.value(u"taken").toBool() ? u"taken"_s : u"refused"_s);
        return out;
    }

    RealSmtpServer server;
    MailSettings account;
};

TEST_F(OAuthMailTest, RefreshesBeforeTheFirstMailAndAfterARefusal)
{
    const int refreshesAtStart = provider->refreshes();
    TaskMailer mailer(&standingClock());
    TaskMailResult r = send(mailer);
    ASSERT_TRUE(r.sent) << r.reportText().toStdString();
    EXPECT_EQ(provider->refreshes(), refreshesAtStart + 1);

    r = send(mailer);
    ASSERT_TRUE(r.sent) << r.reportText().toStdString();
    EXPECT_EQ(provider->refreshes(), refreshesAtStart + 1) << "a token still good is used again";

    // The provider ends the token before the time it gave: the server refuses it, and
    // the mailer refreshes once and tries again.
    provider->expireAccessTokens();
    r = send(mailer);
    ASSERT_TRUE(r.sent) << r.reportText().toStdString();
    EXPECT_EQ(provider->refreshes(), refreshesAtStart + 2);
    EXPECT_EQ(loginsTaken(), (QStringList{u"taken"_s, u"taken"_s, u"refused"_s, u"taken"_s}));
    EXPECT_EQ(server.storedCount(), 3);
}

TEST_F(OAuthMailTest, TokenAboutToExpireIsRefreshedBeforeTheLogin)
{
    provider->setExpiresIn(90); // inside the margin the mailer keeps
    const int refreshesAtStart = provider->refreshes();
    TaskMailer mailer(&standingClock());
    for (int i = 1; i <= 2; ++i) {
        const TaskMailResult r = send(mailer);
        ASSERT_TRUE(r.sent) << r.reportText().toStdString();
        EXPECT_EQ(provider->refreshes(), refreshesAtStart + i);
    }
    EXPECT_EQ(loginsTaken(), (QStringList{u"taken"_s, u"taken"_s}));
}

// The access token's end is reckoned on the program's clock from the lifetime the provider
// gave: the token is used again while more than the margin is left, and refreshed before
// the login once it is not, however little time passed on the machine's own clock.
TEST_F(OAuthMailTest, TokenLifetimeIsReckonedOnTheProgramsClock)
{
    provider->setExpiresIn(3600);
    const int refreshesAtStart = provider->refreshes();
    const QDateTime start(QDate(2010, 7, 5), QTime(10, 0));
    FakeClock clock(start);
    TaskMailer mailer(&clock);
    const struct
    {
        int atSecond; // after the first mail
        int refreshes;
    } mails[] = {
        {0, 1},    // no token yet
        {3400, 1}, // 200 seconds left
        {3500, 2}, // 100 left, inside the margin: a new token, good for another hour
        {3600, 2}, // the first token's end, but not the second's
        {7000, 3}, // 100 left of the second
    };
    for (const auto &m : mails) {
        SCOPED_TRACE(m.atSecond);
        clock.moveTo(start.addSecs(m.atSecond));
        const TaskMailResult r = send(mailer);
        ASSERT_TRUE(r.sent) << r.reportText().toStdString();
        EXPECT_EQ(provider->refreshes(), refreshesAtStart + m.refreshes);
    }
    EXPECT_EQ(loginsTaken(), QStringList(std::size(mails), u"taken"_s));
}

TEST_F(OAuthMailTest, RevokedSignInIsReported)
{
    TaskMailer mailer(&standingClock());
    ASSERT_TRUE(send(mailer).sent);
    provider->revokeRefreshTokens();
    provider->expireAccessTokens();
    const TaskMailResult r = send(mailer);
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.userText(), u"登录令牌已失效，请重新登录"_s);
    EXPECT_FALSE(r.isTransient()) << "only a new sign-in helps";
    EXPECT_EQ(loginsTaken(), (QStringList{u"taken"_s, u"refused"_s}));
    EXPECT_EQ(server.storedCount(), 1);
}

TEST_F(OAuthMailTest, ProviderDownIsAFailureForNow)
{
    provider->setFailNextTokenRequest(503);
    TaskMailer mailer(&standingClock());
    const TaskMailResult r = send(mailer);
    EXPECT_FALSE(r.sent);
    EXPECT_TRUE(r.isTransient());
    EXPECT_TRUE(r.userText().contains(u"HTTP 503"_s)) << r.userText().toStdString();
    EXPECT_EQ(server.connectionCount(), 0) << "no token, no connection";
}

TEST_F(OAuthMailTest, NeverSignedInSendsNothing)
{
    account.oauth.refreshToken.clear();
    TaskMailer mailer(&standingClock());
    const TaskMailResult r = send(mailer);
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.userText(), u"还没有登录，请在“设置”中点“登录…”。"_s);
    EXPECT_EQ(server.connectionCount(), 0);
}

// A task's mail at its minute, through the scheduler and the runner, with a provider that
// replaces the refresh token at each use: the new one is what the settings file keeps.
TEST_F(OAuthMailTest, ScheduledMailKeepsTheRenewedRefreshToken)
{
    QTemporaryDir data;
    QTemporaryDir keys;
    ASSERT_TRUE(data.isValid() && keys.isValid());
    const auto secrets = platform::createPlatformSecretProtector(keys.path());
    TestFiles::write(
        data.filePath(kPendingFileName),
        platform::TextCodec::encode(u"****-**-**|星期**|10:00|每天|邮件|ON|3|日报\r\n"_s));
    ASSERT_TRUE(SaveTaskDetail(data.path(), 3,
                               TaskDetail{u"rcpt@mailint.test"_s, {}, {}, {u"今天"_s}}, nullptr));
    TaskBook book(data.path(), secrets.get(), &standingClock());
    book.load();
    ASSERT_TRUE(book.setMailSettings(account, nullptr));
    provider->setRotateRefreshTokens(true);

    FakeSchedulerHost host;
    FakePowerOff power;
    FakeClock clock;
    clock.set(QDate(2010, 7, 5), QTime(9, 59));
    Scheduler scheduler(&book, &host, &power, &clock);
    scheduler.start();
    clock.moveTo(clock.current.addSecs(10));
    scheduler.runStartupPass();
    clock.set(QDate(2010, 7, 5), QTime(10, 0));
    scheduler.tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !scheduler.isTicking(); }, 30000));

    ASSERT_FALSE(server.waitForMessage(1).isEmpty());
    EXPECT_EQ(loginsTaken(), QStringList{u"taken"_s});
    const QString renewed = provider->lastRefreshToken();
    EXPECT_NE(renewed, account.oauth.refreshToken);
    EXPECT_EQ(book.mailSettings().oauth.refreshToken, renewed);
    TaskBook reloaded(data.path(), secrets.get(), &standingClock());
    reloaded.load();
    EXPECT_EQ(reloaded.mailSettings().oauth.refreshToken, renewed);
}

// A provider that rotates refresh tokens and revokes the whole sign-in when a spent one
// comes back: each scheduled mail keeps the renewed token on disk at once, so the next
// mail (and the next start) presents the live one. A token the provider refuses signs the
// account out, which the settings dialog then shows.
TEST_F(OAuthMailTest, RotatedTokensKeepEveryScheduledMailGoing)
{
    QTemporaryDir data;
    QTemporaryDir keys;
    ASSERT_TRUE(data.isValid() && keys.isValid());
    const auto secrets = platform::createPlatformSecretProtector(keys.path());
    ASSERT_TRUE(ScheduledMails::write(data.path(), u"rcpt@mailint.test"_s, 3));
    auto book = std::make_unique<TaskBook>(data.path(), secrets.get(), &standingClock());
    book->load();
    ASSERT_TRUE(book->setMailSettings(account, nullptr));
    provider->setRotateRefreshTokens(true);
    ScheduledMails mails(book.get());

    ASSERT_TRUE(mails.runMinute(0));
    ASSERT_FALSE(server.waitForMessage(1).isEmpty());
    ASSERT_TRUE(mails.runMinute(1));
    ASSERT_FALSE(server.waitForMessage(2).isEmpty());
    EXPECT_EQ(provider->spentTokensPresented(), 0);
    TaskBook reloaded(data.path(), secrets.get(), &standingClock());
    reloaded.load();
    EXPECT_EQ(reloaded.mailSettings().oauth.refreshToken, provider->lastRefreshToken());

    provider->revokeRefreshTokens();
    provider->expireAccessTokens();
    ASSERT_TRUE(mails.runMinute(2));
    EXPECT_EQ(server.storedCount(), 2);
    EXPECT_EQ(book->mailSettings().oauth.refreshToken, QString());
    TaskBook signedOut(data.path(), secrets.get(), &standingClock());
    signedOut.load();
    EXPECT_EQ(signedOut.mailSettings().oauth.refreshToken, QString());
    EXPECT_EQ(signedOut.mailSettings().oauth.clientId, account.oauth.clientId);
}

} // namespace
