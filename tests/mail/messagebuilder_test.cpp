// The message builder alone, without a socket: the lines it hands out, in the bytes that
// go on the wire before the session dot-stuffs them, and the message as Python's email
// package reads it.
#include "mailtest.h"

#include "platform/textcodec.h"
#include "readmessages.h"
#include "support/failingdevice.h"
#include "support/hostpath.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// 10:25:30 on Thursday 8 July 2010, eight hours east of UTC.
QDateTime exampleTime()
{
    // The zone is given by name rather than taken from the machine, so the expected "+0800" in the
    // Date lines holds wherever the tests run.
    return QDateTime(QDate(2010, 7, 8), QTime(10, 25, 30), QTimeZone("Asia/Shanghai"));
}

// The bytes the lines take after DATA, each with its CR LF, before dot-stuffing.
qint64 wireSize(const QByteArrayList &lines)
{
    // A line of no text still costs two bytes: "Subject: hi" and an empty line come to 11 + 2 + 0
    // + 2 = 15. A leading dot counts once, because the session doubles it later.
    qint64 size = 0;
    for (const QByteArray &line : lines)
        size += line.size() + 2;
    return size;
}

// Every line up to the end, or up to the failure (then `failed` is set).
QByteArrayList drain(mail::MessageSource &source, bool *failed = nullptr)
{
    QByteArrayList lines;
    // Starting with rewind() lets a test drain the same source twice and compare the two passes.
    source.rewind();
    for (;;) {
        QByteArrayView line;
        const mail::MessageSource::Next next = source.next(line);
        if (next != mail::MessageSource::Next::Line) {
            // The flag is written on a normal end as well as on a failure, so a test can preset it
            // to the opposite of what it expects and see that it was really set.
            if (failed)
                *failed = next == mail::MessageSource::Next::Failed;
            return lines;
        }
        // The view does not own its bytes, so the line is copied before next() is called again.
        lines.append(line.toByteArray());
    }
}

// One message passes through the whole builder and is compared line by line: headers in order, the
// 8-bit text part, the attachment part and the closing boundary.
TEST(MessageBuilder, ChineseSubjectDotLineAnd46ByteAttachment)
{
    QTemporaryDir dir;
    QByteArray content;
    // The values run from 1 to 316 and wrap past 255, so the file holds bytes that are not text.
    // Its 46 bytes are one more than a full base64 line takes.
    for (int i = 0; i < 46; ++i)
        content += char(i * 7 + 1);
    const QString file = TestFiles::writeIn(dir.path(), S("b46.bin"), content);

    mail::Message m;
    m.from = S("张三<a@x>");
    m.to = {S("b@x")};
    m.subject = S("定时邮件：周报");
    m.bodyLines = {S(".首行以点开头"), S("第二行")};
    // The blanks around the path have to be trimmed, both for the check below to find the file and
    // for the part headers to show the bare name b46.bin.
    m.attachments = {S("  ") + file + S(" ")};
    TestBuilder builder(m);
    builder.setTime(exampleTime());
    EXPECT_TRUE(builder.checkAttachments().isEmpty());
    // With 8BITMIME on offer and short lines, the Chinese text may travel as it is. With
    // prepare(false) the same kind of text goes as base64, as the reading test further down relies
    // on.
    const mail::MessageSource::Form form = builder.prepare(true);
    EXPECT_TRUE(form.eightBit);

    // The two characters are the four bytes D5 C5 C8 FD in GB2312, which base64 turns into
    // 1cXI/Q==. Once the name is encoded, a blank stands before the address. From and Sender must
    // carry the same value.
    const QByteArray from = "=?GB2312?B?1cXI/Q==?= <a@x>";
    // The boundary and the Message-ID differ between messages, so the expected lines take them
    // from the builder instead of spelling them out.
    const QByteArray boundary = builder.boundary;
    const QByteArray b64 = content.toBase64();
    // 46 bytes make 15 full groups of three and one byte over: 60 characters, then 4 that end in
    // "==". The expected lines below split the encoding at 60 for this reason.
    ASSERT_EQ(b64.size(), 64);
    // The empty line before a boundary line belongs to the boundary by the MIME rules, not to the
    // part above it. Dropping it would take the last line end away from that part.
    const QByteArrayList expected = {
        "From: " + from,
        "To: b@x",
        "Subject: =?GB2312?B?tqjKsdPKvP6jutbcsag=?=",
        "Sender: " + from,
        "Mime-Version: 1.0",
        "Content-Type: multipart/mixed;",
        "\tboundary=\"" + boundary + "\"",
        "Date: Thu, 8 Jul 2010 10:25:30 +0800",
        "Message-ID: " + builder.messageId,
        "X-Mailer: Vantoreshel V1.0",
        "",
        "This is a multipart MIME message.",
        "",
        "--" + boundary,
        "Content-Type: text/plain; charset=\"GB2312\"",
        "Content-Transfer-Encoding: 8bit",
        "",
        // The leading dot is left for the session to double on the wire.
        QByteArray::fromHex("2ecad7d0d0d2d4b5e3bfaacdb7"),
        QByteArray::fromHex("b5dab6fed0d0"),
        "",
        "--" + boundary,
        "Content-Type: application/octet-stream;",
        "\tname=\"b46.bin\"",
        "Content-Transfer-Encoding: base64",
        "Content-Disposition: attachment;",
        "\tfilename=\"b46.bin\"",
        "",
        b64.left(60),
        b64.mid(60),
        "",
        "--" + boundary + "--",
    };
    // Preset to true, so the check below passes if drain() has cleared it at a regular end.
    bool failed = true;
    const QByteArrayList lines = drain(builder, &failed);
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(b64.endsWith("=="));
    // The size was announced by prepare() before a line existed. It must match the lines really
    // handed out, headers and boundary lines included.
    EXPECT_EQ(form.size, wireSize(lines));
    // A second transfer (a new attempt) gets the whole message again.
    EXPECT_EQ(drain(builder), expected);
}

// Walks the attachment encoder over its edges: an empty file, one byte, a full line, a full line
// plus one byte, and a full read chunk with and without a byte after it.
TEST(MessageBuilder, AttachmentLinesByFileSize)
{
    struct Case
    {
        qsizetype size;
        QList<qsizetype> lineLengths;
    };
    // Every line but the last encodes 45 bytes; an empty file gives one empty line; the
    // 45 * 1024 bytes read at a time end on a line boundary.
    const Case cases[] = {{0, {0}},
                          {1, {4}},
                          {45, {60}},
                          {46, {60, 4}},
                          {90, {60, 60}},
                          {45 * 1024, QList<qsizetype>(1024, 60)},
                          {45 * 1024 + 1, QList<qsizetype>(1024, 60) << 4}};
    for (const Case &c : cases) {
        QTemporaryDir dir;
        QByteArray content(c.size, Qt::Uninitialized);
        for (qsizetype i = 0; i < c.size; ++i)
            content[i] = char(i * 31 + 7);
        mail::Message m;
        m.attachments = {TestFiles::writeIn(dir.path(), S("f.bin"), content)};
        mail::MessageBuilder builder(m);
        // No prepare() comes first here: rewinding and reading must be enough to get a complete
        // message.
        const QByteArrayList lines = drain(builder);
        // The data starts two lines after the filename parameter, past the empty line that ends
        // the part headers. If the parameter is missing, indexOf() gives -1 and the sum is 1,
        // which the assertion below rejects.
        const qsizetype from = lines.indexOf("\tfilename=\"f.bin\"") + 2;
        ASSERT_GT(from, 1) << c.size;
        // The last two lines, the empty one and the closing boundary, are not data.
        const QByteArrayList data = lines.mid(from, lines.size() - from - 2);
        QList<qsizetype> lengths;
        for (const QByteArray &line : data)
            lengths << line.size();
        EXPECT_EQ(lengths, c.lineLengths) << c.size;
        EXPECT_EQ(QByteArray::fromBase64(data.join()), content) << c.size;
        // Seven lines above the data stands the line that opened the part: the empty line, two
        // lines of disposition, the transfer encoding and two lines of type lie between. The
        // closing line is that line plus "--".
        EXPECT_EQ(lines.mid(lines.size() - 2), (QByteArrayList{"", lines.at(from - 7) + "--"}))
            << c.size;
    }
}

// With no sender and no recipient set, the From, To and Sender lines are left out. With no
// attachment there is no boundary either, and the type and encoding of the text stand among the
// message headers.
TEST(MessageBuilder, WithoutAttachmentsThePlainTextFollowsTheHeaders)
{
    mail::Message m;
    m.subject = S("hi");
    m.bodyLines = {S("one"), S("two")};
    TestBuilder builder(m);
    builder.setTime(exampleTime());
    EXPECT_EQ(drain(builder), (QByteArrayList{"Subject: hi", "Mime-Version: 1.0",
                                              "Content-Type: text/plain; charset=\"GB2312\"",
                                              "Content-Transfer-Encoding: 7bit",
                                              "Date: Thu, 8 Jul 2010 10:25:30 +0800",
                                              "Message-ID: <1@test.invalid>",
                                              "X-Mailer: Vantoreshel V1.0", "", "one", "two"}));
}

TEST(MessageBuilder, MissingAttachmentIsNamedBeforeAnythingIsSent)
{
    QTemporaryDir dir;
    const QString present = TestFiles::writeIn(dir.path(), S("a.txt"), "a");
    const QString missing = dir.filePath(S("missing.bin"));
    mail::Message m;
    // The entry of blanks is skipped rather than reported as a missing file, and the error names
    // the missing path without its trailing blanks.
    m.attachments = {present, S("   "), missing + S("  ")};
    EXPECT_EQ(mail::MessageBuilder(m).checkAttachments(), S("File not found '") + missing + S("'"));
    m.attachments = {dir.path()}; // a folder is not a file
    QString which;
    platform::FileCheck check;
    // The two optional out-parameters hand back the offending path and the result of the file
    // check, beside the text meant for the user.
    EXPECT_EQ(mail::MessageBuilder(m).checkAttachments(&which, &check),
              S("无法读取文件 ") + dir.path() + S("：不是普通文件，而是文件夹。"));
    EXPECT_EQ(which, dir.path());
    EXPECT_EQ(check.type, platform::FileCheck::Type::Directory);
    m.attachments = {present, S("")};
    EXPECT_TRUE(mail::MessageBuilder(m).checkAttachments().isEmpty());
}

// The file exists with one byte, so the failure comes from reading it and not from finding it. The
// hook puts a failing device in place of the opened file.
TEST(MessageBuilder, UnreadableAttachmentFailsWithTheReason)
{
    QTemporaryDir dir;
    mail::Message m;
    m.attachments = {TestFiles::writeIn(dir.path(), S("x.bin"), "x")};
    TestBuilder builder(m);
    builder.openHook = [](const QString &) {
        // The failure at 100,000 bytes falls inside the third chunk: two chunks of 45 * 1024 bytes
        // end at 92,160 and a third would end at 138,240.
        auto device = std::make_unique<FailingDevice>(QByteArray(200000, 'z'), 100000);
        device->open(QIODevice::ReadOnly);
        return device;
    };
    bool failed = false;
    const QByteArrayList lines = drain(builder, &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(builder.errorText(), S("Read error on attachment: Simulated read failure"));
    // The two whole chunks read before the failure were handed out.
    EXPECT_EQ(lines.last(), QByteArray(45, 'z').toBase64());
    // The failure stays: asking again does not go on with the message.
    QByteArrayView line;
    EXPECT_EQ(builder.next(line), mail::MessageSource::Next::Failed);
}

// The builder ends lines with CR LF while the expected texts are joined with LF, so line ends are
// evened out before comparing. A value that is not a string gives an empty text.
QString pythonText(const QJsonValue &v)
{
    return v.toString().replace(S("\r\n"), S("\n"));
}

// The mails of a table of subjects, sender names and file names, built as the task mailer
// builds them, read back by Python's email package: nothing it had to guess at (but the
// RFC 2047 name= that readers older than RFC 2231 need), every text as given.
TEST(MessageBuilder, ReadersGetBackEverySubjectNameAndFileName)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    struct Case
    {
        const char *label;
        QString subject;
        QString fromName;
        QString fileName;
    };
    // The 60-character name stays at 184 bytes in UTF-8, below the 255 that common Linux file
    // systems allow, because the attachments are really written to disk.
    const Case cases[] = {
        {"ascii", S("Weekly report"), S("Zhang San"), S("report.pdf")},
        {"chinese", S("定时邮件：周报"), S("张三"), S("周报.pdf")},
        {"comma", S("a, b and c"), S("Zhang, San"), S("a, b.txt")},
        {"quote", S("the \"plan\""), S("Zhang \"Boss\" San"), S("the \"plan\".txt")},
        {"300 chinese characters", chineseText(300), S("欧阳张三"), chineseText(60) + S(".txt")},
        {"emoji", S("生日快乐 🎂"), S("小明 😀"), S("🎂.jpg")},
#ifndef _WIN32
        // Only "/" ends a folder here: a backslash, a quote and a semicolon are part of the name.
        {"backslash", S("plan"), S("Zhang"), S("q\"uo;te\\.txt")},
#endif
    };
    QTemporaryDir dir;
    QByteArrayList messages, contents;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The label serves as a folder of its own for the row's attachment, and is also part of
        // the file's content, so a mix-up between rows would show.
        QDir(dir.path()).mkpath(QString::fromLatin1(c.label));
        contents << "content of " + QByteArray(c.label);
        mail::Message m;
        // There is no blank between name and address, so the builder has to split them at the "<".
        // The comma in "Zhang, San" must not make two senders of one.
        m.from = c.fromName + S("<zs@example.com>");
        m.to = {S("ls@example.org")};
        m.subject = c.subject;
        m.bodyLines = {S("正文第一行"), S("second line")};
        m.attachments = {TestFiles::writeIn(dir.filePath(QString::fromLatin1(c.label)), c.fileName,
                                            contents.last())};
        mail::MessageBuilder builder(m);
        // Without 8BITMIME even the Chinese text has to go out in 7-bit form, which the loop below
        // checks byte by byte.
        builder.prepare(false);
        const QByteArrayList lines = drain(builder);
        for (const QByteArray &line : lines) {
            EXPECT_LE(line.size(), 78) << line.constData();
            for (const char ch : line)
                ASSERT_LT(uchar(ch), 0x80) << "8-bit byte in " << line.constData();
        }
        messages << joinCrLf(lines);
    }

    // The answers carry no label and are matched to the table by position, so the counts must
    // agree before any row is looked at.
    const QJsonArray read = readBack(messages);
    ASSERT_EQ(read.size(), messages.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.label);
        const QJsonObject msg = read.at(i).toObject();
        EXPECT_TRUE(msg[u"defects"].toArray().isEmpty());
        EXPECT_TRUE(msg[u"header_defects"].toObject().isEmpty())
            << QJsonDocument(msg[u"header_defects"].toObject()).toJson().toStdString();
        EXPECT_TRUE(msg[u"broken_encoded_words"].toArray().isEmpty());
        EXPECT_EQ(msg[u"headers"][u"Subject"].toString(), c.subject);
        const QJsonArray from = msg[u"mailboxes"][u"From"].toArray();
        ASSERT_EQ(from.size(), 1);
        EXPECT_EQ(from.at(0)[u"display_name"].toString(), c.fromName);
        EXPECT_EQ(from.at(0)[u"addr_spec"].toString(), S("zs@example.com"));
        EXPECT_EQ(msg[u"mailboxes"][u"Sender"][0][u"display_name"].toString(), c.fromName);

        const QJsonArray parts = msg[u"parts"].toArray();
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(pythonText(parts.at(0)[u"text"]), S("正文第一行\nsecond line\n"));
        const QJsonObject file = parts.at(1).toObject();
        EXPECT_TRUE(file[u"defects"].toArray().isEmpty());
        for (const QJsonValue &d : file[u"header_defects"][u"Content-Type"].toArray())
            EXPECT_TRUE(d.toString().contains(u"encoded word inside quoted string") ||
                        d.toString().contains(u"missing trailing whitespace after encoded-word"))
                << d.toString().toStdString();
        // The count is 1 if Content-Type has defects and 0 if not, so a defect in any other header
        // of the part fails here.
        EXPECT_EQ(file[u"header_defects"].toObject().size(),
                  file[u"header_defects"].toObject().contains(u"Content-Type") ? 1 : 0);
        // The name travels twice, as filename= in Content-Disposition and as name= in
        // Content-Type, in different encodings when it is not plain. Both have to decode to the
        // same text.
        EXPECT_EQ(file[u"filename"].toString(), c.fileName);
        EXPECT_EQ(file[u"name"].toString(), c.fileName);
        EXPECT_EQ(QByteArray::fromBase64(file[u"payload_b64"].toString().toLatin1()),
                  contents.at(i));
    }
}

// Lines of 5,000 and 998 bytes and characters only GB18030 has come back byte for byte,
// whichever way the text travels; no line on the wire is longer than a server takes.
TEST(MessageBuilder, TextSurvivesByteForByte)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    const QStringList longLines{
        QString(5000, QLatin1Char('x')),
        QString(997, QLatin1Char('y')) + S("z"),
        chineseText(2500), // 5,000 bytes
        S(".〇 € 镕 😀 GB18030 only"),
        QString(),
        S("end"),
    };
    // Leaves out the two lines of 5,000 bytes. What remains fits the 998-byte limit, so 8bit
    // becomes possible when the server offers it.
    const QStringList shortLines{longLines.at(1), longLines.at(3), longLines.at(4),
                                 longLines.at(5)};
    struct Case
    {
        const char *label;
        QStringList text;
        bool offered;
        const char *encoding;
        const char *charset;
    };
    const Case cases[] = {
        {"long lines, 8BITMIME", longLines, true, "base64", "GB18030"},
        {"long lines, no 8BITMIME", longLines, false, "base64", "GB18030"},
        {"998-byte lines, 8BITMIME", shortLines, true, "8bit", "GB18030"},
        {"998-byte lines, no 8BITMIME", shortLines, false, "base64", "GB18030"},
        {"ascii", {QString(998, QLatin1Char('a')), S("b")}, false, "7bit", "GB2312"},
    };
    QByteArrayList messages;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        mail::Message m;
        m.bodyLines = c.text;
        mail::MessageBuilder builder(m);
        // Only a text really sent as 8bit may report eightBit. The long lines report false
        // although 8BITMIME is offered, since they go as base64.
        EXPECT_EQ(builder.prepare(c.offered).eightBit, QByteArray(c.encoding) == "8bit");
        const QByteArrayList lines = drain(builder);
        for (const QByteArray &line : lines)
            EXPECT_LE(line.size(), 998);
        messages << joinCrLf(lines);
    }
    const QJsonArray read = readBack(messages);
    ASSERT_EQ(read.size(), messages.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.label);
        const QJsonObject part = read.at(i)[u"parts"][0].toObject();
        EXPECT_TRUE(part[u"defects"].toArray().isEmpty());
        EXPECT_EQ(part[u"cte"].toString(), QString::fromLatin1(c.encoding));
        EXPECT_EQ(part[u"charset"].toString(), QString::fromLatin1(c.charset));
        const QByteArray payload =
            QByteArray::fromBase64(part[u"payload_b64"].toString().toLatin1());
        // Compares the bytes before any charset decoding. Using EXPECT_TRUE keeps a mismatch from
        // printing thousands of bytes.
        EXPECT_TRUE(payload == platform::TextCodec::joinLines(c.text));
        EXPECT_EQ(pythonText(part[u"text"]), c.text.join(u'\n') + u'\n');
    }
}

// The size MAIL FROM declares is the size of what follows DATA, known before any of it
// is produced and without reading an attachment.
TEST(MessageBuilder, SizeIsKnownBeforeTheTransfer)
{
    QTemporaryDir dir;
    const QString empty = TestFiles::writeIn(dir.path(), S("空.bin"), QByteArray());
    const QString small = TestFiles::writeIn(dir.path(), S("b46.bin"), QByteArray(46, 'q'));
    // 100,003 bytes are 2,222 full lines of 45 and 13 bytes over, so the data takes 2,222 * 62 +
    // 22 = 137,786 bytes on the wire. The long Chinese name adds parameter lines that the size has
    // to include.
    const QString large =
        TestFiles::writeIn(dir.path(), chineseText(40) + S(".bin"), QByteArray(100003, 'r'));
    struct Case
    {
        const char *label;
        QStringList text;
        QStringList attachments;
        bool offered;
    };
    // The 3,000-character line forces base64 although 8BITMIME is offered, so the size must follow
    // the encoding chosen and not the offer.
    const Case cases[] = {
        {"ascii", {S("hello"), S(".dot")}, {}, false},
        {"chinese 8bit", {S("你好")}, {}, true},
        {"chinese base64", {S("你好"), QString(3000, QLatin1Char('a'))}, {}, true},
        {"attachments", {S("你好")}, {empty, small, large}, false},
        {"no text", {}, {small}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        mail::Message m;
        m.from = S("张三<zs@example.com>");
        m.subject = chineseText(100);
        m.bodyLines = c.text;
        m.attachments = c.attachments;
        mail::MessageBuilder builder(m);
        // The size is taken before any line is produced, so it cannot have been counted from the
        // output.
        const qint64 size = builder.prepare(c.offered).size;
        EXPECT_EQ(size, wireSize(drain(builder)));
    }
}

TEST(MessageBuilder, EveryMessageHasItsOwnIdentityAndDate)
{
    QTemporaryDir dir;
    mail::Message m;
    m.from = S("张三<zs@Example.com>");
    m.attachments = {TestFiles::writeIn(dir.path(), S("a.txt"), "a")};
    mail::MessageBuilder builder(m);
    builder.setTime(QDateTime(QDate(2024, 1, 15), QTime(8, 0), QTimeZone("America/St_Johns")));
    QSet<QByteArray> ids, boundaries;
    for (int i = 0; i < 3; ++i) {
        // The same builder is prepared three times, as for three messages, and each round must
        // bring a new Message-ID and a new boundary.
        builder.prepare(false);
        const QByteArrayList lines = drain(builder);
        // The Message-ID is looked for right after the Date line. If that line is absent or has
        // another zone offset, the index is 0 and the assertion stops the test.
        const qsizetype id = lines.indexOf(QByteArray("Date: Mon, 15 Jan 2024 08:00:00 -0330")) + 1;
        ASSERT_GT(id, 0);
        ASSERT_TRUE(lines.at(id).startsWith("Message-ID: <") &&
                    lines.at(id).endsWith("@Example.com>"))
            << lines.at(id).constData();
        ids.insert(lines.at(id));
        // The boundary parameter is the line after the multipart type. It is compared whole, since
        // only its difference from round to round matters.
        boundaries.insert(lines.at(lines.indexOf("Content-Type: multipart/mixed;") + 1));
    }
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(boundaries.size(), 3);
}

} // namespace
