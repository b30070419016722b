// The message on the wire: the exact bytes after "DATA" that the builder's lines become
// through the session, for header blocks, the text part, multipart attachments and
// attachments that fail.
#include "mailtest.h"

#include "support/failingdevice.h"
#include "support/hostpath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using mail::SmtpSession;

// Must equal TestBuilder's boundary, since the expected parts are built from this copy. It holds
// blanks, so the header has to quote it.
const QByteArray Boundary = "= Multipart Boundary 0708101025";
// The header form of exampleTime(); the two have to change together.
const QByteArray DateLine = "Date: Thu, 8 Jul 2010 10:25:30 +0800";
const QByteArray MessageIdLine = "Message-ID: <1@test.invalid>";

// 10:25:30 on Thursday 8 July 2010, eight hours east of UTC.
QDateTime exampleTime()
{
    // The zone is given outright so that the +0800 in DateLine does not depend on the zone of the
    // machine running the tests.
    return QDateTime(QDate(2010, 7, 8), QTime(10, 25, 30), QTimeZone("Asia/Shanghai"));
}

// The plain dialogue of one message: "S:" lines are the server's, "C:" lines are expected from the
// client, "C*" stands for a client line whose text is not fixed, here MAIL FROM and then RCPT TO,
// and "D:" takes the message. The answer to EHLO lists no extensions, so the builder has to keep
// to 7-bit output under this script.
QStringList mailScript()
{
    return {S("S: 220 fake ESMTP"), S("C: EHLO tester"),
            S("S: 250 ok"),         S("C*"),
            S("S: 250 ok"),         S("C*"),
            S("S: 250 ok"),         S("C: DATA"),
            S("S: 354 go"),         S("D:"),
            S("S: 250 queued"),     S("C: QUIT"),
            S("S: 221 bye")};
}

// Sends the builder's message through a session and returns what followed "DATA\r\n",
// the final ".\r\n" included, with the session's result.
struct Sent
{
    QByteArray data;
    mail::SmtpResult result;
    bool saidQuit = false; // the connection was still up for an orderly end
};

// Passing a session lets a test set a login on it first; without one a fresh session is used.
// Either way it is pointed at the server and the builder gets the fixed time, so the Date header
// can be compared byte for byte.
Sent send(mail::MessageBuilder &builder, FakeSmtpServer &server, SmtpSession *reuse = nullptr)
{
    SmtpSession own;
    SmtpSession &session = reuse ? *reuse : own;
    pointAt(session, server);
    session.setTimeout(10);
    builder.setTime(exampleTime());
    SessionRecorder rec(session, false);
    Sent sent;
    const auto result = rec.run(
        [&] {
            // The envelope is the same for each test and separate from the message's own From and
            // To, which is why a message with no addresses in its headers can still be sent.
            return session.send(mail::Envelope{S("me@x"), {S("a@x")}}, &builder);
        },
        20000);
    EXPECT_TRUE(result);
    // Without a result in time, sent.result keeps its default value; the bytes are still collected
    // below to help explain the failure.
    if (result)
        sent.result = *result;
    // Bytes still on the way have come once the client left.
    EXPECT_TRUE(waitUntilSettled([&] { return server.clientClosed(); }));
    const QByteArray all = server.received();
    const qsizetype at = all.indexOf("DATA\r\n");
    // Skips the six bytes of "DATA\r\n". If the client never got that far, data stays empty.
    sent.data = at < 0 ? QByteArray() : all.mid(at + 6);
    sent.saidQuit = sent.data.endsWith("\r\nQUIT\r\n");
    // Takes off only the six bytes of "QUIT\r\n". The CR LF matched in front of it ends the final
    // "." line and belongs to the message, so "\r\n.\r\nQUIT\r\n" leaves "\r\n.\r\n".
    if (sent.saidQuit)
        sent.data.chop(6);
    return sent;
}

// The expected base64 lines of an attachment: 60 characters each, which is 45 bytes of content,
// with the rest on the last line. 46 bytes encode to 64 characters and so give lines of 60 and 4.
QByteArrayList base64Lines(const QByteArray &content)
{
    const QByteArray b64 = content.toBase64();
    QByteArrayList out;
    for (qsizetype i = 0; i < b64.size(); i += 60)
        out << b64.mid(i, 60);
    // Empty content still takes up one line, an empty one, rather than none.
    if (out.isEmpty())
        out << QByteArray();
    return out;
}

// The leading empty line sets the boundary off from the part before it, and the last one ends the
// part's headers, so encoded content can be appended directly. The name appears twice, each time
// on a continuation line that starts with a tab.
QByteArray partHeader(const QByteArray &name)
{
    return joinCrLf({"", "--" + Boundary, "Content-Type: application/octet-stream;",
                     "\tname=\"" + name + "\"", "Content-Transfer-Encoding: base64",
                     "Content-Disposition: attachment;", "\tfilename=\"" + name + "\"", ""});
}

// Each address is different, so two headers swapped or filled from the wrong field would show. The
// expected order is the builder's own, not that of the assignments.
TEST(Message, HeaderBlockInOrderWithDate)
{
    FakeSmtpServer server(mailScript());
    mail::Message m;
    m.replyTo = S("r@x");
    m.returnPath = S("p@x");
    m.from = S("f@x");
    m.to = {S("t@x")};
    m.cc = S("c@x");
    m.subject = S("Hi");
    m.sender = S("s@x");
    m.bodyLines = {S("line1"), S("line2")};
    TestBuilder builder(m);
    const Sent sent = send(builder, server);
    EXPECT_TRUE(sent.result.ok());
    EXPECT_EQ(
        sent.data.toStdString(),
        joinCrLf({"Reply-To: r@x", "Return-Path: p@x", "From: f@x", "To: t@x", "Cc: c@x",
                  "Subject: Hi", "Sender: s@x", "Mime-Version: 1.0",
                  "Content-Type: text/plain; charset=\"GB2312\"", "Content-Transfer-Encoding: 7bit",
                  DateLine, MessageIdLine, "X-Mailer: Vantoreshel V1.0", "", "line1", "line2", "."})
            .toStdString());
}

// The builder gets no message at all. Empty address fields leave out their headers, while Subject
// is written even without a value, and the empty body leaves just the blank line before the final
// ".".
TEST(Message, EmptyHeaderValues)
{
    FakeSmtpServer server(mailScript());
    TestBuilder builder;
    const Sent sent = send(builder, server);
    EXPECT_EQ(
        sent.data.toStdString(),
        joinCrLf({"Subject: ", "Mime-Version: 1.0", "Content-Type: text/plain; charset=\"GB2312\"",
                  "Content-Transfer-Encoding: 7bit", DateLine, MessageIdLine,
                  "X-Mailer: Vantoreshel V1.0", "", "."})
            .toStdString());
}

// From is written if it holds anything, even blanks: one blank after the colon plus the three
// given. A blank Reply-To is left out, and a blank From is not taken over as Sender.
TEST(Message, BlankFromGivesFromLineButNoSender)
{
    FakeSmtpServer server(mailScript());
    mail::Message m;
    m.from = S("   ");
    m.replyTo = S("  ");
    m.html = true;
    TestBuilder builder(m);
    const Sent sent = send(builder, server);
    EXPECT_EQ(
        sent.data.toStdString(),
        joinCrLf({"From:    ", "Subject: ", "Mime-Version: 1.0",
                  "Content-Type: text/html; charset=\"GB2312\"", "Content-Transfer-Encoding: 7bit",
                  DateLine, MessageIdLine, "X-Mailer: Vantoreshel V1.0", "", "."})
            .toStdString());
}

TEST(Message, SenderFallsBackToFrom)
{
    FakeSmtpServer server(mailScript());
    mail::Message m;
    m.from = S("f@x");
    TestBuilder builder(m);
    const Sent sent = send(builder, server);
    EXPECT_TRUE(sent.data.startsWith(
        joinCrLf({"From: f@x", "Subject: ", "Sender: f@x", "Mime-Version: 1.0"})))
        << sent.data.toStdString();
}

// A server that offers 8BITMIME takes the GB18030 text as it is, and MAIL FROM says so.
TEST(Message, ChineseTextGoesAs8BitWhereTheServerOffers8BitMime)
{
    // The extensions come as a multi-line reply, "250-" on all but the last line. MAIL FROM is
    // spelled out here because BODY=8BITMIME is the point of the test.
    FakeSmtpServer server({S("S: 220 fake ESMTP"), S("C: EHLO tester"), S("S: 250-fake"),
                           S("S: 250-8BITMIME"), S("S: 250 AUTH PLAIN"), S("C*"), S("S: 235 ok"),
                           S("C: MAIL FROM:<me@x> BODY=8BITMIME"), S("S: 250 ok"), S("C*"),
                           S("S: 250 ok"), S("C: DATA"), S("S: 354 go"), S("D:"),
                           S("S: 250 queued"), S("C: QUIT"), S("S: 221 bye")});
    SmtpSession session;
    // The script has an exchange answered with 235 before MAIL FROM, so the session needs a login
    // or the two would fall out of step.
    session.setLogin(SmtpSession::AuthMechanism::Plain, S("u"), S("p"));
    pointAt(session, server);
    mail::Message m;
    m.subject = S("测试");
    m.bodyLines = {S("你好，世界"), S(".主题：提醒")};
    TestBuilder builder(m);
    const Sent sent = send(builder, server, &session);
    EXPECT_TRUE(sent.result.ok()) << sent.result.failure.technicalText.toStdString();
    // The MAIL FROM line comes before DATA and is therefore not in sent.data; the server's
    // comparison with its script is what checks it.
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();
    // The offer covers the body only: the subject still goes out as an encoded word in ASCII.
    EXPECT_TRUE(sent.data.startsWith("Subject: =?GB2312?B?suLK1A==?=\r\n"));
    EXPECT_TRUE(sent.data.contains("Content-Type: text/plain; charset=\"GB2312\"\r\n"
                                   "Content-Transfer-Encoding: 8bit\r\n"));
    // The second line starts with a dot, which the transfer doubles so that the server cannot take
    // it for the end of the message; the ten GB bytes after it are unchanged.
    EXPECT_TRUE(sent.data.endsWith(QByteArray("\r\n") +
                                   QByteArray::fromHex("c4e3bac3a3accac0bde7") + "\r\n.." +
                                   QByteArray::fromHex("d6f7cce2a3bacce1d0d1") + "\r\n.\r\n"))
        << sent.data.toHex().toStdString();
}

// After HELO nothing is known of 8BITMIME: 8-bit text goes base64 and MAIL FROM is plain.
TEST(Message, ChineseTextGoesBase64WithoutAServerOffer)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineGb18030Gap;
    FakeSmtpServer server(mailScript());
    mail::Message m;
    // The euro sign has no place in GB2312, so this line is what turns the charset label into
    // GB18030.
    m.bodyLines = {S("你好，世界"), S("欧元€")};
    TestBuilder builder(m);
    const Sent sent = send(builder, server);
    EXPECT_TRUE(sent.result.ok());
    // The CR LF straight after the address shows that no BODY parameter was added.
    EXPECT_TRUE(server.received().contains("\r\nMAIL FROM:<me@x>\r\n"));
    // The lines are encoded as one text, each with its CR LF, the last one too. That is 12 + 8 =
    // 20 bytes, or 28 base64 characters, so the expected value fits on one line and needs no
    // wrapping.
    const QByteArray text = QByteArray::fromHex("c4e3bac3a3accac0bde7") + "\r\n" +
                            QByteArray::fromHex("c5b7d4aaa2e3") + "\r\n";
    EXPECT_TRUE(sent.data.contains("Content-Type: text/plain; charset=\"GB18030\"\r\n"
                                   "Content-Transfer-Encoding: base64\r\n"));
    EXPECT_TRUE(sent.data.endsWith("\r\n\r\n" + text.toBase64() + "\r\n.\r\n"))
        << sent.data.toStdString();
}

// No line is ever cut: one within the 998 bytes a line may have goes as it is; a longer
// one sends the whole text base64.
TEST(Message, LongLinesSurviveWhole)
{
    mail::Message m;
    // Exactly at the limit, which does not count the CR LF; the short line after it shows that the
    // text goes on normally.
    m.bodyLines = {QString(998, QLatin1Char('a')), S("next")};
    TestBuilder builder(m);
    FakeSmtpServer server(mailScript());
    Sent sent = send(builder, server);
    EXPECT_TRUE(sent.data.endsWith("\r\n\r\n" + QByteArray(998, 'a') + "\r\nnext\r\n.\r\n"));

    m.bodyLines = {QString(2507, QLatin1Char('a')), S("next")};
    builder.setMessage(m);
    FakeSmtpServer again(mailScript());
    sent = send(builder, again);
    const QByteArray separator = "Content-Transfer-Encoding: base64\r\n";
    ASSERT_TRUE(sent.data.contains(separator)) << sent.data.left(400).toStdString();
    const qsizetype from = sent.data.indexOf("\r\n\r\n") + 4;
    // The body starts after the first blank line, and the three bytes left off are the final
    // ".\r\n", which is not part of the base64.
    const QByteArray body = sent.data.mid(from, sent.data.size() - from - 3);
    // Splitting at LF leaves the CR on each piece, so 77 allows 76 characters of base64.
    for (const QByteArray &line : body.split('\n'))
        EXPECT_LE(line.size(), 77);
    // Decoding skips the line ends, so the wrapped body can be compared whole; "next" has to be in
    // it, since the encoding covers the text and not just the long line.
    EXPECT_EQ(QByteArray::fromBase64(body), QByteArray(2507, 'a') + "\r\nnext\r\n");
}

// The sizes sit around the 45 bytes that fill one base64 line: nothing, one full line, and one
// byte over. The whole message is compared, so the order of the parts and the blank lines between
// them count as well.
TEST(Message, MultipartWithAttachmentsOf0And45And46Bytes)
{
    QTemporaryDir dir;
    QByteArray b45, b46;
    for (int i = 0; i < 45; ++i)
        b45 += char(i * 7 + 1);
    b46 = b45 + char(0xff);
    mail::Message m;
    m.subject = S("files");
    m.bodyLines = {S("text"), S(".dot")};
    m.attachments = {TestFiles::writeIn(dir.path(), S("empty.bin"), QByteArray()),
                     TestFiles::writeIn(dir.path(), S("b45.bin"), b45),
                     TestFiles::writeIn(dir.path(), S("b46.bin"), b46)};
    FakeSmtpServer server(mailScript());
    TestBuilder builder(m);
    const Sent sent = send(builder, server);

    // With attachments the transfer encoding moves from the message's headers into the text part,
    // and the body's ".dot" is still doubled although it lies inside a part.
    QByteArray expected = joinCrLf(
        {"Subject: files", "Mime-Version: 1.0",
         "Content-Type: multipart/mixed;\r\n\tboundary=\"" + Boundary + "\"", DateLine,
         MessageIdLine, "X-Mailer: Vantoreshel V1.0", "", "This is a multipart MIME message.", "",
         "--" + Boundary, "Content-Type: text/plain; charset=\"GB2312\"",
         "Content-Transfer-Encoding: 7bit", "", "text", "..dot"});
    expected += partHeader("empty.bin") + joinCrLf({""});
    const QByteArrayList l45 = base64Lines(b45), l46 = base64Lines(b46);
    // These check the expected lines themselves: 45 bytes fill 60 characters without padding, and
    // the 46th byte alone gives four more that end in "==".
    ASSERT_EQ(l45.size(), 1);
    ASSERT_EQ(l45[0].size(), 60);
    ASSERT_EQ(l46.size(), 2);
    ASSERT_EQ(l46[1].size(), 4);
    ASSERT_TRUE(l46[1].endsWith("=="));
    expected += partHeader("b45.bin") + joinCrLf(l45);
    expected += partHeader("b46.bin") + joinCrLf(l46);
    expected += joinCrLf({"", "--" + Boundary + "--", "."});
    EXPECT_EQ(sent.data.toStdString(), expected.toStdString());
}

TEST(Message, AttachmentNameIsTheFileNameWithoutItsFolder)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(S("sub")));
    mail::Message m;
    // The folder is in the path handed over, but partHeader() expects the bare file name in both
    // places.
    m.attachments = {TestFiles::writeIn(dir.filePath(S("sub")), S("report.doc"), "hello")};
    FakeSmtpServer server(mailScript());
    TestBuilder builder(m);
    const Sent sent = send(builder, server);
    EXPECT_TRUE(sent.data.endsWith(partHeader("report.doc") +
                                   joinCrLf({"aGVsbG8=", "", "--" + Boundary + "--", "."})))
        << sent.data.toStdString();
}

TEST(Message, LargeAttachmentIsStreamedIntact)
{
    QTemporaryDir dir;
    // The odd 17 bytes keep the size off a multiple of 45: 3145745 leaves 20 over, so the last
    // line is a short one of 28 characters with padding.
    QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    quint32 x = 12345;
    // Fixed-seed pseudo-random bytes, the same on each run, so a lost, doubled or swapped block
    // cannot go unnoticed. The top byte is taken because the low bits of such a generator repeat
    // after a short period.
    for (char &ch : content) {
        x = x * 1103515245u + 12345u;
        ch = char(x >> 24);
    }
    mail::Message m;
    m.attachments = {TestFiles::writeIn(dir.path(), S("big.bin"), content)};
    FakeSmtpServer server(mailScript());
    TestBuilder builder(m);
    const QByteArray data = send(builder, server).data;
    const QByteArray partStart = "\tfilename=\"big.bin\"\r\n\r\n";
    const qsizetype from = data.indexOf(partStart);
    ASSERT_GE(from, 0);
    const qsizetype to = data.indexOf("\r\n\r\n--" + Boundary + "--\r\n.\r\n");
    ASSERT_GT(to, from);
    const QByteArrayList b64 =
        data.mid(from + partStart.size(), to - from - partStart.size()).split('\n');
    QByteArray joined;
    for (qsizetype i = 0; i < b64.size(); ++i) {
        QByteArray line = b64[i];
        if (line.endsWith('\r'))
            line.chop(1);
        // A short line before the end would mean that a read from the file was encoded on its own
        // without carrying its leftover bytes into the next; only the last line may be short.
        if (i + 1 < b64.size()) {
            ASSERT_EQ(line.size(), 60) << "line " << i;
        }
        joined += line;
    }
    EXPECT_EQ(QByteArray::fromBase64(joined), content);
}

// An attachment that becomes unreadable half-way: the request fails, the connection is
// dropped without the final "." so the server never takes the half message, no hang.
TEST(Message, UnreadableAttachmentFailsTheRequest)
{
    QTemporaryDir dir;
    mail::Message m;
    m.attachments = {TestFiles::writeIn(dir.path(), S("x.bin"), "placeholder")};
    FakeSmtpServer server(mailScript());
    TestBuilder builder(m);
    // The hook replaces the file's content, so the placeholder only has to exist under that path.
    builder.openHook = [](const QString &) {
        auto device = std::make_unique<FailingDevice>(QByteArray(200000, 'z'), 100000);
        device->open(QIODevice::ReadOnly);
        return device;
    };
    const Sent sent = send(builder, server);
    EXPECT_EQ(sent.result.failure.kind, mail::FailureKind::Local);
    EXPECT_EQ(sent.result.failure.step, mail::SmtpStep::Message);
    EXPECT_EQ(sent.result.lastReply, S("500 Read error on attachment: Simulated read failure"));
    EXPECT_EQ(sent.result.failure.technicalText,
              S("500 Read error on attachment: Simulated read failure"));
    EXPECT_FALSE(sent.saidQuit);
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
    EXPECT_FALSE(sent.data.endsWith("\r\n.\r\n"));
    // The script's message step is not completed without the final ".", so the server never
    // reaches its "250 queued".
    EXPECT_FALSE(server.scriptDone());
    // What did go out is whole lines of the first chunk.
    EXPECT_TRUE(sent.data.contains(QByteArray(100000 / 3 * 3, 'z').toBase64().left(60)));
}

TEST(Message, AttachmentRemovedBeforeSendingFailsTheRequest)
{
    QTemporaryDir dir;
    const QString file = TestFiles::writeIn(dir.path(), S("gone.bin"), "data");
    mail::Message m;
    m.attachments = {file};
    FakeSmtpServer server(mailScript());
    TestBuilder builder(m);
    // Removed only once the builder has its message, so the failure has to come from opening the
    // file while sending.
    QFile::remove(file);
    const Sent sent = send(builder, server);
    EXPECT_EQ(sent.result.failure.kind, mail::FailureKind::Local);
    // Only the start is compared, leaving open what follows the quoted file name.
    EXPECT_TRUE(sent.result.lastReply.startsWith(S("500 Cannot open file \"") + file + S("\".")))
        << sent.result.lastReply.toStdString();
    EXPECT_FALSE(sent.saidQuit);
    EXPECT_FALSE(sent.data.endsWith("\r\n.\r\n"));
}

TEST(Message, NextMessageAfterAFailureIsWhole)
{
    QTemporaryDir dir;
    const QString file = TestFiles::writeIn(dir.path(), S("x.bin"), "0123456789");
    mail::Message m;
    m.attachments = {file};
    FakeSmtpServer server(mailScript());
    TestBuilder builder(m);
    int opened = 0;
    // The return type is spelled out because the two branches return pointers to different device
    // classes, which a lambda could not deduce as one type.
    builder.openHook = [&](const QString &) -> std::unique_ptr<QIODevice> {
        if (++opened == 1) {
            // Fails with none of its ten bytes read. The second opening gives the real file, so
            // the same builder meets one failure and then a good attachment.
            auto device = std::make_unique<FailingDevice>(QByteArray(10, 'q'), 0);
            device->open(QIODevice::ReadOnly);
            return device;
        }
        auto f = std::make_unique<QFile>(file);
        f->open(QIODevice::ReadOnly);
        return f;
    };
    EXPECT_FALSE(send(builder, server).result.ok());
    const Sent second = send(builder, server);
    EXPECT_TRUE(second.result.ok()) << second.result.failure.technicalText.toStdString();
    // State left from the failed attempt would show here: the attachment has to be the 16
    // characters for "0123456789" and nothing of the earlier device, followed by the closing
    // boundary and the final ".".
    EXPECT_TRUE(
        second.data.endsWith(joinCrLf({"MDEyMzQ1Njc4OQ==", "", "--" + Boundary + "--", "."})))
        << second.data.toStdString();
}

} // namespace
