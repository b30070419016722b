// The one address check: what it lets through goes on the wire as it returns it, and each
// refusal says why.
#include "mail/mailaddress.h"

#include <gtest/gtest.h>

namespace {

using mail::AddressProblem;

TEST(MailAddress, PlainMailboxesPassInTheirWireForm)
{
    const struct
    {
        QString given;
        QString wire;
    } cases[] = {
        {QStringLiteral("me@x"), QStringLiteral("me@x")},
        {QStringLiteral("  first.last+tag@example.org\t"),
         QStringLiteral("first.last+tag@example.org")},
        {QStringLiteral("o'brien_#1@mail.example.co.uk"),
         QStringLiteral("o'brien_#1@mail.example.co.uk")},
        {QString::fromUtf8("zhang@例子.中国"), QStringLiteral("zhang@xn--fsqu00a.xn--fiqs8s")},
        {QString::fromUtf8("a@bücher.example"), QStringLiteral("a@xn--bcher-kva.example")},
    };
    for (const auto &c : cases) {
        const mail::AddressCheck check = mail::checkMailAddress(c.given);
        EXPECT_TRUE(check.ok()) << c.given.toStdString();
        EXPECT_EQ(check.address, c.wire) << c.given.toStdString();
    }
}

TEST(MailAddress, EachRefusalSaysWhy)
{
    const struct
    {
        QString given;
        AddressProblem problem;
    } cases[] = {
        {QStringLiteral("   "), AddressProblem::Empty},
        {QStringLiteral("you@example.org\r\nDATA"), AddressProblem::LineBreak},
        {QStringLiteral("you@example.org\n"), AddressProblem::LineBreak},
        {QString::fromUtf8("you@exam\0ple.org", 16), AddressProblem::ControlCharacter},
        {QStringLiteral("you\x1b@example.org"), AddressProblem::ControlCharacter},
        {QStringLiteral("x <you3@example.org> NOTIFY=NEVER"), AddressProblem::AngleBracket},
        {QStringLiteral("<you@example.org>"), AddressProblem::AngleBracket},
        {QStringLiteral("you@example.org SIZE=1"), AddressProblem::Blank},
        {QStringLiteral("a@x.org, b@x.org"), AddressProblem::SeveralAddresses},
        {QStringLiteral("a@x.org;b@x.org"), AddressProblem::SeveralAddresses},
        {QStringLiteral("vantor"), AddressProblem::NoAtSign},
        {QStringLiteral("@example.org"), AddressProblem::BadLocalPart},
        {QStringLiteral("a..b@example.org"), AddressProblem::BadLocalPart},
        {QStringLiteral("\"quoted\"@example.org"), AddressProblem::BadLocalPart},
        {QString::fromUtf8("测试@example.org"), AddressProblem::BadLocalPart},
        {QStringLiteral("you@"), AddressProblem::BadDomain},
        {QStringLiteral("you@-bad.example"), AddressProblem::BadDomain},
        {QStringLiteral("you@exa_mple.org"), AddressProblem::BadDomain},
        {QStringLiteral("you@[127.0.0.1]"), AddressProblem::BadDomain},
        {QString(65, u'a') + QStringLiteral("@example.org"), AddressProblem::TooLong},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mail::checkMailAddress(c.given).problem, c.problem) << c.given.toStdString();
        EXPECT_FALSE(mail::addressProblemText(c.problem, QStringLiteral("--to")).isEmpty());
        EXPECT_TRUE(mail::addressProblemTextZh(c.problem, QStringLiteral("收件人"))
                        .startsWith(QStringLiteral("收件人地址无效：")));
    }
}

TEST(MailAddress, ShownOnOneLine)
{
    EXPECT_EQ(mail::visibleAddress(QStringLiteral("a@x\r\nDATA")), QStringLiteral("a@x\\r\\nDATA"));
    EXPECT_EQ(mail::visibleAddress(QString::fromUtf8("a\0b", 3)), QStringLiteral("a\\x{0}b"));
    EXPECT_EQ(mail::visibleAddress(QString(200, u'a')).size(), 83);
}

} // namespace
