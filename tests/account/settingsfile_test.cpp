/*
 * Feeds literal bytes to SettingsFile and checks what it reads back, what one rewritten section
 * looks like and which bytes come out. Most tests go through parsed(), then either query value()
 * or actingFlag(), or call setSection() and compare toBytes() with the complete expected file, so
 * one stray byte or line ending fails them. File text is spelled in GB18030 or UTF-8 escapes and
 * values as QString, which pins the decoding too. The last test checks the integer rule of
 * parseFlag() without a file.
 */
#include "account/settingsfile.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

using namespace account;

namespace {

// Lookups with this lower-case name must also match headers such as "[ SMTPConfig ]", and a
// section that has to be created is written with exactly this spelling.
const QString kSection = QStringLiteral("smtpconfig");

SettingsFile parsed(const QByteArray &bytes)
{
    SettingsFile file;
    file.parse(bytes);
    return file;
}

TEST(SettingsFile, ReadsValuesTheWayIniFilesAreRead)
{
    // The input mixes \r\n, \n and a lone \r as line ends. The lone \r must end the commented
    // line: otherwise FromMail would belong to the comment and the lookup would give
    // second@occurrence. With it, the first of the two keys wins.
    const SettingsFile file = parsed("; a comment=1\r\n"
                                     "[other]\r\n"
                                     "frommail=wrong@section\r\n"
                                     "  [ SMTPConfig ]  \n"
                                     "; frommail=commented@out\r"
                                     "FromMail =  me@example.cn  \r\n"
                                     "frommail=second@occurrence\r\n"
                                     "fromname=\xd5\xc5\xc8\xfd\r\n" // 张三
                                     "empty=\r\n"
                                     "no equals sign\r\n"
                                     "username=a=b");
    EXPECT_EQ(file.value(kSection, QStringLiteral("frommail")), QStringLiteral("me@example.cn"));
    EXPECT_EQ(file.value(kSection, QStringLiteral("fromname")), QStringLiteral("张三"));
    // A key with nothing after the equals sign is present and empty. A missing key gives no value
    // at all, as password does below, and would not compare equal to QString().
    EXPECT_EQ(file.value(kSection, QStringLiteral("empty")), QString());
    // Only the first equals sign separates key from value.
    EXPECT_EQ(file.value(kSection, QStringLiteral("username")), QStringLiteral("a=b"));
    EXPECT_FALSE(file.value(kSection, QStringLiteral("password")));
    EXPECT_FALSE(file.value(QStringLiteral("nosuch"), QStringLiteral("frommail")));
    EXPECT_EQ(file.value(QStringLiteral("other"), QStringLiteral("frommail")),
              QStringLiteral("wrong@section"));
}

TEST(SettingsFile, SetSectionWritesKeysInOrderAndKeepsEverythingElse)
{
    // Odd bytes (0x80, 0xFF, a cut-off pair) in lines the program does not own must come
    // back exactly as they were.
    const QByteArray before = "; kept comment \x80\xff\r\n"
                              "[first]\r\n"
                              "a = 1\r\n"
                              "\r\n"
                              "[smtpconfig]\r\n"
                              "extra=\xd6\xdc\r\n"
                              "password=old\r\n"
                              "; section comment\n"
                              "FROMMAIL=old@x\r\n"
                              "\r\n"
                              "[last]\r\n"
                              "b=\x81";
    SettingsFile file = parsed(before);
    // The given keys go directly under the header in the order passed, and their old lines
    // disappear wherever they stood and in whatever case, here password and FROMMAIL. Unlisted
    // lines such as extra follow in their old order. Line ends do change: the comment ending in \n
    // and the unfinished last line both come out with \r\n.
    file.setSection(kSection, {{QStringLiteral("frommail"), QStringLiteral("new@x")},
                               {QStringLiteral("fromname"), QStringLiteral("张三")},
                               {QStringLiteral("password"), QString()}});
    EXPECT_EQ(file.toBytes(), QByteArray("; kept comment \x80\xff\r\n"
                                         "[first]\r\n"
                                         "a = 1\r\n"
                                         "\r\n"
                                         "[smtpconfig]\r\n"
                                         "frommail=new@x\r\n"
                                         "fromname=\xd5\xc5\xc8\xfd\r\n"
                                         "password=\r\n"
                                         "extra=\xd6\xdc\r\n"
                                         "; section comment\r\n"
                                         "\r\n"
                                         "[last]\r\n"
                                         "b=\x81\r\n"));
}

TEST(SettingsFile, MissingSectionIsAppended)
{
    // The second input lacks a final line end, so one must be added before the new header, or it
    // would run on as "x=1[smtpconfig]".
    for (const QByteArray &before : {QByteArray(), QByteArray("[other]\r\nx=1")}) {
        SettingsFile file = parsed(before);
        file.setSection(kSection, {{QStringLiteral("taskco"), QStringLiteral("3")}});
        const QByteArray kept = before.isEmpty() ? QByteArray() : QByteArray("[other]\r\nx=1\r\n");
        EXPECT_EQ(file.toBytes(), kept + "[smtpconfig]\r\ntaskco=3\r\n");
    }
}

TEST(SettingsFile, OwnKeysLeaveEveryCopyOfTheSection)
{
    // A second block of the same section must not keep an old value (an old password in
    // clear, say) that a reader could still find.
    SettingsFile file =
        parsed("[smtpconfig]\r\nwinrun=1\r\n[x]\r\n[SMTPCONFIG]\r\npassword=clear\r\nk=v\r\n");
    // The new password goes into the first block and the old one leaves the second. Keys not
    // passed, winrun and k, stay in the block where they were.
    file.setSection(kSection, {{QStringLiteral("password"), QStringLiteral("sealed")}});
    EXPECT_EQ(file.toBytes(),
              QByteArray(
                  "[smtpconfig]\r\npassword=sealed\r\nwinrun=1\r\n[x]\r\n[SMTPCONFIG]\r\nk=v\r\n"));
}

TEST(SettingsFile, AValueCannotAddALine)
{
    SettingsFile file;
    // Each line break character becomes one blank, so \r\n leaves two and \n leaves one.
    file.setSection(kSection,
                    {{QStringLiteral("fromname"), QStringLiteral("x\r\ntaskco=0\n[evil]")}});
    EXPECT_EQ(file.toBytes(), QByteArray("[smtpconfig]\r\nfromname=x  taskco=0 [evil]\r\n"));
    const SettingsFile reread = parsed(file.toBytes());
    EXPECT_FALSE(reread.value(kSection, QStringLiteral("taskco")));
}

// A settings file saved as UTF-8 (with or without the mark) keeps its section and
// values, and the next save writes GB18030 with the rest of the file as it was.
TEST(SettingsFile, Utf8FileKeepsItsFirstSectionAndIsSavedInGb18030)
{
    const QByteArray body = "[smtpconfig]\r\nfromname=\xe5\xbc\xa0\xe4\xb8\x89\r\nwinrun=0\r\n"
                            "; \xe6\xb3\xa8\r\n";
    // The mark's three bytes stand directly before the first bracket; if they stayed in the line,
    // the header would not match.
    for (const QByteArray &before : {QByteArray("\xef\xbb\xbf") + body, body}) {
        SettingsFile file = parsed(before);
        EXPECT_TRUE(file.readAsUtf8());
        EXPECT_TRUE(file.hasSection(kSection));
        EXPECT_EQ(file.value(kSection, QStringLiteral("fromname")), QStringLiteral("张三"));
        // The fallback is true, so false can only come from the winrun=0 in the file.
        EXPECT_FALSE(file.actingFlag(kSection, QStringLiteral("winrun"), true));
        // Even an unchanged value moves its key to the top, and saving converts the untouched
        // lines as well: the comment's e6 b3 a8 becomes d7 a2.
        file.setSection(kSection, {{QStringLiteral("winrun"), QStringLiteral("0")}});
        EXPECT_EQ(file.toBytes(), QByteArray("[smtpconfig]\r\nwinrun=0\r\nfromname=\xd5\xc5\xc8\xfd"
                                             "\r\n; \xd7\xa2\r\n"));
    }
    // In UTF-8 d5 must be followed by a continuation byte, which c5 is not, so these bytes cannot
    // be taken for UTF-8.
    EXPECT_FALSE(parsed("[smtpconfig]\r\nfromname=\xd5\xc5\xc8\xfd\r\n").readAsUtf8());
}

// Autostart is switched on only by a file that says so, or when nothing could say
// otherwise.
TEST(SettingsFile, AnActingFlagIsNeverOnByDefaultWhenTheFileCannotBeRead)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        // Expected result when the caller's fallback is true. The fallback holds for a blank file
        // or a section lacking the key; an unreadable value, or text without the section, gives
        // false.
        bool on;
    } cases[] = {
        {"no file", "", true},
        {"blank file", "\r\n  \r\n", true},
        {"section without the key", "[smtpconfig]\r\ntaskco=1\r\n", true},
        {"says 1", "[smtpconfig]\r\nwinrun=1\r\n", true},
        {"says 2 with blanks", "[smtpconfig]\r\nwinrun = +2 \r\n", true},
        {"says 0", "[smtpconfig]\r\nwinrun=0\r\n", false},
        {"says -0", "[smtpconfig]\r\nwinrun=-0\r\n", false},
        {"says off", "[smtpconfig]\r\nwinrun=off\r\n", false},
        {"empty value", "[smtpconfig]\r\nwinrun=\r\n", false},
        {"section not found", "[smtp config]\r\nwinrun=0\r\n", false},
        {"only other sections", "[other]\r\nx=1\r\n", false},
        {"damaged header", "\x81[smtpconfig]\r\nwinrun=0\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed(c.bytes).actingFlag(kSection, QStringLiteral("winrun"), true), c.on);
    }
    // With nothing in the file the caller's fallback is returned, not a fixed true.
    EXPECT_FALSE(parsed("").actingFlag(kSection, QStringLiteral("winrun"), false));
}

TEST(SettingsFile, FlagsAreIntegers)
{
    // Blanks around the number, a sign and leading zeros are accepted, and a number other than
    // zero means on: -007 is -7, hence true.
    EXPECT_EQ(parseFlag(QStringLiteral(" 1 ")), true);
    EXPECT_EQ(parseFlag(QStringLiteral("-007")), true);
    EXPECT_EQ(parseFlag(QStringLiteral("00")), false);
    // The whole text must be one decimal integer. Anything else gives no value rather than false,
    // so "0x1" is not read as 0 and "1 2" not as 1.
    for (const char *junk : {"", "+", "1.0", "yes", "0x1", "1 2"})
        EXPECT_EQ(parseFlag(QString::fromLatin1(junk)), std::nullopt) << junk;
}

} // namespace
