#include "platform/textcodec.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(TextCodec, ChineseIsGbkByteForByte)
{
    const QString text = QStringLiteral("星期一 每周|邮件 abc");
    const QByteArray bytes = "\xd0\xc7\xc6\xda\xd2\xbb \xc3\xbf\xd6\xdc|\xd3\xca\xbc\xfe abc";
    EXPECT_EQ(TextCodec::encode(text), bytes);
    EXPECT_EQ(TextCodec::decode(bytes), text);
    // Beyond GBK, GB18030 still carries every character.
    EXPECT_EQ(TextCodec::encode(QStringLiteral("€😀")), QByteArray("\xa2\xe3\x94\x39\xfc\x36"));
    EXPECT_EQ(TextCodec::decode("\xa2\xe3\x94\x39\xfc\x36"), QStringLiteral("€😀"));
}

TEST(TextCodec, EveryWellFormedSequenceRoundTrips)
{
    QByteArray all;
    const auto add = [&all](std::initializer_list<int> bytes) {
        for (int b : bytes)
            all += static_cast<char>(b);
    };
    for (int a = 0x81; a <= 0xFE; ++a) {
        for (int b = 0x40; b <= 0xFE; ++b) {
            if (b != 0x7F)
                add({a, b});
        }
    }
    for (int a = 0x81; a <= 0xFE; ++a)
        for (int b = 0x30; b <= 0x39; ++b)
            for (int c = 0x81; c <= 0xFE; ++c)
                for (int d = 0x30; d <= 0x39; ++d)
                    add({a, b, c, d});
    EXPECT_TRUE(TextCodec::encode(TextCodec::decode(all)) == all);
}

TEST(TextCodec, BytesThatAreNotGb18030SurviveARoundTrip)
{
    const QByteArray cases[] = {
        "\x80",
        "\xff",
        "a\x81",            // pair cut short at the end
        "\x81\x30",         // four-byte sequence cut short
        "\x81\x0d\x0a",     // lead byte before a line end
        "\x84\x31\xa5\x30", // well formed, but no character
        "\xfe\x39\xfe\x39",
        "ok \xd6\xdc \x80\xff \xd6\xdc", // damage between good characters
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toHex(' ').toStdString());
        const QString text = TextCodec::decode(bytes);
        EXPECT_EQ(TextCodec::encode(text), bytes);
    }
    EXPECT_EQ(TextCodec::decode("ok \xd6\xdc \x80"), QStringLiteral("ok 周 ") + QChar(u'\xdc80'));
    // The bytes of U+FFFD itself are a character like any other.
    EXPECT_EQ(TextCodec::decode("\x84\x31\xa4\x37"), QString(QChar(QChar::ReplacementCharacter)));
    // A line end after a broken lead byte still ends the line.
    EXPECT_EQ(TextCodec::splitLines(TextCodec::decode("a\x81\r\nb")).size(), 2);
}

TEST(TextCodec, SurrogatePairsAreNotTakenForEscapes)
{
    // U+10C80 is the pair D803 DC80: its low half lies in the escape range, yet it is a
    // character, not a raw byte.
    const QString pair = QString::fromUcs4(U"\U00010C80"); // D803 DC80
    ASSERT_EQ(pair.at(1).unicode(), 0xDC80);
    EXPECT_EQ(TextCodec::decode(TextCodec::encode(pair)), pair);
}

TEST(TextCodec, SplitLinesAcceptsEveryLineEnd)
{
    const struct
    {
        const char16_t *text;
        QStringList lines;
    } cases[] = {
        {u"", {}},
        {u"a", {QStringLiteral("a")}},
        {u"a\r\n", {QStringLiteral("a")}},
        {u"a\r\nb\r\n", {QStringLiteral("a"), QStringLiteral("b")}},
        {u"a\nb\n", {QStringLiteral("a"), QStringLiteral("b")}},
        {u"a\rb\r", {QStringLiteral("a"), QStringLiteral("b")}},
        {u"a\r\nb", {QStringLiteral("a"), QStringLiteral("b")}},
        {u"\r\n\r\n", {QString(), QString()}},
        {u"\n\r", {QString(), QString()}},
        {u"a\r\r\nb", {QStringLiteral("a"), QString(), QStringLiteral("b")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toUtf8().toHex(' ').toStdString());
        EXPECT_EQ(TextCodec::splitLines(QString::fromUtf16(c.text)), c.lines);
    }
}

TEST(TextCodec, JoinLinesEndsEveryLineWithCrLf)
{
    EXPECT_EQ(TextCodec::joinLines({}), QByteArray());
    EXPECT_EQ(TextCodec::joinLines({QString()}), QByteArray("\r\n"));
    EXPECT_EQ(TextCodec::joinLines({QStringLiteral("周"), QStringLiteral("b")}),
              QByteArray("\xd6\xdc\r\nb\r\n"));
}

} // namespace
