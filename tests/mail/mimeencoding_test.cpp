// The message rules read back by Python's email package: every header 7-bit and within
// its line limits, every text decoding to what was meant, no line ever cut.
#include "mail/mimeencoding.h"

#include "mailtest.h"
#include "platform/textcodec.h"
#include "readmessages.h"

#include "support/hostpath.h"
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

using namespace mail;

namespace {

// Gives the bytes a text has on the wire before any transfer encoding: two for a common Chinese
// character, four for one outside the BMP.
QByteArray gb(const QString &text)
{
    return platform::TextCodec::encode(text);
}

// The header lines of a field or block, split at CR LF.
QByteArrayList physicalLines(const QByteArray &field)
{
    // The split is at the LF, so every line but the last still ends in its CR. Callers chop it
    // before they measure a line.
    return field.split('\n');
}

// What every header the rules write must satisfy, whatever its text: 7-bit, no encoded
// word over 75 characters, no line over 76 characters when it carries one, else 998.
void expectWellFormedField(const QByteArray &field)
{
    // Matches the base64 form of an encoded word, "=?charset?B?data?=". The pattern is static, so
    // it is compiled once for the many fields checked.
    static const QRegularExpression encodedWord(QStringLiteral(R"(=\?[^?\s]+\?B\?[^?\s]*\?=)"));
    // A failed ASSERT leaves this helper but not the test that called it, and it needs a function
    // returning void.
    for (const char c : field)
        ASSERT_LT(uchar(c), 0x80) << field.constData();
    for (QByteArray line : physicalLines(field)) {
        if (line.endsWith('\r'))
            line.chop(1);
        // The CR of the line end is gone by now, so one found here would stand alone inside the
        // line.
        EXPECT_FALSE(line.contains('\r')) << field.constData();
        const QString text = QString::fromLatin1(line);
        auto it = encodedWord.globalMatch(text);
        // Must be read before the loop: once the matches are used up, hasNext() is false and the
        // looser limit of 998 would apply to a line with encoded words.
        const bool hasWord = it.hasNext();
        while (it.hasNext())
            EXPECT_LE(it.next().capturedLength(), 75) << line.constData();
        EXPECT_LE(line.size(), hasWord ? 76 : 998) << line.constData();
    }
}

QByteArray headerBlock(const QByteArrayList &fields)
{
    // The second CR LF is the empty line that ends the headers; whatever is appended after it is
    // the body. One field "A: 1" becomes "A: 1", its line end and an empty line.
    return fields.join("\r\n") + "\r\n\r\n";
}

QString repeated(const QString &text, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string str(const QJsonValue &v)
{
    return v.toVariant().toString().toStdString();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Charset

TEST(MimeCharset, NamesGb2312ExactlyForTheCharactersEveryGb2312DecoderReadsAlike)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    QString error;
    const QJsonArray fromPython = gb2312CodePointsFromPython(&error);
    // If Python could not be run, the list would be short or empty and the comparison below would
    // mean nothing. The test stops here with the reason instead.
    ASSERT_GT(fromPython.size(), 7000) << error.toStdString();
    QSet<int> alike;
    for (const QJsonValue &v : fromPython)
        alike.insert(v.toInt());

    QStringList wrong;
    for (int cp = 0x80; cp <= 0xFFFF; ++cp) {
        // Surrogates are halves of a pair and not characters by themselves. Characters outside the
        // BMP are covered by the next test.
        if (cp >= 0xD800 && cp < 0xE000)
            continue;
        const bool gb2312 = charsetFor(QString(QChar(cp))) == "GB2312";
        // The two answers differ when one says GB2312 and the other does not. The list stops at 20
        // entries to keep the message readable; one entry is enough to fail.
        if (gb2312 != alike.contains(cp) && wrong.size() < 20)
            wrong << QStringLiteral("U+%1 %2").arg(cp, 4, 16).arg(
                gb2312 ? QLatin1String("GB2312") : QLatin1String("GB18030"));
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u", ").toStdString();
}

TEST(MimeCharset, TextOutsideGb2312IsLabelledGb18030)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    const struct
    {
        QString text;
        const char *charset;
    } cases[] = {
        {QString(), "GB2312"},
        {QStringLiteral("plain ASCII"), "GB2312"},
        {QStringLiteral("每月报告：请查收"), "GB2312"},
        {QStringLiteral("镕"), "GB18030"},      // GBK, not GB2312
        {QStringLiteral("价格 €5"), "GB18030"}, // the one single-byte GB18030 addition
        {QStringLiteral("〇"), "GB18030"},
        {QStringLiteral("约翰·史密斯"), "GB18030"}, // GB2312 tables disagree on the dot
        {QStringLiteral("生日快乐🎂"), "GB18030"},   // outside the BMP: four bytes
    };
    for (const auto &c : cases) {
        EXPECT_EQ(charsetFor(c.text), c.charset) << c.text.toStdString();
        // The charset can be chosen from the text or from its encoded bytes, and the two ways must
        // agree, or a header and a body with the same text could carry different labels.
        EXPECT_EQ(charsetForEncoded(gb(c.text)), c.charset) << c.text.toStdString();
    }
}

// ---------------------------------------------------------------------------------------
// Header fields

TEST(MimeHeaders, AsciiFieldsComeOutAsTheyAlwaysDid)
{
    // 180 times "word " without the last blank is 899 characters, 908 with "Subject: ". That is
    // below the 998-byte limit, so the field stays on one line and is neither folded nor encoded.
    const QString longAscii = repeated(QStringLiteral("word "), 180).trimmed();
    // Two spacings are kept apart here: mailboxField() puts a plain name directly before the "<",
    // while addressField() leaves a written address as it came, with or without the blank.
    const struct
    {
        QByteArray field;
        QByteArray expected;
    } cases[] = {
        {unstructuredField("Subject", {}), "Subject: "},
        {unstructuredField("Subject", QStringLiteral("Monthly report")), "Subject: Monthly report"},
        {unstructuredField("Subject", QStringLiteral("a\ttab")), "Subject: a\ttab"},
        {unstructuredField("Subject", longAscii), "Subject: " + longAscii.toLatin1()},
        {mailboxField("From", QStringLiteral("Zhang San"), QStringLiteral("zs@example.com")),
         "From: Zhang San<zs@example.com>"},
        {mailboxField("From", {}, QStringLiteral("zs@example.com")), "From: <zs@example.com>"},
        {addressField("To", QStringLiteral("ls@example.org")), "To: ls@example.org"},
        {addressField("To", QStringLiteral("Li Si <ls@example.org>")),
         "To: Li Si <ls@example.org>"},
        {addressField("Sender", QStringLiteral("Zhang San<zs@example.com>")),
         "Sender: Zhang San<zs@example.com>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.field, c.expected);
    // The lines begin with a tab because they continue a header whose first line the caller
    // writes. A plain name needs one line and no charset.
    EXPECT_EQ(contentTypeNameLines(QStringLiteral("report.doc")),
              QByteArrayList{"\tname=\"report.doc\""});
    EXPECT_EQ(contentDispositionFilenameLines(QStringLiteral("report.doc")),
              QByteArrayList{"\tfilename=\"report.doc\""});
}

// In an address header a bare comma would end the first address, so such a name goes in quotes.
// Inside them, a quote or a backslash gets a backslash in front. A quoted name is followed by a
// blank, unlike a plain one.
TEST(MimeHeaders, SpecialsInAsciiNamesAreQuoted)
{
    EXPECT_EQ(mailboxField("From", QStringLiteral("Zhang, San"), QStringLiteral("zs@example.com")),
              "From: \"Zhang, San\" <zs@example.com>");
    EXPECT_EQ(mailboxField("From", QStringLiteral("The \"Boss\" \\ Co."), QStringLiteral("b@c.d")),
              "From: \"The \\\"Boss\\\" \\\\ Co.\" <b@c.d>");
    EXPECT_EQ(contentDispositionFilenameLines(QStringLiteral("say \"hi\".txt")),
              QByteArrayList{"\tfilename=\"say \\\"hi\\\".txt\""});
}

// Only the domain is converted, label by label; the part before the "@" stays as it is. The
// converted address is plain ASCII, which a server without support for international addresses can
// take.
TEST(MimeHeaders, InternationalDomainsTakeTheirAceForm)
{
    EXPECT_EQ(addressField("To", QStringLiteral("zs@例子.中国")), "To: zs@xn--fsqu00a.xn--fiqs8s");
    EXPECT_EQ(mailboxField("From", QStringLiteral("张三"), QStringLiteral("zs@例子.中国")),
              "From: =?GB2312?B?1cXI/Q==?= <zs@xn--fsqu00a.xn--fiqs8s>");
}

// Several recipients in one To field: each address whole on a line of at most 78
// characters, ", " between them, continued lines starting with a blank; one recipient
// comes out as a single one always did.
TEST(MimeHeaders, AnAddressListFoldsBetweenAddresses)
{
    EXPECT_EQ(addressListField("To", {QStringLiteral("ls@example.org")}), "To: ls@example.org");
    EXPECT_EQ(addressListField("To", {QStringLiteral("a@x.cn"), QStringLiteral("zs@例子.中国")}),
              "To: a@x.cn, zs@xn--fsqu00a.xn--fiqs8s");

    // The addresses have 33 or 34 characters, so two fit on a line of 78 and three do not. Forty
    // of them cannot take fewer than 20 lines, well above the 10 asked for below.
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("colleague%1@department.example.org").arg(i);
    const QByteArray field = addressListField("To", many);
    const QByteArrayList lines = field.split('\n');
    EXPECT_GT(lines.size(), 10);
    QByteArrayList addresses;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        // The last line has no CR LF, because the caller adds the one that ends the field.
        if (i + 1 < lines.size()) {
            ASSERT_TRUE(line.endsWith("\r"));
            line.chop(1);
        }
        EXPECT_LE(line.size(), 78) << line.toStdString();
        if (i > 0) {
            EXPECT_TRUE(line.startsWith(' ')) << line.toStdString();
        }
        // The first line loses its "To:" before the split. A comma at the end of a folded line
        // leaves an empty piece, which is skipped.
        for (const QByteArray &piece : (i == 0 ? line.mid(3) : line).split(',')) {
            if (!piece.trimmed().isEmpty())
                addresses << piece.trimmed();
        }
    }
    // An address broken over two lines would come out as two pieces and raise the count. The loop
    // after it checks that the order is kept as well.
    ASSERT_EQ(addresses.size(), many.size());
    for (qsizetype i = 0; i < many.size(); ++i)
        EXPECT_EQ(QString::fromLatin1(addresses.at(i)), many.at(i));
}

// One message per row with the row's subject, sender name and attachment name, read back
// by Python: nothing it had to guess at, and every text exactly as given.
TEST(MimeHeaders, ReadersGetBackEverySubjectNameAndFileName)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    const QString chineseFileName =
        repeated(QStringLiteral("季度销售报告"), 12) + QStringLiteral(".xlsx");
    // Some rows are ASCII and still need encoding. A text that looks like an encoded word would be
    // decoded by readers if sent as it is, and 1,200 digits without a blank offer no place to fold
    // below 998 bytes. The subject with a line break has to come back with the break in it.
    const struct
    {
        const char *label;
        QString subject;
        QString displayName;
        QString fileName;
    } cases[] = {
        {"ascii", QStringLiteral("Monthly report"), QStringLiteral("Zhang San"),
         QStringLiteral("report.doc")},
        {"chinese", QStringLiteral("每月报告"), QStringLiteral("张三"), QStringLiteral("报告.doc")},
        {"comma", QStringLiteral("Re: a, b"), QStringLiteral("Zhang, San"),
         QStringLiteral("a,b.txt")},
        {"quote", QStringLiteral("say \"hi\""), QStringLiteral("The \"Boss\" \\ Co."),
         QStringLiteral("say \"hi\".txt")},
        {"chinese comma and quote", QStringLiteral("回复：\"会议\", 明天"),
         QStringLiteral("张, \"三\""), QStringLiteral("会议, \"纪要\".txt")},
        {"long", chineseText(300), repeated(QStringLiteral("欧阳"), 20), chineseFileName},
        {"emoji", QStringLiteral("Party 🎉 今天"), QStringLiteral("Ann 😀"), QStringLiteral("😀.png")},
        {"gb18030 only", QStringLiteral("€ 〇 镕 ·"), QStringLiteral("欧元€"),
         QStringLiteral("〇.txt")},
        {"looks encoded", QStringLiteral("literal =?GB2312?B?1cXI/Q==?= text"),
         QStringLiteral("=?x?="), QStringLiteral("=?x?=.txt")},
        {"too long for a line", repeated(QStringLiteral("0123456789"), 120),
         repeated(QStringLiteral("x"), 1000), repeated(QStringLiteral("f"), 200)},
        {"line breaks", QStringLiteral("first\r\nBcc: victim@example.net"),
         QStringLiteral("Eve Bcc: x@y"), QStringLiteral("a b.txt")},
    };

    QByteArrayList messages;
    for (const auto &c : cases) {
        // From stands first and To second, and the check of the sender name further down cuts the
        // raw message at the To line to get the From field.
        const QByteArrayList fields{
            mailboxField("From", c.displayName, QStringLiteral("zs@example.com")),
            addressField("To", QStringLiteral("ls@example.org")),
            unstructuredField("Subject", c.subject),
            "MIME-Version: 1.0",
            "Content-Type: application/octet-stream;\r\n" +
                contentTypeNameLines(c.fileName).join("\r\n"),
            "Content-Disposition: attachment;\r\n" +
                contentDispositionFilenameLines(c.fileName).join("\r\n"),
            "Content-Transfer-Encoding: base64",
        };
        for (const QByteArray &field : fields) {
            SCOPED_TRACE(c.label);
            expectWellFormedField(field);
        }
        // The body "aGk=" is base64 for "hi", which gives the part a valid content to decode.
        messages.append(headerBlock(fields) + "aGk=\r\n");
    }

    const QJsonArray read = readBack(messages);
    for (qsizetype i = 0; i < read.size(); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.label);
        const QJsonObject m = read.at(i).toObject();
        const QJsonObject part = m.value(u"parts").toArray().at(0).toObject();
        EXPECT_TRUE(m.value(u"defects").toArray().isEmpty()) << str(m.value(u"defects"));
        EXPECT_TRUE(m.value(u"broken_encoded_words").toArray().isEmpty())
            << str(m.value(u"broken_encoded_words"));
        // The one thing Python objects to is the RFC 2047 name inside the quoted name=
        // parameter, the form that readers older than RFC 2231 need.
        QJsonObject headerDefects = m.value(u"header_defects").toObject();
        // take() removes the Content-Type entry while its defects are checked, so what is left in
        // the object must be empty for the check after the loop.
        for (const QJsonValue &d : headerDefects.take(QStringLiteral("Content-Type")).toArray())
            EXPECT_TRUE(d.toString().contains(u"encoded word inside quoted string") ||
                        d.toString().contains(u"missing trailing whitespace after encoded-word"))
                << str(d);
        EXPECT_TRUE(headerDefects.isEmpty()) << str(headerDefects);

        EXPECT_EQ(m.value(u"headers").toObject().value(u"Subject").toString(), c.subject);
        const QJsonArray from = m.value(u"mailboxes").toObject().value(u"From").toArray();
        ASSERT_EQ(from.size(), 1) << "one address, not two";
        EXPECT_EQ(from.at(0).toObject().value(u"addr_spec").toString(),
                  QStringLiteral("zs@example.com"));
        const QByteArray fromField = messages.at(i).left(messages.at(i).indexOf("\r\nTo:"));
        // Python keeps the folding blank between two encoded words of a display name,
        // which RFC 2047 tells readers to drop; its own RFC 2047 decoder drops it.
        const bool severalWords = fromField.count("=?") > 1;
        EXPECT_EQ(from.at(0)
                      .toObject()
                      .value(severalWords ? u"rfc2047_display_name" : u"display_name")
                      .toString(),
                  c.displayName);
        EXPECT_EQ(part.value(u"filename").toString(), c.fileName);
        EXPECT_EQ(part.value(u"name").toString(), c.fileName);
        // If the line break in the subject had reached the wire unencoded, the text after it would
        // be read as a Bcc field of its own.
        EXPECT_FALSE(m.value(u"headers").toObject().contains(u"Bcc"));
    }
}

// Names are treated differently from subjects: a line break in them does not come back, but is
// turned into blanks, one for a CR and one for an LF.
TEST(MimeHeaders, LineBreaksInANameCannotAddAFieldOrAParameter)
{
    const QByteArray field =
        mailboxField("From", QStringLiteral("Eve\r\nBcc: x@y"), QStringLiteral("eve@example.com"));
    expectWellFormedField(field);
    const QJsonArray read = readBack({headerBlock({field})});
    ASSERT_EQ(read.size(), 1);
    EXPECT_FALSE(read.at(0)[u"headers"].toObject().contains(u"Bcc"));
    const QJsonArray from = read.at(0)[u"mailboxes"][u"From"].toArray();
    ASSERT_EQ(from.size(), 1);
    // CR and LF give two blanks between "Eve" and "Bcc:", and the rest stays part of the name.
    EXPECT_EQ(from.at(0)[u"display_name"].toString(), QStringLiteral("Eve  Bcc: x@y"));

    // The CR LF becomes two blanks and the single LF becomes one, as the expected file name shows.
    // The type inside the name must not replace the real one, which the last check reads back.
    const QString fileName = QStringLiteral("a\r\nContent-Type: text/html\n.txt");
    const QByteArray part =
        headerBlock({"Content-Type: application/octet-stream;\r\n" +
                         contentTypeNameLines(fileName).join("\r\n"),
                     "Content-Disposition: attachment;\r\n" +
                         contentDispositionFilenameLines(fileName).join("\r\n")});
    const QJsonObject read2 = readBack({part}).at(0).toObject();
    EXPECT_EQ(read2[u"parts"][0][u"filename"].toString(),
              QStringLiteral("a  Content-Type: text/html .txt"));
    EXPECT_EQ(read2[u"parts"][0][u"content_type"].toString(),
              QStringLiteral("application/octet-stream"));
}

TEST(MimeHeaders, EncodedWordsNeverSplitACharacter)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    // Four-byte characters at every offset against the word boundaries.
    for (int lead = 0; lead < 4; ++lead) {
        const QString subject =
            repeated(QStringLiteral("a"), lead) + repeated(QStringLiteral("😀"), 40);
        const QByteArray field = unstructuredField("Subject", subject);
        expectWellFormedField(field);
        const QJsonArray read = readBack({headerBlock({field})});
        ASSERT_EQ(read.size(), 1);
        // Python decodes each word by itself here, so half a character at the end of one would be
        // listed even if the joined text came out right.
        EXPECT_TRUE(read.at(0)[u"broken_encoded_words"].toArray().isEmpty()) << field.constData();
        EXPECT_EQ(read.at(0)[u"headers"][u"Subject"].toString(), subject);
    }
}

TEST(MimeHeaders, LongFileNamesContinueOverSeveralLines)
{
    // The 80 characters are 160 bytes, and written as %XX they take 480 characters, far more than
    // one line of 78 holds.
    const QString name = repeated(QStringLiteral("报告"), 40) + QStringLiteral(".pdf");
    const QByteArrayList lines = contentDispositionFilenameLines(name);
    ASSERT_GT(lines.size(), 1);
    // By RFC 2231, the charset and the two quotes stand in the first piece alone; the star after
    // the number marks a piece as percent-encoded.
    EXPECT_TRUE(lines.first().startsWith("\tfilename*0*=GB2312''"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines.at(i).size(), 78);
        // The pieces are numbered from 0 without a gap, as readers put them together by number. A
        // semicolon separates them, so the last one has none.
        EXPECT_TRUE(lines.at(i).startsWith("\tfilename*" + QByteArray::number(i) + '*'));
        EXPECT_EQ(lines.at(i).endsWith(';'), i + 1 < lines.size());
    }
}

// ---------------------------------------------------------------------------------------
// Text body

TEST(MimeText, TransferEncodingFollowsTheTextAndTheServer)
{
    const QByteArray chinese = gb(QStringLiteral("你好，世界"));
    const struct
    {
        const char *label;
        QByteArrayList lines;
        bool offered;
        TransferEncoding expected;
        const char *charset;
    } cases[] = {
        {"ascii", {"Hello", "", ".dot"}, false, TransferEncoding::SevenBit, "GB2312"},
        {"ascii, 8BITMIME", {"Hello"}, true, TransferEncoding::SevenBit, "GB2312"},
        {"chinese, 8BITMIME", {chinese}, true, TransferEncoding::EightBit, "GB2312"},
        {"chinese, no 8BITMIME", {chinese}, false, TransferEncoding::Base64, "GB2312"},
        {"gb18030 only", {gb(QStringLiteral("€〇"))}, true, TransferEncoding::EightBit, "GB18030"},
        {"998 bytes", {QByteArray(998, 'a')}, false, TransferEncoding::SevenBit, "GB2312"},
        {"999 bytes", {QByteArray(999, 'a')}, false, TransferEncoding::Base64, "GB2312"},
        {"5000 bytes, 8BITMIME", {chinese.repeated(400)}, true, TransferEncoding::Base64, "GB2312"},
        {"NUL", {QByteArray("a\0b", 3)}, true, TransferEncoding::Base64, "GB2312"},
        {"bare CR", {"a\rb"}, false, TransferEncoding::Base64, "GB2312"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TextScan scan;
        qint64 bytes = 0;
        for (const QByteArray &line : c.lines) {
            // The scan sees one encoded line at a time, without its line end, and adds up what it
            // needs for the three questions below. It counts two bytes for the line end: "Hello",
            // "" and ".dot" make 7 + 2 + 6 = 15.
            scan.addLine(line);
            bytes += line.size() + 2;
        }
        EXPECT_EQ(scan.transferEncoding(c.offered), c.expected);
        EXPECT_EQ(scan.charset(), c.charset);
        EXPECT_EQ(scan.byteCount(), bytes);
    }
}

// The encoder takes data in pieces and must give the same lines however the data is cut.
TEST(MimeText, Base64LinesMatchTheWholeEncodingInAnyPieces)
{
    QByteArray data(100000, Qt::Uninitialized);
    // The pattern does not repeat in step with the line or piece lengths, so a piece lost or put
    // in the wrong place changes the result.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 131 + i / 7) & 0xFF);
    // 60 characters hold 45 bytes and 76 hold 57. The sizes lie on and next to these two limits.
    for (const int lineChars : {60, 76}) {
        for (const qsizetype size : {0, 1, 44, 45, 46, 57, 58, 1000, 100000}) {
            // Pieces of 1 and 7 bytes end in the middle of a group of three, so the encoder has to
            // carry the rest over to the next call.
            for (const qsizetype piece : {1, 7, 57, 4096, 100000}) {
                SCOPED_TRACE(QStringLiteral("line %1 size %2 piece %3")
                                 .arg(lineChars)
                                 .arg(size)
                                 .arg(piece)
                                 .toStdString());
                Base64Lines encoder(lineChars);
                QByteArrayList lines;
                // The last piece is cut to what is left, as sliced() must not reach past the end.
                // For size 0 nothing is appended and finish() is called alone.
                for (qsizetype at = 0; at < size; at += piece)
                    encoder.append(QByteArrayView(data).sliced(at, std::min(piece, size - at)),
                                   lines);
                // The last, possibly shorter line comes out here; without this call the end of the
                // data would be missing.
                encoder.finish(lines);
                qint64 onWire = 0;
                for (qsizetype i = 0; i < lines.size(); ++i) {
                    if (i + 1 < lines.size()) {
                        EXPECT_EQ(lines.at(i).size(), lineChars);
                    }
                    onWire += lines.at(i).size() + 2;
                }
                EXPECT_EQ(lines.join(), data.first(size).toBase64());
                // encodedSize() works out the length without encoding anything, which is what lets
                // a size be declared early. For 46 bytes it must give 60 + 2 + 4 + 2 = 68 at 60
                // characters, and 64 + 2 = 66 at 76.
                EXPECT_EQ(onWire, Base64Lines::encodedSize(size, lineChars));
            }
        }
    }
}

// Whole messages with a text part as the rules have it travel, read back by Python: the
// decoded text is the very bytes that were meant, line for line.
TEST(MimeText, ReadersGetBackTheTextByteForByte)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    const QStringList lines{
        QStringLiteral("各位好："),
        repeated(QStringLiteral("长"), 2500),                     // 5,000 bytes on one line
        repeated(QStringLiteral("x"), 997) + QStringLiteral("y"), // 998 bytes
        QStringLiteral("欧元 € 和 〇 与 镕 🎂"),
        QStringLiteral(".a line that starts with a dot"),
        QString(),
        QStringLiteral("last line"),
    };
    const QStringList asciiLines{QStringLiteral("Hello,"), QString(), QStringLiteral("Bye.")};

    struct Case
    {
        QStringList text;
        bool offered;
        TransferEncoding expected;
    };
    const Case cases[] = {
        {lines, true, TransferEncoding::Base64},
        {lines, false, TransferEncoding::Base64},
        {lines.mid(3), true, TransferEncoding::EightBit},
        {asciiLines, false, TransferEncoding::SevenBit},
    };
    QByteArrayList messages;
    QByteArrayList expectedBytes;
    for (const Case &c : cases) {
        TextScan scan;
        QByteArray text;
        for (const QString &line : c.text) {
            // The scan and the expected bytes are fed from the same encoded lines, with a CR LF
            // after every one, the last included.
            scan.addLine(gb(line));
            text += gb(line) + "\r\n";
        }
        // The body below is built for the expected encoding, so the test must not go on if the
        // scan chose another.
        ASSERT_EQ(scan.transferEncoding(c.offered), c.expected);
        QByteArrayList body;
        if (c.expected == TransferEncoding::Base64) {
            Base64Lines encoder;
            // The whole text is encoded with its line ends inside, so the line breaks of the
            // base64 itself carry no meaning.
            encoder.append(text, body);
            encoder.finish(body);
        } else {
            // The last CR LF is dropped first, because splitting would otherwise give an extra
            // empty line. The CRs then go too, since the join below puts the line ends back.
            body = text.chopped(2).split('\n');
            for (QByteArray &line : body)
                line.replace('\r', QByteArray());
        }
        const QByteArray boundary = newBoundary();
        // Two CR LF follow the body: the first ends the last text line, the second belongs to the
        // boundary. With just one, a 7bit or 8bit text would come back without its last line end.
        messages.append(headerBlock({
                            "From: <zs@example.com>",
                            "Subject: text",
                            "Date: " + rfc5322Date(QDateTime::currentDateTime()),
                            "Message-ID: " + newMessageId(QStringLiteral("zs@example.com")),
                            "MIME-Version: 1.0",
                            "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + '"',
                        }) +
                        "This is a multipart MIME message.\r\n\r\n--" + boundary +
                        "\r\nContent-Type: text/plain; charset=\"" + scan.charset() +
                        "\"\r\nContent-Transfer-Encoding: " + transferEncodingName(c.expected) +
                        "\r\n\r\n" + body.join("\r\n") + "\r\n\r\n--" + boundary + "--\r\n");
        expectedBytes.append(text);
    }

    const QJsonArray read = readBack(messages);
    for (qsizetype i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject m = read.at(i).toObject();
        EXPECT_TRUE(m.value(u"defects").toArray().isEmpty()) << str(m.value(u"defects"));
        EXPECT_TRUE(m.value(u"header_defects").toObject().isEmpty())
            << str(m.value(u"header_defects"));
        const QJsonObject part = m.value(u"parts").toArray().at(0).toObject();
        EXPECT_TRUE(part.value(u"defects").toArray().isEmpty()) << str(part.value(u"defects"));
        const QByteArray payload =
            QByteArray::fromBase64(part.value(u"payload_b64").toString().toLatin1());
        // The sizes are compared first, so a difference shows as two numbers before the plain yes
        // or no of the next check.
        EXPECT_EQ(payload.size(), expectedBytes.at(i).size());
        EXPECT_TRUE(payload == expectedBytes.at(i));
        QString text = part.value(u"text").toString();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // The text is decoded by the charset label, while the payload above was not, so a wrong
        // label would show here with correct bytes.
        EXPECT_EQ(text, cases[i].text.join(u'\n') + u'\n');
    }
}

// ---------------------------------------------------------------------------------------
// Identity

TEST(MimeIdentity, MessageIdsAndBoundariesAreNeverShared)
{
    QSet<QByteArray> ids, boundaries;
    static const QRegularExpression idForm(QStringLiteral("^<[0-9a-f]{32}@example\\.com>$"));
    // "=_" occurs in neither base64 nor quoted-printable data, so encoded content cannot contain
    // such a boundary. The length of 2 + 68 keeps to the MIME limit of 70 characters.
    static const QRegularExpression boundaryForm(QStringLiteral("^=_[0-9A-Za-z_]{1,68}$"));
    for (int i = 0; i < 2000; ++i) {
        const QByteArray id = newMessageId(QStringLiteral("zs@example.com"));
        const QByteArray boundary = newBoundary();
        ASSERT_TRUE(idForm.match(QString::fromLatin1(id)).hasMatch()) << id.constData();
        ASSERT_TRUE(boundaryForm.match(QString::fromLatin1(boundary)).hasMatch())
            << boundary.constData();
        ids.insert(id);
        boundaries.insert(boundary);
    }
    // A set drops duplicates, so one repeated value among the 2,000 would lower the count.
    EXPECT_EQ(ids.size(), 2000);
    EXPECT_EQ(boundaries.size(), 2000);
}

// The domain is taken from the address with blanks and angle brackets removed, its letter case
// kept and an international name in ACE form. Without an "@", or with an empty label or a blank in
// the domain, a fixed name under the reserved top-level domain .invalid is used, so the field
// stays valid.
TEST(MimeIdentity, MessageIdTakesTheSendersDomain)
{
    const struct
    {
        QString sender;
        const char *domain;
    } cases[] = {
        {QStringLiteral("zs@Mail.Example.COM"), "@Mail.Example.COM>"},
        {QStringLiteral(" <zs@example.com> "), "@example.com>"},
        {QStringLiteral("zs@例子.中国"), "@xn--fsqu00a.xn--fiqs8s>"},
        {QStringLiteral("nobody"), "@vantoreshel.invalid>"},
        {QString(), "@vantoreshel.invalid>"},
        {QStringLiteral("zs@bad..domain"), "@vantoreshel.invalid>"},
        {QStringLiteral("zs@bad domain"), "@vantoreshel.invalid>"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(newMessageId(c.sender).endsWith(c.domain)) << c.sender.toStdString();
}

TEST(MimeDate, NumericZoneAndLocalWallTimeInEveryZone)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineZoneGap;
    const struct
    {
        const char *zone;
        QDate date;
        QTime time;
        const char *expected;
    } cases[] = {
        {"Asia/Shanghai", {2010, 7, 8}, {10, 25, 30}, "Thu, 8 Jul 2010 10:25:30 +0800"},
        {"Asia/Shanghai", {2010, 7, 8}, {0, 5, 0}, "Thu, 8 Jul 2010 00:05:00 +0800"},
        {"UTC", {2024, 1, 1}, {0, 0, 0}, "Mon, 1 Jan 2024 00:00:00 +0000"},
        {"America/St_Johns", {2024, 1, 15}, {8, 0, 0}, "Mon, 15 Jan 2024 08:00:00 -0330"},
        {"America/St_Johns", {2024, 7, 15}, {8, 0, 0}, "Mon, 15 Jul 2024 08:00:00 -0230"},
        {"Asia/Kathmandu", {2023, 12, 31}, {23, 59, 59}, "Sun, 31 Dec 2023 23:59:59 +0545"},
        {"Europe/Berlin", {2024, 3, 31}, {3, 30, 0}, "Sun, 31 Mar 2024 03:30:00 +0200"},
        {"Europe/Berlin", {2024, 3, 31}, {1, 30, 0}, "Sun, 31 Mar 2024 01:30:00 +0100"},
        {"Pacific/Kiritimati", {2024, 12, 31}, {23, 0, 0}, "Tue, 31 Dec 2024 23:00:00 +1400"},
        {"Pacific/Pago_Pago", {2024, 2, 29}, {0, 30, 0}, "Thu, 29 Feb 2024 00:30:00 -1100"},
        {"America/Los_Angeles", {2024, 2, 29}, {23, 30, 0}, "Thu, 29 Feb 2024 23:30:00 -0800"},
    };
    QByteArrayList messages;
    QList<qint64> instants;
    for (const auto &c : cases) {
        const QTimeZone zone(c.zone);
        // A zone unknown to the system's time zone data would give no usable time, so this is
        // reported as such and not as a wrong date.
        ASSERT_TRUE(zone.isValid()) << c.zone;
        const QDateTime when(c.date, c.time, zone);
        EXPECT_EQ(rfc5322Date(when), c.expected) << c.zone;
        messages.append(headerBlock({"Date: " + rfc5322Date(when)}));
        instants.append(when.toSecsSinceEpoch());
    }
    const QJsonArray read = readBack(messages);
    for (qsizetype i = 0; i < read.size(); ++i) {
        // The string comparison above checks the form; this one checks that a reader gets the same
        // instant from it. 10:25:30 +0800, for example, has to come back as 02:25:30 UTC. Seconds
        // since 1970 fit a JSON double exactly.
        EXPECT_EQ(qint64(read.at(i)[u"date_utc"].toDouble()), instants.at(i)) << cases[i].zone;
        EXPECT_TRUE(read.at(i)[u"header_defects"].toObject().isEmpty()) << cases[i].zone;
    }
}

// The program takes "now" from the system clock in the system's zone: whatever TZ says,
// the field names the same instant with the zone's offset at that moment.
TEST(MimeDate, CurrentTimeInTheSystemZone)
{
#ifdef _WIN32
    GTEST_SKIP() << kWindowsTzGap;
#endif
    // A null result means TZ was not set at all, which differs from set but empty; the restore
    // below needs to tell the two apart.
    const QByteArray savedTz = qgetenv("TZ");
    const char *zones[] = {"Asia/Shanghai",  "America/St_Johns",    "UTC",
                           "Asia/Kathmandu", "America/Los_Angeles", "Pacific/Kiritimati"};
    QByteArrayList messages;
    QList<qint64> instants;
    QList<int> offsets;
    for (const char *zone : zones) {
        qputenv("TZ", zone);
        // Makes the C library read TZ again. Otherwise the local time could still follow the zone
        // of the round before.
        tzset();
        const QDateTime now = QDateTime::currentDateTime();
        messages.append(headerBlock({"Date: " + rfc5322Date(now)}));
        instants.append(now.toSecsSinceEpoch());
        // The expected offset comes from the named zone and not from the local time under test. It
        // is taken at that very moment, so the result holds in summer and in winter: St. John's is
        // -210 or -150 minutes.
        offsets.append(QTimeZone(zone).offsetFromUtc(now) / 60);
    }
    // TZ is put back before Python is started and before later tests run, so neither sees the last
    // zone of the list.
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();

    const QJsonArray read = readBack(messages);
    for (qsizetype i = 0; i < read.size(); ++i) {
        // The field has whole seconds, and toSecsSinceEpoch() drops the milliseconds as well, so
        // the two can be compared for equality.
        EXPECT_EQ(qint64(read.at(i)[u"date_utc"].toDouble()), instants.at(i)) << zones[i];
        EXPECT_EQ(read.at(i)[u"date_offset_minutes"].toInt(), offsets.at(i)) << zones[i];
    }
}
