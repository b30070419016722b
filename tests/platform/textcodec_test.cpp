#include "platform/textcodec.h"

#include "support/hostpath.h"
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
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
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
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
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
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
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

// Which files are read as UTF-8. A file the program wrote must never be: every GBK or
// GB18030 text below stays as it was, even where its bytes are also valid UTF-8.
TEST(TextCodec, FilesAreReadAsUtf8OnlyWhenThatIsPlain)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    using Enc = TextCodec::FileEncoding;
    const struct
    {
        const char *name;
        QByteArray bytes;
        Enc encoding;
        QString text;
    } cases[] = {
        {"empty", "", Enc::Gb18030, QString()},
        {"ASCII", "a|b\r\n", Enc::Gb18030, QStringLiteral("a|b\r\n")},
        {"GBK", "\xd6\xdc\r\n", Enc::Gb18030, QStringLiteral("周\r\n")},
        {"GBK that is also valid UTF-8", "\xd2\xbb\xd2\xbb|\r\n", Enc::Gb18030,
         QStringLiteral("一一|\r\n")},
        {"GB18030 four-byte code", "\x94\x39\xfc\x36", Enc::Gb18030, QStringLiteral("😀")},
        {"damaged GBK", "\x81\r\n", Enc::Gb18030, TextCodec::decode("\x81\r\n")},
        {"byte order mark alone", "\xef\xbb\xbf", Enc::Utf8, QString()},
        {"byte order mark, ASCII",
         "\xef\xbb\xbf"
         "2030-01-02|x\r\n",
         Enc::Utf8, QStringLiteral("2030-01-02|x\r\n")},
        {"byte order mark, Chinese", "\xef\xbb\xbf\xe5\x91\xa8\r\n", Enc::Utf8,
         QStringLiteral("周\r\n")},
        {"byte order mark, then GBK", "\xef\xbb\xbf\xd6\xdc", Enc::Utf8, QStringLiteral("周")},
        {"UTF-8 without a mark", "\xe5\x91\xa8\r\n", Enc::Utf8, QStringLiteral("周\r\n")},
        {"UTF-8 emoji", "\xf0\x9f\x98\x80\xe5\x91\xa8\r\n", Enc::Utf8, QStringLiteral("😀周\r\n")},
        // Two three-byte characters pair up as three GBK characters: both readings are
        // clean, and the program's own reading wins (and loses nothing).
        {"UTF-8 that is also clean GB18030", "\xe6\xaf\x8f\xe5\xa4\xa9", Enc::Gb18030,
         TextCodec::decode("\xe6\xaf\x8f\xe5\xa4\xa9")},
        {"overlong UTF-8", "\xc0\xaf\xe5\x91\xa8\r\n", Enc::Gb18030,
         TextCodec::decode("\xc0\xaf\xe5\x91\xa8\r\n")},
        {"UTF-8 surrogate", "\xed\xa0\x80\r\n", Enc::Gb18030,
         TextCodec::decode("\xed\xa0\x80\r\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextCodec::detectFileEncoding(c.bytes), c.encoding);
        TextCodec::FileEncoding found = Enc::Gb18030;
        EXPECT_EQ(TextCodec::decodeFile(c.bytes, &found), c.text);
        EXPECT_EQ(found, c.encoding);
        // In the program's encoding: unchanged when it was GB18030, else the text in GB18030.
        const QByteArray program = TextCodec::toProgramEncoding(c.bytes);
        EXPECT_EQ(program, c.encoding == Enc::Gb18030 ? c.bytes : TextCodec::encode(c.text));
        EXPECT_EQ(TextCodec::detectFileEncoding(program), Enc::Gb18030);
    }
}

} // namespace
