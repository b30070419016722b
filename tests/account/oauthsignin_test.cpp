// The OAuth 2.0 sign-in and its tokens, against the tests' own provider on 127.0.0.1: the
// sign-in with PKCE through the loopback redirect, answers that are not this sign-in's, a
// flooded listener and hostile token endpoints, and the refresh and its failures.
#include "account/oauthclient.h"

#include "support/fakeoauthprovider.h"
#include "support/fakesmtpserver.h"
#include "support/hostilepeer.h"
#include "support/oauthsignin.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace account;
using namespace Qt::Literals::StringLiterals;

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
    EXPECT_EQ(result->lifetimeSeconds, 3600) << "as the provider said";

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

} // namespace
