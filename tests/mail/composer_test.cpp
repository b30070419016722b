// The composer: the exact message bytes after "DATA" for header blocks, the text
// part, multipart attachments, hooks and failures.
#include "mailtest.h"

#include "platform/textcodec.h"
#include "support/failingdevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Decodes UTF-8, so the Chinese literals below reach the client as intended; a Latin-1 conversion
// would garble them.
QString S(const char *s)
{
    return QString::fromUtf8(s);
}

// The tests compare this delimiter byte for byte, so it has to equal what the composer produces
// while fixedNow is exampleTime().
const QByteArray kBoundary = "= Multipart Boundary 0708101025";

// 10:25:30 on Thursday 8 July 2010, eight hours east of UTC.
QDateTime exampleTime()
{
    // The zone is named explicitly so that the expected Date line, 02:25:30 GMT, does not depend
    // on the zone of the machine running the tests.
    return QDateTime(QDate(2010, 7, 8), QTime(10, 25, 30), QTimeZone("Asia/Shanghai"));
}

// Server side of one whole delivery. The two C* steps stand where the sender and the single
// recipient of prepare() are announced, so a second recipient would need another C* and reply
// pair. The script ends with the reply to the data; there is no QUIT step.
QStringList mailScript()
{
    return {S("S: 220 fake ESMTP"), S("C: HELO tester"),
            S("S: 250 ok"),         S("C*"),
            S("S: 250 ok"),         S("C*"),
            S("S: 250 ok"),         S("C: DATA"),
            S("S: 354 go"),         S("D:"),
            S("S: 250 queued")};
}

// Common setup, to be called before sending. It points the client at the fake server and pins the
// clock through fixedNow, without which the Date line and so the exact comparisons would change
// from run to run.
void prepare(TestClient &c, const FakeSmtpServer &server)
{
    c.setPort(server.portText());
    c.setTimeout(10);
    c.fixedNow = exampleTime();
    c.setFromName(S("me@x"));
    c.setRcptName({S("a@x")});
}

// Sends the client's message and returns what followed "DATA\r\n", the final ".\r\n"
// included.
QByteArray sendAndCapture(TestClient &c, FakeSmtpServer &server, bool *ok = nullptr)
{
    // MailSync is tried only on an opened connection, so mailed is false when either step fails.
    const bool opened = c.OpenSync();
    const bool mailed = opened && c.MailSync();
    // A caller that passes ok judges the outcome itself, as the failure tests do. Without it a
    // failed send is reported here, together with the client's error text.
    if (ok)
        *ok = mailed;
    else
        EXPECT_TRUE(mailed) << c.ErrorMessage().toStdString();
    // After a success the server may still be reading, so wait until its script has run out. After
    // a failure the script may not finish, so the condition is constantly false and the wait just
    // runs its short time, letting bytes already on their way arrive.
    if (mailed)
        waitUntil([&] { return server.scriptDone(); }, 2000);
    else
        waitUntil([] { return false; }, 50);
    // The search starts at the beginning of everything received, so the first DATA command counts.
    // The 6 skips "DATA\r\n" itself; if the command was not received, the result is empty.
    const QByteArray all = server.received();
    const qsizetype at = all.indexOf("DATA\r\n");
    return at < 0 ? QByteArray() : all.mid(at + 6);
}

// Ends each entry with CRLF, the last one too, so "" stands for a blank line. An entry may contain
// a CRLF of its own, as the folded multipart Content-Type does.
QByteArray lines(std::initializer_list<QByteArray> l)
{
    QByteArray out;
    for (const QByteArray &x : l)
        out += x + "\r\n";
    return out;
}

QByteArray lines(const QList<QByteArray> &l)
{
    QByteArray out;
    for (const QByteArray &x : l)
        out += x + "\r\n";
    return out;
}

// Builds the expected attachment body independently of the composer. A line of 60 characters
// carries 45 bytes, since base64 turns 3 bytes into 4 characters.
QList<QByteArray> base64Lines(const QByteArray &content)
{
    const QByteArray b64 = content.toBase64();
    QList<QByteArray> out;
    for (qsizetype i = 0; i < b64.size(); i += 60)
        out << b64.mid(i, 60);
    if (out.isEmpty())
        out << QByteArray();
    return out;
}

// Starts with the blank line that closes the preceding part and ends with the one that separates
// header from body, so callers append only the body lines. The two names are separate parameters
// because they go into different header fields.
QByteArray partHeader(const QByteArray &type, const QByteArray &name, const QByteArray &fileName)
{
    return lines({"", "--" + kBoundary, "Content-Type: " + type + ";", "\tname=\"" + name + "\"",
                  "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                  "\tfilename=\"" + fileName + "\"", ""});
}

// With each header property set, this pins the complete order of the block, and that the body
// follows after exactly one blank line.
TEST(Composer, HeaderBlockInOrderWithDate)
{
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setHdrReplyTo(S("r@x"));
    c.setHdrReturnPath(S("p@x"));
    c.setHdrFrom(S("f@x"));
    c.setHdrTo(S("t@x"));
    c.setHdrCc(S("c@x"));
    c.setHdrSubject(S("Hi"));
    c.setHdrSender(S("s@x"));
    c.setCharSet(S("GB2312"));
    c.setMailMessageText(S("line1\r\nline2"));
    const QByteArray data = sendAndCapture(c, server);
    // Compared as std::string because GoogleTest prints that as readable text when the two differ.
    EXPECT_EQ(
        data.toStdString(),
        lines({"Reply-To: r@x", "Return-Path: p@x", "From: f@x", "To: t@x", "Cc: c@x",
               "Subject: Hi", "Sender: s@x", "Mime-Version: 1.0",
               "Content-Type: text/plain; charset=\"GB2312\"", "Date: Thu, 8 Jul 2010 02:25:30 GMT",
               "X-Mailer: Vantoreshel V1.0", "", "line1", "line2", "."})
            .toStdString());
}

// Address headers left unset produce no line at all, while Subject is written even when empty.
// With no text, the final "." comes directly after the blank line.
TEST(Composer, EmptyHeaderProperties)
{
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    const QByteArray data = sendAndCapture(c, server);
    EXPECT_EQ(
        data.toStdString(),
        lines({"Subject: ", "Mime-Version: 1.0", "Content-Type: text/plain; charset=\"iso-8859-1\"",
               "Date: Thu, 8 Jul 2010 02:25:30 GMT", "X-Mailer: Vantoreshel V1.0", "", "."})
            .toStdString());
}

// Blank is not treated the same everywhere: three blanks in From still give a line, made of the
// separating blank plus those three, whereas a blank Reply-To is left out. The blank From is not
// copied to Sender either.
TEST(Composer, BlankFromGivesFromLineButNoSender)
{
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setHdrFrom(S("   "));
    c.setHdrReplyTo(S("  "));
    c.setContentType(smtpHTML);
    const QByteArray data = sendAndCapture(c, server);
    EXPECT_EQ(data.toStdString(),
              lines({"From:    ", "Subject: ", "Mime-Version: 1.0",
                     "Content-Type: text/html; charset=\"iso-8859-1\"",
                     "Date: Thu, 8 Jul 2010 02:25:30 GMT", "X-Mailer: Vantoreshel V1.0", "", "."})
                  .toStdString());
}

// Sender was not set here, yet it appears with the From value, in its usual place after Subject.
TEST(Composer, SenderFallsBackToFrom)
{
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setHdrFrom(S("f@x"));
    const QByteArray data = sendAndCapture(c, server);
    EXPECT_TRUE(
        data.startsWith(lines({"From: f@x", "Subject: ", "Sender: f@x", "Mime-Version: 1.0"})))
        << data.toStdString();
}

// Subject and text go out as raw two-byte characters, without any encoded-word form in the header.
TEST(Composer, ChineseTextIsSentAsGb18030Bytes)
{
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setCharSet(S("GB2312"));
    c.setHdrSubject(S("测试"));
    c.setMailMessageText(S("你好，世界\r\n.主题：提醒"));
    const QByteArray data = sendAndCapture(c, server);
    EXPECT_TRUE(data.contains(QByteArray("Subject: ") + QByteArray::fromHex("b2e2cad4") + "\r\n"));
    // The second text line begins with a dot, which is doubled on the wire so that the server
    // cannot take it for the end of the message.
    EXPECT_TRUE(data.endsWith(QByteArray("\r\n") + QByteArray::fromHex("c4e3bac3a3accac0bde7") +
                              "\r\n.." + QByteArray::fromHex("d6f7cce2a3bacce1d0d1") + "\r\n.\r\n"))
        << data.toHex().toStdString();
}

// The 477 characters beyond the limit are dropped, not carried over to a new line: "next" follows
// directly.
TEST(Composer, LongLineIsCutTo1023Bytes)
{
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    // OwnHeaders suppresses the built header block and its blank line, so the captured data starts
    // with the message text.
    c.setOwnHeaders(true);
    c.setMailMessage({QString(1500, QLatin1Char('a')), S("next")});
    const QByteArray data = sendAndCapture(c, server);
    EXPECT_EQ(data, QByteArray(1023, 'a') + "\r\nnext\r\n.\r\n");
}

// Lines stored in MailMessage go first; then the handler is asked for more until it declines.
TEST(Composer, ApplicationLinesFollowMailMessage)
{
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setOwnHeaders(true);
    c.setMailMessage({S("first")});
    QList<int> asked;
    QObject::connect(&c, &TCustomSmtpClient::OnGetData, &c,
                     [&](int lineNum, char *msgLine, int maxLen, bool &more) {
                         asked << lineNum;
                         EXPECT_EQ(maxLen, 1023);
                         if (lineNum <= 2)
                             qstrcpy(msgLine, lineNum == 1 ? "app one" : ".app two");
                         else
                             more = false;
                     });
    const QByteArray data = sendAndCapture(c, server);
    // Lines supplied by the handler get their leading dot doubled just like stored ones.
    EXPECT_EQ(data, QByteArray("first\r\napp one\r\n..app two\r\n.\r\n"));
    // Numbering starts at 1 and does not count the stored line. The third call only ends the text
    // and adds no line.
    EXPECT_EQ(asked, (QList<int>{1, 2, 3}));
}

// The two hooks work at different stages: OnProcessHeader can change the list of lines as a whole,
// and OnHeaderLine then gets the lines one by one, including those the first hook added.
TEST(Composer, HeaderHooksSeeAndRewriteLines)
{
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    QObject::connect(&c, &TCustomSmtpClient::OnProcessHeader, &c,
                     [](QStringList &h) { h.append(S("X-Extra: yes")); });
    QStringList seen;
    QObject::connect(&c, &TCustomSmtpClient::OnHeaderLine, &c, [&](char *msg, int size) {
        EXPECT_EQ(size, 1024);
        // Noted before the rewrite below, so seen holds the lines as the composer passed them.
        seen << QString::fromLatin1(msg);
        // The line is replaced in place in the caller's buffer, so a replacement must fit size
        // bytes including its terminating zero.
        if (qstrncmp(msg, "X-Mailer:", 9) == 0)
            qstrcpy(msg, "X-Mailer: rewritten");
    });
    const QByteArray data = sendAndCapture(c, server);
    EXPECT_TRUE(data.contains("X-Mailer: rewritten\r\nX-Extra: yes\r\n\r\n.\r\n"))
        << data.toStdString();
    EXPECT_EQ(seen.size(), 7); // five built lines, the added one and the blank line
    EXPECT_EQ(seen.last(), S(""));
}

// Assignment trims each name, skips blank entries and stops with an exception at the first name
// that is not an existing file.
TEST(Composer, EmailFilesAssignmentChecksNames)
{
    QTemporaryDir dir;
    const QString a = writeTempFile(dir.path(), S("a.txt"), "a");
    const QString b = writeTempFile(dir.path(), S("b.txt"), "b");
    TestClient c;
    const QString missing = dir.filePath(S("missing.bin"));
    try {
        // The missing file stands before b on purpose: b exists, but must not be reached. The
        // blanks around the names show that the message and the stored list use the trimmed form.
        c.setEmailFiles({S("  ") + a + S(" "), S("   "), missing + S("  "), b});
        FAIL() << "no exception";
    } catch (const SmtpException &e) {
        EXPECT_EQ(e.Message(), S("File not found '") + missing + S("'"));
    }
    EXPECT_EQ(c.EmailFiles(), QStringList{a}); // the entries before it stay
    // A folder is not a file.
    EXPECT_THROW(c.setEmailFiles({dir.path()}), SmtpException);
    // The earlier entry a is gone as well: an assignment drops the old list even when its first
    // new name is refused.
    EXPECT_TRUE(c.EmailFiles().isEmpty());
    c.setEmailFiles({a, b});
    EXPECT_EQ(c.EmailFiles(), (QStringList{a, b}));
    // Direct changes are not checked.
    c.EmailFiles().append(missing);
    EXPECT_EQ(c.EmailFiles().size(), 3);
}

// The sizes sit around the length of one base64 line: 45 bytes fill exactly one line of 60
// characters, a 46th spills over into a second line, and an empty file has nothing to encode.
TEST(Composer, MultipartWithAttachmentsOf0And45And46Bytes)
{
    QTemporaryDir dir;
    QByteArray b45, b46;
    for (int i = 0; i < 46; ++i)
        (i < 45 ? b45 : b46) += char(i * 7 + 1);
    // Shares its first 45 bytes with b45, so the first encoded line is the same for both files and
    // only the extra byte makes the second.
    b46 = b45 + char(0xff);
    const QString f0 = writeTempFile(dir.path(), S("empty.bin"), QByteArray());
    const QString f45 = writeTempFile(dir.path(), S("b45.bin"), b45);
    const QString f46 = writeTempFile(dir.path(), S("b46.bin"), b46);

    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setCharSet(S("GB2312"));
    c.setHdrSubject(S("files"));
    c.setMailMessage({S("text"), S(".dot")});
    c.setEmailFiles({f0, f45, f46});
    const QByteArray data = sendAndCapture(c, server);

    // In a multipart message the charset moves from the main header to the header of the text
    // part. Dots are still doubled inside that part, hence "..dot".
    QByteArray expected =
        lines({"Subject: files", "Mime-Version: 1.0",
               "Content-Type: multipart/mixed;\r\n\tboundary=\"" + kBoundary + "\"",
               "Date: Thu, 8 Jul 2010 02:25:30 GMT", "X-Mailer: Vantoreshel V1.0", "",
               "This is a multipart MIME message.", "", "--" + kBoundary,
               "Content-Type: text/plain; charset=\"GB2312\"", "Content-Transfer-Encoding: 7bit",
               "", "text", "..dot"});
    // An empty file still yields one blank body line, in addition to the blank line that starts
    // the next part.
    expected += partHeader("application/octet-stream", "empty.bin", "empty.bin") + lines({""});
    const QList<QByteArray> l45 = base64Lines(b45), l46 = base64Lines(b46);
    // These check the helper rather than the composer, so that the expected text really covers the
    // boundary cases. One left-over byte encodes to two characters and "==", four in all.
    ASSERT_EQ(l45.size(), 1);
    ASSERT_EQ(l45[0].size(), 60);
    ASSERT_EQ(l46.size(), 2);
    ASSERT_EQ(l46[1].size(), 4);
    ASSERT_TRUE(l46[1].endsWith("=="));
    expected += partHeader("application/octet-stream", "b45.bin", "b45.bin") + lines(l45);
    expected += partHeader("application/octet-stream", "b46.bin", "b46.bin") + lines(l46);
    // The closing delimiter carries a trailing "--" and is likewise preceded by a blank line.
    expected += lines({"", "--" + kBoundary + "--", "."});
    EXPECT_EQ(data.toStdString(), expected.toStdString());
}

// Follows one attachment through both hooks: the type hook may change name and type, and the
// header hook then sees the changed name and may add lines to the part's header.
TEST(Composer, AttachmentHooks)
{
    QTemporaryDir dir;
    // The file lies in a subfolder so that the test can tell whether the hook receives the bare
    // file name or a path.
    QDir().mkpath(dir.filePath(S("sub")));
    const QString f = writeTempFile(dir.filePath(S("sub")), S("report.doc"), "hello");
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setOwnHeaders(true);
    c.setEmailFiles({f});
    QObject::connect(&c, &TSmtpCli::OnAttachContentType, &c,
                     [](int n, QString &name, QString &type) {
                         EXPECT_EQ(n, 0);
                         EXPECT_EQ(name, S("report.doc"));
                         name = S("renamed.doc");
                         type = S("application/msword");
                     });
    QObject::connect(&c, &TSmtpCli::OnAttachHeader, &c,
                     [](int n, const QString &name, QStringList &hdr) {
                         EXPECT_EQ(n, 0);
                         EXPECT_EQ(name, S("renamed.doc"));
                         hdr.append(S("Content-ID: <r1>"));
                     });
    const QByteArray data = sendAndCapture(c, server);
    // With OwnHeaders the data begins with the preamble; no header line is rewritten.
    QByteArray expected = lines({"This is a multipart MIME message.", "", "--" + kBoundary,
                                 "Content-Type: text/plain; charset=\"iso-8859-1\"",
                                 "Content-Transfer-Encoding: 7bit", ""});
    // Renaming affects only the name parameter; filename keeps the name on disk. Written out
    // instead of using partHeader(), because the added Content-ID has to come before the blank
    // line that ends the header.
    expected += lines({"", "--" + kBoundary, "Content-Type: application/msword;",
                       "\tname=\"renamed.doc\"", "Content-Transfer-Encoding: base64",
                       "Content-Disposition: attachment;", "\tfilename=\"report.doc\"",
                       "Content-ID: <r1>", "", "aGVsbG8=", "", "--" + kBoundary + "--", "."});
    EXPECT_EQ(data.toStdString(), expected.toStdString());
}

// The header name is matched without regard to case, and the whole line is replaced, so the hook's
// text/x disappears and the multipart line occurs twice.
TEST(Composer, ContentTypeAddedByProcessHeaderIsRewrittenToo)
{
    QTemporaryDir dir;
    const QString f = writeTempFile(dir.path(), S("x.bin"), "x");
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setEmailFiles({f});
    QObject::connect(&c, &TCustomSmtpClient::OnProcessHeader, &c,
                     [](QStringList &h) { h.append(S("content-TYPE: text/x")); });
    const QByteArray data = sendAndCapture(c, server);
    EXPECT_EQ(data.count("Content-Type: multipart/mixed;\r\n\tboundary=\"" + kBoundary + "\"\r\n"),
              2);
}

// Decodes what was sent and compares it with the file, which would reveal bytes lost, repeated or
// reordered between reads.
TEST(Composer, LargeAttachmentIsStreamedIntact)
{
    QTemporaryDir dir;
    // The 17 extra bytes keep the size from being a multiple of 45: 3145745 bytes make 69905 full
    // lines and a last one of 28 characters.
    QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // A fixed start value gives the same content in each run. The unsigned multiplication wraps
    // around by definition, and the top byte is used because the low bits of such a sequence
    // repeat quickly.
    quint32 x = 12345;
    for (char &ch : content) {
        x = x * 1103515245u + 12345u;
        ch = char(x >> 24);
    }
    const QString f = writeTempFile(dir.path(), S("big.bin"), content);
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setEmailFiles({f});
    const QByteArray data = sendAndCapture(c, server);
    const QByteArray partStart = "\tfilename=\"big.bin\"\r\n\r\n";
    const qsizetype from = data.indexOf(partStart);
    ASSERT_GE(from, 0);
    // The match begins with the CRLF that ends the last base64 line, so that line is cut out
    // without its line end.
    const qsizetype to = data.indexOf("\r\n\r\n--" + kBoundary + "--\r\n.\r\n");
    ASSERT_GT(to, from);
    const QList<QByteArray> b64 =
        data.mid(from + partStart.size(), to - from - partStart.size()).split('\n');
    QByteArray joined;
    for (qsizetype i = 0; i < b64.size(); ++i) {
        QByteArray line = b64[i];
        // Splitting at '\n' leaves a '\r' on each line except the last.
        if (line.endsWith('\r'))
            line.chop(1);
        // Only the last line may be shorter than 60 characters.
        if (i + 1 < b64.size()) {
            ASSERT_EQ(line.size(), 60) << "line " << i;
        }
        joined += line;
    }
    EXPECT_EQ(QByteArray::fromBase64(joined), content);
}

// An attachment that becomes unreadable half-way: the request fails, the connection is
// dropped without the final "." so the server never takes the half message, no hang.
TEST(Composer, UnreadableAttachmentFailsTheRequest)
{
    QTemporaryDir dir;
    // The file has to exist because setEmailFiles checks it; the bytes that are sent come from the
    // device installed by openHook.
    const QString f = writeTempFile(dir.path(), S("x.bin"), "placeholder");
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setEmailFiles({f});
    c.openHook = [](TAttachmentFile &F, const QString &) {
        auto dev = std::make_unique<FailingDevice>(QByteArray(200000, 'z'), 100000);
        dev->open(QIODevice::ReadOnly);
        F.setDevice(std::move(dev));
    };
    // Starts as true so that the check below proves the failure was actually reported.
    bool ok = true;
    const QByteArray data = sendAndCapture(c, server, &ok);
    EXPECT_FALSE(ok);
    // The 500 is produced by the client: the server's script contains no such reply.
    EXPECT_EQ(c.ResultCode(), 500);
    EXPECT_EQ(c.LastResponse(), S("500 Read error on attachment: Simulated read failure"));
    EXPECT_EQ(c.ErrorMessage(), S("500 Read error on attachment: Simulated read failure"));
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(c.State(), smtpReady);
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
    EXPECT_FALSE(data.endsWith("\r\n.\r\n"));
    EXPECT_FALSE(server.scriptDone());
    // What did go out is whole lines of the first chunk only.
    EXPECT_TRUE(data.contains(QByteArray(100000 / 3 * 3, 'z').toBase64().left(60)));
}

// The check at assignment does not cover a file that vanishes afterwards, so opening it during the
// send must fail the request in the same way as a read error.
TEST(Composer, AttachmentRemovedBeforeSendingFailsTheRequest)
{
    QTemporaryDir dir;
    const QString f = writeTempFile(dir.path(), S("gone.bin"), "data");
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setEmailFiles({f});
    QFile::remove(f);
    bool ok = true;
    const QByteArray data = sendAndCapture(c, server, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.ResultCode(), 500);
    // Only the beginning is compared; what follows the file name is left open.
    EXPECT_TRUE(c.LastResponse().startsWith(S("500 Cannot open file \"") + f + S("\".")))
        << c.LastResponse().toStdString();
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(data.endsWith("\r\n.\r\n"));
}

// Uses the same client twice, so anything left over from the failed attachment would show up in
// the second message.
TEST(Composer, NextMessageAfterFailureIsWhole)
{
    QTemporaryDir dir;
    const QString f = writeTempFile(dir.path(), S("x.bin"), "0123456789");
    FakeSmtpServer server(mailScript());
    TestClient c;
    prepare(c, server);
    c.setOwnHeaders(true);
    c.setEmailFiles({f});
    int opened = 0;
    c.openHook = [&](TAttachmentFile &F, const QString &) {
        ++opened;
        // The first opening gets a device set to fail at once, the second the real file. The
        // failed send dropped its connection, so the second one has to connect anew.
        if (opened == 1) {
            auto dev = std::make_unique<FailingDevice>(QByteArray(10, 'q'), 0);
            dev->open(QIODevice::ReadOnly);
            F.setDevice(std::move(dev));
            return;
        }
        auto file = std::make_unique<QFile>(f);
        file->open(QIODevice::ReadOnly);
        F.setDevice(std::move(file));
    };
    bool ok = true;
    sendAndCapture(c, server, &ok);
    EXPECT_FALSE(ok);
    const QByteArray data = sendAndCapture(c, server, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(data.endsWith(lines({"MDEyMzQ1Njc4OQ==", "", "--" + kBoundary + "--", "."})))
        << data.toStdString();
}

// The second argument is in minutes and is added to local time to get GMT: 10:25:30 with -480
// becomes 02:25:30.
TEST(Composer, Rfc822DateTime)
{
    EXPECT_EQ(
        TCustomSmtpClient::Rfc822DateTime(QDateTime(QDate(2010, 7, 8), QTime(10, 25, 30)), -480),
        S("Thu, 8 Jul 2010 02:25:30 GMT"));
    // Just after midnight, eight hours east of UTC: the previous day and its weekday.
    EXPECT_EQ(TCustomSmtpClient::Rfc822DateTime(QDateTime(QDate(2010, 7, 9), QTime(0, 5, 0)), -480),
              S("Thu, 8 Jul 2010 16:05:00 GMT"));
    // Here the shift crosses a year: 03:00:09 on 1 January 2011 is still 31 December 2010 in GMT.
    EXPECT_EQ(TCustomSmtpClient::Rfc822DateTime(QDateTime(QDate(2011, 1, 1), QTime(3, 0, 9)), -480),
              S("Fri, 31 Dec 2010 19:00:09 GMT"));
    // West of UTC, and a year of fewer than four digits padded with blanks.
    EXPECT_EQ(
        TCustomSmtpClient::Rfc822DateTime(QDateTime(QDate(2024, 2, 29), QTime(22, 0, 0)), 300),
        S("Fri, 1 Mar 2024 03:00:00 GMT"));
    EXPECT_EQ(TCustomSmtpClient::Rfc822DateTime(QDateTime(QDate(999, 5, 3), QTime(1, 2, 3)), 0),
              S("Fri, 3 May  999 01:02:03 GMT"));
    // TimeZoneBias yields the value Rfc822DateTime expects, negative east of UTC. It depends on
    // the date too: New York gives 240 in July and 300 in January.
    EXPECT_EQ(TCustomSmtpClient::TimeZoneBias(exampleTime()), -480);
    EXPECT_EQ(TCustomSmtpClient::TimeZoneBias(
                  QDateTime(QDate(2010, 7, 8), QTime(10, 0), QTimeZone("America/New_York"))),
              240); // daylight time in force
    EXPECT_EQ(TCustomSmtpClient::TimeZoneBias(
                  QDateTime(QDate(2010, 1, 8), QTime(10, 0), QTimeZone("America/New_York"))),
              300);
    // An invalid date and time gives no shift.
    EXPECT_EQ(TCustomSmtpClient::TimeZoneBias(QDateTime()), 0);
}

} // namespace
