// The provider presets: every row consistent in itself, and the address's domain finding
// its row.
#include "account/oauthclient.h"
#include "account/providerpresets.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using namespace account;
using namespace Qt::Literals::StringLiterals;

// Walks the whole preset table and ties each port to the encryption it implies. The EXPECT checks
// do not stop the test, so one run reports each bad row, named by the trace.
TEST(ProviderPresets, EachRowsPortAgreesWithItsEncryption)
{
    for (const ProviderPreset &row : providerPresets()) {
        SCOPED_TRACE(row.name.toStdString() + " " + row.server.toStdString());
        switch (row.port) {
        case 465: // RFC 8314: TLS from the first byte
            EXPECT_EQ(row.security, mail::SmtpSession::Security::Tls);
            break;
        case 587: // RFC 6409 submission, upgraded by STARTTLS
            EXPECT_EQ(row.security, mail::SmtpSession::Security::StartTls);
            break;
        // Ruling out Tls here works together with the check after the switch, which rules out
        // None: a row on port 25 has to upgrade the connection.
        case 25:
            EXPECT_NE(row.security, mail::SmtpSession::Security::Tls);
            break;
        // A row with a new port fails here until the switch gets a case that says which encryption
        // belongs to it.
        default:
            ADD_FAILURE() << "a port no provider here publishes: " << row.port;
        }
        // A login in the clear to a provider is never offered.
        EXPECT_NE(row.security, mail::SmtpSession::Security::None);
    }
}

TEST(ProviderPresets, EachRowIsComplete)
{
    // Declared outside the loop so that a domain repeated in a different row is caught as well as
    // one repeated within a row.
    QSet<QString> domains;
    for (const ProviderPreset &row : providerPresets()) {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_FALSE(row.name.isEmpty());
        EXPECT_FALSE(row.server.isEmpty());
        EXPECT_FALSE(row.domains.isEmpty());
        for (const QString &domain : row.domains) {
            // Domains must be stored trimmed and in lower case; an entry such as "QQ.com" would
            // fail here.
            EXPECT_EQ(domain, domain.trimmed().toLower());
            // Has to come before the insert, or each domain would find itself and fail.
            EXPECT_FALSE(domains.contains(domain)) << "two rows for " << domain.toStdString();
            domains.insert(domain);
        }
        if (row.signIn == SignInKind::OAuth) {
            EXPECT_TRUE(row.authorizationUrl.startsWith(u"https://"_s));
            EXPECT_TRUE(row.tokenUrl.startsWith(u"https://"_s));
            EXPECT_TRUE(OAuthClient::isSafeEndpoint(QUrl(row.tokenUrl)));
            EXPECT_FALSE(row.scope.isEmpty());
        } else {
            // The else branch takes every kind but OAuth, so a row with SignInKind::TokenCommand
            // fails here.
            EXPECT_EQ(row.signIn, SignInKind::Password);
            EXPECT_TRUE(row.authorizationUrl.isEmpty() && row.tokenUrl.isEmpty());
            EXPECT_FALSE(row.passwordHint.isEmpty());
        }
    }
}

// Checks that a domain matches by whole labels at its end: contoso.onmicrosoft.com is found, but
// neither notqq.com nor qq.com.evil.example is. Case and a trailing blank do not matter, and text
// without "@" or with nothing after it finds no preset.
TEST(ProviderPresets, AddressFindsItsProvider)
{
    const struct
    {
        QString address;
        QString server; // empty: no preset
        // Rows that leave this out expect Password; where the server is empty it is not compared.
        SignInKind signIn = SignInKind::Password;
    } cases[] = {
        {u"12345@qq.com"_s, u"smtp.qq.com"_s},
        {u"Me@FoxMail.COM "_s, u"smtp.qq.com"_s},
        {u"a@163.com"_s, u"smtp.163.com"_s},
        {u"a@126.com"_s, u"smtp.126.com"_s},
        {u"a@sina.com"_s, u"smtp.sina.com"_s},
        {u"a@sina.cn"_s, u"smtp.sina.cn"_s},
        {u"a@aliyun.com"_s, u"smtp.aliyun.com"_s},
        {u"a@hotmail.com"_s, u"smtp-mail.outlook.com"_s, SignInKind::OAuth},
        {u"a@live.com"_s, u"smtp-mail.outlook.com"_s, SignInKind::OAuth},
        {u"a@outlook.com"_s, u"smtp-mail.outlook.com"_s, SignInKind::OAuth},
        {u"admin@contoso.onmicrosoft.com"_s, u"smtp.office365.com"_s, SignInKind::OAuth},
        {u"a@gmail.com"_s, u"smtp.gmail.com"_s, SignInKind::OAuth},
        {u"a@yahoo.com"_s, u"smtp.mail.yahoo.com"_s},
        {u"a@icloud.com"_s, u"smtp.mail.me.com"_s},
        {u"a@vip.qq.com"_s, u"smtp.qq.com"_s},
        {u"a@notqq.com"_s, {}},
        {u"a@qq.com.evil.example"_s, {}},
        {u"a@example.org"_s, {}},
        {u"qq.com"_s, {}},
        {u"a@"_s, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        const std::optional<ProviderPreset> preset = presetForAddress(c.address);
        if (c.server.isEmpty()) {
            EXPECT_FALSE(preset);
            continue;
        }
        // Ends the test if there is no preset, since the lines below dereference it.
        ASSERT_TRUE(preset);
        EXPECT_EQ(preset->server, c.server);
        EXPECT_EQ(preset->signIn, c.signIn);
    }
}

// The password field's hint follows the server: a QQ account on QQ's server wants the
// authorisation code, whatever the address; an account's own server wants nothing.
TEST(ProviderPresets, ServerFindsWhatItsPasswordIs)
{
    const struct
    {
        QString host;
        // Unlike an address's domain, a host is not matched by its parent: mail.qq.com stays
        // unknown although smtp.qq.com is known.
        bool known;
        QString passwordName;
    } cases[] = {
        {u" SMTP.QQ.com "_s, true, u"授权码"_s},
        {u"smtp.163.com"_s, true, u"授权码"_s},
        {u"smtp.mail.me.com"_s, true, u"应用专用密码"_s},
        {u"smtp.aliyun.com"_s, true, {}}, // the account's own password
        {u"smtp.gmail.com"_s, true, {}},  // OAuth
        {u"mail.qq.com"_s, false, {}},
        {u"smtp.qq.com.evil.example"_s, false, {}},
        {QString(), false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        const std::optional<ProviderPreset> preset = presetForServer(c.host);
        // Checks both directions, so an unexpected preset fails too; for an unknown host
        // passwordName is then skipped.
        ASSERT_EQ(preset.has_value(), c.known);
        if (preset) {
            EXPECT_EQ(preset->passwordName, c.passwordName);
        }
    }
}

} // namespace
