#pragma once

// The OAuth client against the tests' own provider on 127.0.0.1, signed in as a user would,
// the test standing in for the browser: for the client's own tests and for the mailer's.

#include "fakeoauthprovider.h"
#include "fakesmtpserver.h"

#include "account/oauthclient.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

class OAuthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        provider =
            std::make_unique<FakeOAuthProvider>(dir.filePath(QStringLiteral("valid-tokens")));
    }

    account::OAuthSettings settings() const
    {
        account::OAuthSettings s;
        s.authorizationUrl = provider->authorizationUrl();
        s.tokenUrl = provider->tokenUrl();
        s.clientId = QString::fromLatin1(FakeOAuthProvider::ClientId);
        s.scope = QStringLiteral("https://mail.example.test/ offline_access");
        return s;
    }

    static std::optional<account::OAuthResult> waitForResult(QSignalSpy &finished)
    {
        if (!waitUntil([&] { return finished.count() > 0; }, 30000))
            return std::nullopt;
        return finished.first().first().value<account::OAuthResult>();
    }

    // Signs in as a user would, the test standing in for the browser.
    std::optional<account::OAuthResult> signIn(account::OAuthClient &client, QUrl *page = nullptr)
    {
        QSignalSpy browser(&client, &account::OAuthClient::browserNeeded);
        QSignalSpy finished(&client, &account::OAuthClient::finished);
        if (!client.signIn(settings(), QStringLiteral("vantor")))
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
