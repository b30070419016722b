// What passes for an access token, wherever one comes from: the SMTP login, the sign-in's
// token endpoint and the token command all ask the one check.
#include "mail/accesstoken.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

TEST(AccessToken, OnlyPrintableAsciiWithoutBlanksIsAToken)
{
    const struct
    {
        QString token;
        bool taken;
    } cases[] = {
        {QStringLiteral("ya29.a0Af-_~+/=="), true},
        {QStringLiteral("!"), true}, // the lowest printable character
        {QStringLiteral("~"), true}, // the highest
        {QString(), false},
        {QStringLiteral("two words"), false},
        {QStringLiteral("tab\there"), false},
        {QStringLiteral("token\r\n"), false},
        {QStringLiteral("token\nAUTH PLAIN"), false},
        {QString(QChar(0x7f)), false},
        {QStringLiteral("tok") + QChar(0) + QStringLiteral("en"), false},
        {QString(QChar(0xa0)), false}, // a no-break space
        {QStringLiteral("令牌"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        EXPECT_EQ(mail::isPrintableToken(c.token), c.taken);
    }
}

} // namespace
