// The message builder alone, without a socket: the lines it hands out, in the bytes that
// go on the wire before the session dot-stuffs them.
#include "mailtest.h"

#include "support/failingdevice.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// 10:25:30 on Thursday 8 July 2010, eight hours east of UTC.
QDateTime exampleTime()
{
    return QDateTime(QDate(2010, 7, 8), QTime(10, 25, 30), QTimeZone("Asia/Shanghai"));
}

// Every line up to the end, or up to the failure (then `failed` is set).
QByteArrayList drain(mail::MessageSource &source, bool *failed = nullptr)
{
    QByteArrayList lines;
    source.rewind();
    for (;;) {
        QByteArrayView line;
        const mail::MessageSource::Next next = source.next(line);
        if (next != mail::MessageSource::Next::Line) {
            if (failed)
                *failed = next == mail::MessageSource::Next::Failed;
            return lines;
        }
        lines.append(line.toByteArray());
    }
}

TEST(MessageBuilder, ChineseSubjectDotLineAnd46ByteAttachment)
{
    QTemporaryDir dir;
    QByteArray content;
    for (int i = 0; i < 46; ++i)
        content += char(i * 7 + 1);
    const QString file = TestFiles::writeIn(dir.path(), S("b46.bin"), content);

    mail::Message m;
    m.from = S("张三<a@x>");
    m.to = S("b@x");
    m.subject = S("定时邮件：周报");
    m.charset = S("GB2312");
    m.bodyLines = {S(".首行以点开头"), S("第二行")};
    m.attachments = {S("  ") + file + S(" ")};
    mail::MessageBuilder builder(m);
    builder.setTime(exampleTime());
    EXPECT_TRUE(builder.checkAttachments().isEmpty());

    const QByteArray from = QByteArray::fromHex("d5c5c8fd") + "<a@x>";
    const QByteArray boundary = "= Multipart Boundary 0708101025";
    const QByteArray b64 = content.toBase64();
    ASSERT_EQ(b64.size(), 64);
    const QByteArrayList expected = {
        "From: " + from,
        "To: b@x",
        "Subject: " + QByteArray::fromHex("b6a8cab1d3cabcfea3bad6dcb1a8"),
        "Sender: " + from,
        "Mime-Version: 1.0",
        "Content-Type: multipart/mixed;",
        "\tboundary=\"" + boundary + "\"",
        "Date: Thu, 8 Jul 2010 02:25:30 GMT",
        "X-Mailer: Vantoreshel V1.0",
        "",
        "This is a multipart MIME message.",
        "",
        "--" + boundary,
        "Content-Type: text/plain; charset=\"GB2312\"",
        "Content-Transfer-Encoding: 7bit",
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
    bool failed = true;
    EXPECT_EQ(drain(builder, &failed), expected);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(b64.endsWith("=="));
    // A second transfer (a new attempt) gets the whole message again.
    EXPECT_EQ(drain(builder), expected);
}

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
        const QByteArrayList lines = drain(builder);
        const qsizetype from = lines.indexOf("\tfilename=\"f.bin\"") + 2;
        ASSERT_GT(from, 1) << c.size;
        const QByteArrayList data = lines.mid(from, lines.size() - from - 2);
        QList<qsizetype> lengths;
        for (const QByteArray &line : data)
            lengths << line.size();
        EXPECT_EQ(lengths, c.lineLengths) << c.size;
        EXPECT_EQ(QByteArray::fromBase64(data.join()), content) << c.size;
        EXPECT_EQ(lines.mid(lines.size() - 2), (QByteArrayList{"", lines.at(from - 7) + "--"}))
            << c.size;
    }
}

TEST(MessageBuilder, WithoutAttachmentsThePlainTextFollowsTheHeaders)
{
    mail::Message m;
    m.subject = S("hi");
    m.bodyLines = {S("one"), QString(1500, QLatin1Char('x'))};
    mail::MessageBuilder builder(m);
    builder.setTime(exampleTime());
    // Lines are not cut, however long.
    EXPECT_EQ(drain(builder),
              (QByteArrayList{"Subject: hi", "Mime-Version: 1.0",
                              "Content-Type: text/plain; charset=\"iso-8859-1\"",
                              "Date: Thu, 8 Jul 2010 02:25:30 GMT", "X-Mailer: Vantoreshel V1.0",
                              "", "one", QByteArray(1500, 'x')}));
}

TEST(MessageBuilder, MissingAttachmentIsNamedBeforeAnythingIsSent)
{
    QTemporaryDir dir;
    const QString present = TestFiles::writeIn(dir.path(), S("a.txt"), "a");
    const QString missing = dir.filePath(S("missing.bin"));
    mail::Message m;
    m.attachments = {present, S("   "), missing + S("  ")};
    EXPECT_EQ(mail::MessageBuilder(m).checkAttachments(), S("File not found '") + missing + S("'"));
    m.attachments = {dir.path()}; // a folder is not a file
    EXPECT_EQ(mail::MessageBuilder(m).checkAttachments(),
              S("File not found '") + dir.path() + S("'"));
    m.attachments = {present, S("")};
    EXPECT_TRUE(mail::MessageBuilder(m).checkAttachments().isEmpty());
}

TEST(MessageBuilder, UnreadableAttachmentFailsWithTheReason)
{
    QTemporaryDir dir;
    mail::Message m;
    m.attachments = {TestFiles::writeIn(dir.path(), S("x.bin"), "x")};
    TestBuilder builder(m);
    builder.openHook = [](const QString &) {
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

TEST(MessageBuilder, Rfc822DateTime)
{
    using mail::MessageBuilder;
    EXPECT_EQ(MessageBuilder::rfc822DateTime(QDateTime(QDate(2010, 7, 8), QTime(10, 25, 30)), -480),
              S("Thu, 8 Jul 2010 02:25:30 GMT"));
    // Just after midnight, eight hours east of UTC: the previous day and its weekday.
    EXPECT_EQ(MessageBuilder::rfc822DateTime(QDateTime(QDate(2010, 7, 9), QTime(0, 5, 0)), -480),
              S("Thu, 8 Jul 2010 16:05:00 GMT"));
    EXPECT_EQ(MessageBuilder::rfc822DateTime(QDateTime(QDate(2011, 1, 1), QTime(3, 0, 9)), -480),
              S("Fri, 31 Dec 2010 19:00:09 GMT"));
    // West of UTC, and a year of fewer than four digits padded with blanks.
    EXPECT_EQ(MessageBuilder::rfc822DateTime(QDateTime(QDate(2024, 2, 29), QTime(22, 0, 0)), 300),
              S("Fri, 1 Mar 2024 03:00:00 GMT"));
    EXPECT_EQ(MessageBuilder::rfc822DateTime(QDateTime(QDate(999, 5, 3), QTime(1, 2, 3)), 0),
              S("Fri, 3 May  999 01:02:03 GMT"));
    EXPECT_EQ(MessageBuilder::timeZoneBias(exampleTime()), -480);
    EXPECT_EQ(MessageBuilder::timeZoneBias(
                  QDateTime(QDate(2010, 7, 8), QTime(10, 0), QTimeZone("America/New_York"))),
              240); // daylight time in force
    EXPECT_EQ(MessageBuilder::timeZoneBias(
                  QDateTime(QDate(2010, 1, 8), QTime(10, 0), QTimeZone("America/New_York"))),
              300);
    EXPECT_EQ(MessageBuilder::timeZoneBias(QDateTime()), 0);
}

} // namespace
