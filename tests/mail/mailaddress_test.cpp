// The one address check: what it lets through goes on the wire as it returns it, and each
// refusal says why.
#include "mail/mailaddress.h"

#include <gtest/gtest.h>

namespace {

using mail::AddressProblem;

// Only the outside of an address is trimmed: blanks and tabs around it go, while the local part
// comes back as typed, with signs such as + ' _ and # untouched. A domain outside ASCII is
// converted label by label to its xn-- form, so bücher.example becomes xn--bcher-kva.example and
// can go to a server that knows no other alphabet.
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
        // Compare the returned address, not the input, since that is what callers must send; in
        // the second case the two differ by two leading blanks and a trailing tab.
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
        // The texts are asked for with the expected problem, not the returned one, so the wording
        // of each listed problem is checked even when the line above fails.
        EXPECT_FALSE(mail::addressProblemText(c.problem, QStringLiteral("--to")).isEmpty());
        EXPECT_TRUE(mail::addressProblemTextZh(c.problem, QStringLiteral("收件人"))
                        .startsWith(QStringLiteral("收件人地址无效：")));
    }
}

// A recipient or copy field of several addresses: every separator a user types, blanks
// around the items, empty items passed over; the first bad item is named with its fault.
TEST(MailAddressList, SplitsChecksAndNamesTheAddressRefused)
{
    const struct
    {
        const char *label;
        QString given;
        AddressProblem problem;
        QStringList addresses; // when it passes
        // The default lets the rows that pass leave this out; the check is then expected to name
        // no item.
        QString item = {};     // the item named when it does not
    } cases[] = {
        {"one address", QStringLiteral("a@x.cn"), AddressProblem::None, {QStringLiteral("a@x.cn")}},
        {"semicolons and commas",
         QStringLiteral("a@x.cn;b@x.cn,c@x.cn"),
         AddressProblem::None,
         {QStringLiteral("a@x.cn"), QStringLiteral("b@x.cn"), QStringLiteral("c@x.cn")}},
        {"full-width separators and blanks",
         QString::fromUtf8("  a@x.cn ；\tb@x.cn\u3000，c@x.cn  "),
         AddressProblem::None,
         {QStringLiteral("a@x.cn"), QStringLiteral("b@x.cn"), QStringLiteral("c@x.cn")}},
        {"empty items",
         QStringLiteral(";a@x.cn;; ,b@x.cn;"),
         AddressProblem::None,
         {QStringLiteral("a@x.cn"), QStringLiteral("b@x.cn")}},
        {"international domain",
         QString::fromUtf8("a@x.cn; zhang@例子.中国"),
         AddressProblem::None,
         {QStringLiteral("a@x.cn"), QStringLiteral("zhang@xn--fsqu00a.xn--fiqs8s")}},
        {"only separators", QStringLiteral(" ; ，, "), AddressProblem::Empty, {}},
        {"bad address in the middle",
         QStringLiteral("a@x.cn; not-an-address; b@x.cn"),
         AddressProblem::NoAtSign,
         {},
         QStringLiteral("not-an-address")},
        {"line break in the middle",
         QStringLiteral("a@x.cn; b@x.cn\r\nRSET; c@x.cn"),
         AddressProblem::LineBreak,
         {},
         QStringLiteral("b@x.cn\r\nRSET")},
        {"a name with the address",
         QStringLiteral("a@x.cn, Boss <b@x.cn>"),
         AddressProblem::AngleBracket,
         {},
         QStringLiteral("Boss <b@x.cn>")},
        {"blank inside an item",
         QStringLiteral("a@x.cn b@x.cn"),
         AddressProblem::Blank,
         {},
         QStringLiteral("a@x.cn b@x.cn")},
    };
    for (const auto &c : cases) {
        // Puts the row's label into each failure message below, since the rows share the same
        // assertions.
        SCOPED_TRACE(c.label);
        const mail::AddressListCheck check = mail::checkMailAddressList(c.given);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_EQ(check.addresses, c.addresses);
        EXPECT_EQ(check.item, c.item);
        // A list of separators alone is refused as Empty without an item to name, so the texts are
        // checked only where an item exists.
        if (!c.item.isEmpty()) {
            const QString shown = mail::visibleAddress(c.item);
            EXPECT_TRUE(
                mail::addressListProblemTextZh(check, QStringLiteral("收件人")).contains(shown));
            EXPECT_TRUE(mail::addressListProblemText(check, QStringLiteral("--to"))
                            .startsWith(QStringLiteral("--to: ")));
            EXPECT_TRUE(
                mail::addressListProblemText(check, QStringLiteral("--to")).contains(shown));
        }
    }
}

TEST(MailAddressList, HoldsAtMostAHundredAddresses)
{
    QStringList many;
    // Makes one address more than the limit, u0 to u100, so that one list serves for both sides of
    // the boundary.
    for (int i = 0; i < mail::kMostAddresses + 1; ++i)
        many << QStringLiteral("u%1@x.cn").arg(i);
    // The first hundred, u0 to u99, are exactly at the limit and must pass.
    const mail::AddressListCheck hundred =
        mail::checkMailAddressList(many.mid(0, mail::kMostAddresses).join(u';'));
    EXPECT_TRUE(hundred.ok());
    EXPECT_EQ(hundred.addresses.size(), mail::kMostAddresses);

    const mail::AddressListCheck tooMany = mail::checkMailAddressList(many.join(u';'));
    EXPECT_EQ(tooMany.problem, AddressProblem::TooMany);
    // The count is of the whole list given, 101 here, and the message repeats it so that the user
    // knows how many to take out.
    EXPECT_EQ(tooMany.count, mail::kMostAddresses + 1);
    EXPECT_TRUE(mail::addressListProblemTextZh(tooMany, QStringLiteral("抄送"))
                    .contains(QStringLiteral("101")));
    EXPECT_TRUE(mail::tooManyAddressesTextZh(101).contains(QStringLiteral("100")));
}

// A field of one address keeps its bytes, so files from before lists stay as they were;
// several are stored in one form whatever was typed between them.
TEST(MailAddressList, StoredFormKeepsOneAddressAsTyped)
{
    // Blanks and a stray separator survive as long as the field holds a single address; the count
    // of addresses decides, not the presence of a separator.
    EXPECT_EQ(mail::storedAddressList(QStringLiteral(" a@x.cn ")), QStringLiteral(" a@x.cn "));
    EXPECT_EQ(mail::storedAddressList(QStringLiteral("a@x.cn;")), QStringLiteral("a@x.cn;"));
    // QString's == takes null and empty as equal, so this asks only that nothing turns into
    // nothing.
    EXPECT_EQ(mail::storedAddressList(QString()), QString());
    // With three addresses the text is rebuilt: the full-width marks, the blank before one of them
    // and the trailing comma all give way to "; " between items.
    EXPECT_EQ(mail::storedAddressList(QString::fromUtf8("a@x.cn，b@x.cn ；c@x.cn,")),
              QStringLiteral("a@x.cn; b@x.cn; c@x.cn"));
}

// One address where one is taken (the sender): a list in any separator is refused.
TEST(MailAddress, AFullWidthSeparatorMeansSeveralAddresses)
{
    EXPECT_EQ(mail::checkMailAddress(QString::fromUtf8("a@x.cn；b@x.cn")).problem,
              AddressProblem::SeveralAddresses);
    EXPECT_EQ(mail::checkMailAddress(QString::fromUtf8("a@x.cn，b@x.cn")).problem,
              AddressProblem::SeveralAddresses);
}

TEST(MailAddress, ShownOnOneLine)
{
    EXPECT_EQ(mail::visibleAddress(QStringLiteral("a@x\r\nDATA")), QStringLiteral("a@x\\r\\nDATA"));
    // The length is passed because the literal would otherwise end at its NUL, leaving just "a".
    EXPECT_EQ(mail::visibleAddress(QString::fromUtf8("a\0b", 3)), QStringLiteral("a\\x{0}b"));
    // Long input is shortened for display: 200 characters come back as 83.
    EXPECT_EQ(mail::visibleAddress(QString(200, u'a')).size(), 83);
}

} // namespace
