// The OAuth 2.0 sign-in and its tokens at work, against the tests' own provider on
// 127.0.0.1 and aiosmtpd taking XOAUTH2 and OAUTHBEARER only with an access token the
// provider takes at that moment: the sign-in with PKCE through the loopback redirect, a
// mail sent with the refreshed token, a refresh after expiry and after a refusal, a
// revoked sign-in reported, and a scheduled mail that keeps a renewed refresh token.
#include "account/oauthclient.h"

#include "mailintsupport.h"
#include "support/fakeclock.h"
#include "support/fakeoauthprovider.h"
#include "support/fakepoweroff.h"
#include "support/fakeschedulerhost.h"
#include "support/fakesmtpserver.h"
#include "support/hostilepeer.h"
#include "support/scheduledmails.h"
#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/scheduler.h"
#include "tasks/taskbook.h"
#include "tasks/taskdetail.h"
#include "tasks/taskmailer.h"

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

class OAuthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        provider = std::make_unique<FakeOAuthProvider>(dir.filePath(u"valid-tokens"_s));
    }

    OAuthSettings settings() const
    {
        OAuthSettings s;
        s.authorizationUrl = provider->authorizationUrl();
        s.tokenUrl = provider->tokenUrl();
        s.clientId = QString::fromLatin1(FakeOAuthProvider::ClientId);
        s.scope = u"https://mail.example.test/ offline_access"_s;
        return s;
    }

    static std::optional<OAuthResult> waitForResult(QSignalSpy &finished)
    {
        if (!waitUntil([&] { return finished.count() > 0; }, 30000))
            return std::nullopt;
        return finished.first().first().value<OAuthResult>();
    }

    // Signs in as a user would, the test standing in for the browser.
    std::optional<OAuthResult> signIn(OAuthClient &client, QUrl *page = nullptr)
    {
        QSignalSpy browser(&client, &OAuthClient::browserNeeded);
        QSignalSpy finished(&client, &OAuthClient::finished);
        if (!client.signIn(settings(), u"vantor"_s))
            return std::nullopt;
        if (!waitUntil([&] { return browser.count() > 0; }))
            return std::nullopt;
        const QUrl url = browser.first().first().toUrl();
        if (page)
            *page = url;
        EXPECT_EQ(fetchLikeABrowser(url), 200);
        return waitForResult(finished);
    }

    QTemporaryDir dir;
    std::unique_ptr<FakeOAuthProvider> provider;
};

TEST_F(OAuthTest, SignInWithPkceThroughTheLoopbackRedirect)
{
    OAuthClient client;
    QUrl page;
    const std::optional<OAuthResult> result = signIn(client, &page);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->ok()) << result->errorText.toStdString();
    EXPECT_TRUE(provider->complaints().isEmpty())
        << provider->complaints().join(u'\n').toStdString();
    EXPECT_EQ(provider->codeExchanges(), 1);
    EXPECT_EQ(result->refreshToken, provider->lastRefreshToken());
    EXPECT_TRUE(result->accessToken.startsWith(u"access-"_s));
    const qint64 lasts = QDateTime::currentDateTimeUtc().secsTo(result->expiresAt);
    EXPECT_GT(lasts, 3000);
    EXPECT_LE(lasts, 3600);

    const QUrlQuery asked = provider->lastAuthorization();
    EXPECT_EQ(asked.queryItemValue(u"scope"_s, QUrl::FullyDecoded),
              u"https://mail.example.test/ offline_access"_s);
    EXPECT_EQ(asked.queryItemValue(u"login_hint"_s), u"vantor"_s);
    EXPECT_EQ(asked.queryItemValue(u"state"_s).size(), 22);
    // The listener is gone once the browser has come back.
    EXPECT_TRUE(client.redirectUri().isEmpty());
    EXPECT_EQ(fetchLikeABrowser(QUrl(asked.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded))),
              0);
}

// A page that reaches the loopback address without this sign-in's state (a stale tab, a
// page that guessed the port) is not taken; the real answer still is.
TEST_F(OAuthTest, CallbackWithAnotherStateIsIgnored)
{
    OAuthClient client;
    QSignalSpy browser(&client, &OAuthClient::browserNeeded);
    QSignalSpy finished(&client, &OAuthClient::finished);
    ASSERT_TRUE(client.signIn(settings()));
    ASSERT_TRUE(waitUntil([&] { return browser.count() > 0; }));
    QUrl forged(client.redirectUri());
    forged.setQuery(u"code=stolen&state=guess"_s);
    QString page;
    EXPECT_EQ(fetchLikeABrowser(forged, 20000, &page), 400);
    EXPECT_TRUE(page.contains(u"没有被采用"_s)) << page.toStdString();
    EXPECT_TRUE(waitUntilSettled([] { return true; }));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(provider->codeExchanges(), 0);

    EXPECT_EQ(fetchLikeABrowser(browser.first().first().toUrl()), 200);
    const std::optional<OAuthResult> result = waitForResult(finished);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok()) << result->errorText.toStdString();
}

// A sign-in ended by its owner (the dialog closed) leaves nothing listening: the answer
// that comes later, with the right state, reaches nothing and no code is exchanged.
TEST_F(OAuthTest, CancelledSignInExchangesNothing)
{
    OAuthClient client;
    QSignalSpy browser(&client, &OAuthClient::browserNeeded);
    QSignalSpy finished(&client, &OAuthClient::finished);
    ASSERT_TRUE(client.signIn(settings()));
    ASSERT_TRUE(waitUntil([&] { return browser.count() > 0; }));
    const QUrl page = browser.first().first().toUrl();
    QUrl answer(QUrlQuery(page).queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
    answer.setQuery(u"code=code-1&state="_s + QUrlQuery(page).queryItemValue(u"state"_s));
    client.cancel();
    EXPECT_TRUE(client.redirectUri().isEmpty());
    EXPECT_EQ(fetchLikeABrowser(answer), 0) << "nothing listens any more";
    EXPECT_NE(fetchLikeABrowser(page), 200);
    EXPECT_EQ(provider->authorizations(), 1);
    EXPECT_EQ(provider->codeExchanges(), 0);
    EXPECT_TRUE(waitUntilSettled([] { return true; }));
    EXPECT_EQ(finished.count(), 0);
}

// Another program on this machine floods the loopback listener while the sign-in waits:
// it is cut off after a few KiB per connection (or a few seconds), memory here stays
// flat, and the browser's real answer still completes the sign-in.
TEST_F(OAuthTest, FloodOfTheLoopbackListenerCostsNothing)
{
    for (const char *mode : {"stream", "many"}) {
        SCOPED_TRACE(mode);
        OAuthClient client;
        QSignalSpy browser(&client, &OAuthClient::browserNeeded);
        QSignalSpy finished(&client, &OAuthClient::finished);
        ASSERT_TRUE(client.signIn(settings()));
        ASSERT_TRUE(waitUntil([&] { return browser.count() > 0; }));
        resetPeakResident();
        const qint64 before = peakResidentBytes();
        const QString flood =
            floodLoopback(QUrl(client.redirectUri()).port(), QString::fromLatin1(mode));
        EXPECT_TRUE(flood.startsWith(u"cut "_s)) << flood.toStdString();
        // The stream alone would be 256 MiB if the listener took it all.
        EXPECT_LT(peakResidentBytes() - before, 16 * 1024 * 1024);
        EXPECT_EQ(fetchLikeABrowser(browser.first().first().toUrl()), 200);
        const std::optional<OAuthResult> result = waitForResult(finished);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok()) << result->errorText.toStdString();
    }
}

// A token endpoint that never ends its answer, or takes its time over it: the request
// ends at its limit, memory here stays flat, and the failure is one that may pass.
TEST_F(OAuthTest, HostileTokenEndpointEndsTheRequest)
{
    const struct
    {
        const char *mode;
        QString sentence;
    } cases[] = {
        {"chunked", u"OAuth 服务器 127.0.0.1 的回答超过 256 KiB，不是令牌的回答。"_s},
        {"headers", u"OAuth 服务器 127.0.0.1 的回答超过 16 KiB，不是令牌的回答。"_s},
        {"trickle", u"OAuth 服务器 127.0.0.1 没有在 2 秒内给出完整的回答。"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        HostileHttpServer endpoint(QString::fromLatin1(c.mode));
        ASSERT_EQ(endpoint.start(), QString());
        OAuthClient client;
        client.setRequestTimeLimit(2000);
        OAuthSettings s = settings();
        s.tokenUrl = endpoint.url(u"/token"_s);
        s.refreshToken = u"refresh-token"_s;
        QSignalSpy finished(&client, &OAuthClient::finished);
        resetPeakResident();
        const qint64 before = peakResidentBytes();
        ASSERT_TRUE(client.refresh(s));
        const std::optional<OAuthResult> result = waitForResult(finished);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->problem, OAuthResult::Problem::Unreachable);
        EXPECT_EQ(result->errorText, c.sentence) << result->errorText.toStdString();
        EXPECT_LT(peakResidentBytes() - before, 16 * 1024 * 1024);
    }
}

TEST_F(OAuthTest, SignInFailuresAreToldInASentence)
{
    {
        SCOPED_TRACE("the user refuses");
        provider->setDenyNextAuthorization(true);
        OAuthClient client;
        QSignalSpy browser(&client, &OAuthClient::browserNeeded);
        QSignalSpy finished(&client, &OAuthClient::finished);
        ASSERT_TRUE(client.signIn(settings()));
        ASSERT_TRUE(waitUntil([&] { return browser.count() > 0; }));
        QString page;
        EXPECT_EQ(fetchLikeABrowser(browser.first().first().toUrl(), 20000, &page), 200);
        const std::optional<OAuthResult> result = waitForResult(finished);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->problem, OAuthResult::Problem::Refused);
        // The provider's description as the user should read it: "+" a blank, %XX UTF-8.
        EXPECT_EQ(result->errorText, u"登录被拒绝：End-User aborted interaction: “no”"_s);
        EXPECT_TRUE(page.startsWith(result->errorText)) << page.toStdString();
    }
    {
        SCOPED_TRACE("a token address in the clear to another machine");
        OAuthClient client;
        OAuthSettings s = settings();
        s.tokenUrl = u"http://login.example.org/token"_s;
        QSignalSpy browser(&client, &OAuthClient::browserNeeded);
        QSignalSpy finished(&client, &OAuthClient::finished);
        ASSERT_TRUE(client.signIn(s));
        const std::optional<OAuthResult> result = waitForResult(finished);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->problem, OAuthResult::Problem::Unusable);
        EXPECT_TRUE(result->errorText.contains(u"https://"_s));
        EXPECT_EQ(browser.count(), 0);
    }
    EXPECT_EQ(provider->authorizations(), 1);
}

TEST_F(OAuthTest, RefreshAnswersAndFailures)
{
    OAuthClient client;
    const std::optional<OAuthResult> signedIn = signIn(client);
    ASSERT_TRUE(signedIn && signedIn->ok());
    const auto refresh = [&](const OAuthSettings &s) {
        QSignalSpy finished(&client, &OAuthClient::finished);
        EXPECT_TRUE(client.refresh(s));
        return waitForResult(finished);
    };
    OAuthSettings s = settings();
    s.refreshToken = signedIn->refreshToken;

    std::optional<OAuthResult> r = refresh(s);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok()) << r->errorText.toStdString();
    EXPECT_NE(r->accessToken, signedIn->accessToken);
    EXPECT_EQ(r->refreshToken, s.refreshToken) << "kept when the provider sends none";

    provider->setRotateRefreshTokens(true);
    r = refresh(s);
    ASSERT_TRUE(r && r->ok());
    EXPECT_NE(r->refreshToken, s.refreshToken);
    EXPECT_EQ(r->refreshToken, provider->lastRefreshToken());
    s.refreshToken = r->refreshToken;

    provider->setFailNextTokenRequest(503);
    r = refresh(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->problem, OAuthResult::Problem::Unreachable);

    provider->revokeRefreshTokens();
    r = refresh(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->problem, OAuthResult::Problem::SignInNeeded);
    EXPECT_EQ(r->errorText, u"登录令牌已失效，请重新登录"_s);

    s.refreshToken.clear();
    r = refresh(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->problem, OAuthResult::Problem::SignInNeeded);

    s.refreshToken = u"anything"_s;
    s.tokenUrl = u"http://127.0.0.1:%1/token"_s.arg(unusedLocalPort());
    r = refresh(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->problem, OAuthResult::Problem::Unreachable);
}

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
    TaskMailer mailer;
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
    TaskMailer mailer;
    for (int i = 1; i <= 2; ++i) {
        const TaskMailResult r = send(mailer);
        ASSERT_TRUE(r.sent) << r.reportText().toStdString();
        EXPECT_EQ(provider->refreshes(), refreshesAtStart + i);
    }
    EXPECT_EQ(loginsTaken(), (QStringList{u"taken"_s, u"taken"_s}));
}

TEST_F(OAuthMailTest, RevokedSignInIsReported)
{
    TaskMailer mailer;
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
    TaskMailer mailer;
    const TaskMailResult r = send(mailer);
    EXPECT_FALSE(r.sent);
    EXPECT_TRUE(r.isTransient());
    EXPECT_TRUE(r.userText().contains(u"HTTP 503"_s)) << r.userText().toStdString();
    EXPECT_EQ(server.connectionCount(), 0) << "no token, no connection";
}

TEST_F(OAuthMailTest, NeverSignedInSendsNothing)
{
    account.oauth.refreshToken.clear();
    TaskMailer mailer;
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
    TaskBook book(data.path(), secrets.get());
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
    TaskBook reloaded(data.path(), secrets.get());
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
    auto book = std::make_unique<TaskBook>(data.path(), secrets.get());
    book->load();
    ASSERT_TRUE(book->setMailSettings(account, nullptr));
    provider->setRotateRefreshTokens(true);
    ScheduledMails mails(book.get());

    ASSERT_TRUE(mails.runMinute(0));
    ASSERT_FALSE(server.waitForMessage(1).isEmpty());
    ASSERT_TRUE(mails.runMinute(1));
    ASSERT_FALSE(server.waitForMessage(2).isEmpty());
    EXPECT_EQ(provider->spentTokensPresented(), 0);
    TaskBook reloaded(data.path(), secrets.get());
    reloaded.load();
    EXPECT_EQ(reloaded.mailSettings().oauth.refreshToken, provider->lastRefreshToken());

    provider->revokeRefreshTokens();
    provider->expireAccessTokens();
    ASSERT_TRUE(mails.runMinute(2));
    EXPECT_EQ(server.storedCount(), 2);
    EXPECT_EQ(book->mailSettings().oauth.refreshToken, QString());
    TaskBook signedOut(data.path(), secrets.get());
    signedOut.load();
    EXPECT_EQ(signedOut.mailSettings().oauth.refreshToken, QString());
    EXPECT_EQ(signedOut.mailSettings().oauth.clientId, account.oauth.clientId);
}

} // namespace
