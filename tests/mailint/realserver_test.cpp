// vantoreshel-send against a real SMTP server (aiosmtpd on 127.0.0.1); what arrived is
// read back with Python's email parser.

#include "mailintsupport.h"

#include "mail/mimeencoding.h"
#include "platform/textcodec.h"
#include "support/fakesmtpserver.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Runs the built sender as a child process and checks each mail from several sides: the child's
// exit code and output, the JSON envelope the server recorded, and the stored message as an
// independent parser reads it. Most tests share one server for the whole suite, so its counters
// carry over and a test compares them with a value taken before its own run. A test starts from
// baseArgs, replaces or appends options, and runs the child directly or through
// sendExpectingDelivery. The stem that comes back names both the .json and the .eml file of one
// message. Tables of cases run in a loop, with SCOPED_TRACE naming the failing one.
const QString From = QStringLiteral("sender@mailint.test");
const QString To = QStringLiteral("rcpt@mailint.test");
const QString Cc = QStringLiteral("copy@mailint.test");
// Neither this name nor the subject is pure ASCII, so both have to travel as encoded words and are
// compared in decoded form.
const QString FromName = QStringLiteral("张三");
const QString Subject = QStringLiteral("定时邮件：周报 (weekly)");

// Leading dots everywhere a careless stuffer goes wrong: the first line, a line that is
// a lone "." (which would end the message early) and a line that already has two.
const QStringList BodyLines = {
    QStringLiteral(".首行以点开头"),
    QStringLiteral("第二行：明天上午十点开会"),
    QStringLiteral("."),
    QStringLiteral("..两个点"),
    QString(),
    QStringLiteral("最后一行 with ASCII 和中文"),
};

// Raw bytes come out of the inspector as base64, since a JSON string cannot hold arbitrary bytes.
// A missing value turns into an empty array.
QByteArray b64(const QJsonValue &v)
{
    return QByteArray::fromBase64(v.toString().toLatin1());
}

// The headers arrive as an array of pairs, name first and base64 value second. That keeps their
// order and any duplicates, which an object keyed by name would lose.
QStringList headerNames(const QJsonObject &msg)
{
    QStringList names;
    for (const QJsonValue &h : msg.value(u"headers").toArray())
        names.append(h.toArray().at(0).toString());
    return names;
}

// Returns the first match, ignoring case as mail header names do. An absent header gives a visible
// marker, so a failed comparison tells it apart from an empty value.
QByteArray headerValue(const QJsonObject &msg, const QString &name)
{
    for (const QJsonValue &h : msg.value(u"headers").toArray()) {
        if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return b64(h.toArray().at(1));
    }
    return QByteArray("<missing>");
}

// toHex writes lower-case digits, and the result is compared as text with the digest the inspector
// reports.
QString sha256(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// gtest builds a new object for each test, so m_dir starts empty every time, while the static
// server keeps the messages of earlier tests.
class RealServerTest : public ::testing::Test
{
protected:
    // The start error is only kept here. SetUp asserts on it, so each test fails with the reason
    // and its body does not run without a server.
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<RealSmtpServer>();
        s_startError = s_server->start();
    }
    // Without this the server would live until static destruction, after main() has returned.
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        ASSERT_TRUE(m_dir.isValid());
    }

    // Every flag is followed directly by its value, and tests rely on that: they look up a flag
    // and overwrite the next element, or remove the two together. UnreachableServerFails even uses
    // the fixed index 3 for the port value, so new options belong after the existing ones.
    QStringList baseArgs() const
    {
        return {QStringLiteral("--host"),    QStringLiteral("127.0.0.1"),
                QStringLiteral("--port"),    QString::number(s_server->port()),
                QStringLiteral("--from"),    From,
                QStringLiteral("--to"),      To,
                QStringLiteral("--timeout"), QStringLiteral("20")};
    }

    // Writes the lines as UTF-8 with a plain \n after each, the last one included. The sender has
    // to turn both the charset and the line ends into the mail's form.
    QString bodyFile() const
    {
        QString text;
        for (const QString &line : BodyLines)
            text += line + u'\n';
        return TestFiles::writeIn(m_dir.path(), QStringLiteral("body.txt"), text.toUtf8());
    }

    // The content is written as given, so the caller decides whether a line end follows the
    // password. The file name is fixed, so one test cannot hold two different passwords side by
    // side.
    QString passwordFile(const QByteArray &content) const
    {
        return TestFiles::writeIn(m_dir.path(), QStringLiteral("password"), content);
    }

    // Sends and returns the stem of the message the server stored (empty on failure).
    QString sendExpectingDelivery(const QStringList &args, const QByteArray &stdinData = {})
    {
        // The shared server already holds messages from earlier tests. The one sent here is
        // therefore number before + 1, not number 1.
        const int before = s_server->storedCount();
        const ChildResult r = runSend(args, stdinData);
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.describe().toStdString();
        // A clean delivery writes nothing to stderr. Runs that succeed with a warning, such as one
        // refused address out of two, have to call runSend themselves.
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        // Without this return a failed run would go on to wait for a message that is not coming.
        // The failure is already recorded, and the caller sees the empty stem.
        if (!r.exited || r.exitCode != 0)
            return {};
        const QString stem = s_server->waitForMessage(before + 1);
        EXPECT_FALSE(stem.isEmpty()) << "the server stored nothing";
        return stem;
    }

    static std::unique_ptr<RealSmtpServer> s_server;
    // Empty once the server has started, otherwise the reason it did not.
    static QString s_startError;
    QTemporaryDir m_dir;
};

std::unique_ptr<RealSmtpServer> RealServerTest::s_server;
QString RealServerTest::s_startError;

// One number per attachment, its size in bytes. An empty list and {0} are different cases: the
// first gives a mail without parts, the second a multipart mail whose attachment has no content.
struct AttachmentCase
{
    const char *label;
    std::vector<qsizetype> sizes;
};

// Sizes around the 45-byte base64 line: empty, exactly one line, one byte into the next;
// 1 MiB for a file of many lines; two files for the boundary between parts.
const AttachmentCase AttachmentCases[] = {
    {"no attachment", {}}, {"empty file", {0}},      {"45 bytes", {45}},
    {"46 bytes", {46}},    {"1 MiB", {1024 * 1024}}, {"two files", {46, 0}},
};

TEST_F(RealServerTest, DeliversHeadersChineseTextAndAttachmentsIntact)
{
    // The text is compared as bytes in the mail's charset, not as decoded characters, so a wrong
    // conversion of the UTF-8 body file shows up here.
    const QByteArray expectedBody = platform::TextCodec::joinLines(BodyLines);
    for (const AttachmentCase &c : AttachmentCases) {
        SCOPED_TRACE(c.label);
        QStringList args = baseArgs();
        args << QStringLiteral("--from-name") << FromName << QStringLiteral("--cc") << Cc
             << QStringLiteral("--subject") << Subject << QStringLiteral("--body-file")
             << bodyFile();
        std::vector<QByteArray> files;
        QStringList names;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // The seed changes with the index, so two attachments do not share a pattern. The name
            // carries index and size: the case "two files" sends data-0-46.bin and data-1-0.bin.
            files.push_back(patternBytes(c.sizes[i], quint32(i + 7)));
            names.append(QStringLiteral("data-%1-%2.bin").arg(i).arg(c.sizes[i]));
            args << QStringLiteral("--attach")
                 << TestFiles::writeIn(m_dir.path(), names.last(), files.back());
        }

        const QString stem = sendExpectingDelivery(args);
        // sendExpectingDelivery has already recorded the failure, so the loop goes on with the
        // next case.
        if (stem.isEmpty())
            continue;

        const QJsonObject envelope = readJsonFile(stem + QStringLiteral(".json"));
        EXPECT_EQ(envelope.value(u"mail_from").toString(), From);
        // The envelope lists the recipient before the copy address, and QJsonArray compares in
        // order.
        EXPECT_EQ(envelope.value(u"rcpt_tos").toArray(), QJsonArray({To, Cc}));
        EXPECT_TRUE(envelope.value(u"login").isNull());

        QString error;
        const QJsonObject msg = inspectMessage(stem + QStringLiteral(".eml"), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();

        // The copy address is an envelope recipient only: no Cc header.
        QStringList headers{QStringLiteral("From"),         QStringLiteral("To"),
                            QStringLiteral("Subject"),      QStringLiteral("Sender"),
                            QStringLiteral("Mime-Version"), QStringLiteral("Content-Type")};
        // A mail with only text states its encoding at the top level. With attachments each part
        // states its own, so the outer header is absent. The whole list is compared at once, so a
        // header that is added, repeated or moved fails the test as well.
        if (c.sizes.empty())
            headers << QStringLiteral("Content-Transfer-Encoding");
        headers << QStringLiteral("Date") << QStringLiteral("Message-ID")
                << QStringLiteral("X-Mailer");
        EXPECT_EQ(headerNames(msg), headers);
        // Every header is 7-bit; a reader shows the sender's name and the subject as sent.
        for (const QString &name : headers) {
            for (const char ch : headerValue(msg, name))
                EXPECT_LT(uchar(ch), 0x80) << name.toStdString();
        }
        const QJsonObject decoded = msg.value(u"decoded_headers").toObject();
        EXPECT_EQ(msg.value(u"from_display_name").toString(), FromName);
        EXPECT_EQ(decoded.value(u"From").toString(), FromName + QStringLiteral(" <") + From + u'>');
        EXPECT_EQ(decoded.value(u"Sender").toString(), decoded.value(u"From").toString());
        // A plain ASCII address needs no encoding, so the raw header value has to match as it
        // stands.
        EXPECT_EQ(headerValue(msg, QStringLiteral("To")), To.toLatin1());
        EXPECT_EQ(decoded.value(u"Subject").toString(), Subject);
        EXPECT_EQ(headerValue(msg, QStringLiteral("Mime-Version")), QByteArray("1.0"));
        EXPECT_EQ(headerValue(msg, QStringLiteral("X-Mailer")), QByteArray("Vantoreshel V1.0"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[0-9a-f]{32}@mailint\\.test>$"))
                        .match(QString::fromLatin1(headerValue(msg, QStringLiteral("Message-ID"))))
                        .hasMatch());
        // The tests run in UTC+8 (on Windows in the machine's zone): a Date that named the
        // wrong zone would be hours off.
        EXPECT_LT(qAbs(msg.value(u"date_skew_seconds").toDouble(1e9)), 300.0)
            << headerValue(msg, QStringLiteral("Date")).toStdString();
        // Only the text after the last space is compared, the zone offset such as +0800. The time
        // itself may have moved on since the mail was sent.
        const QByteArray now = mail::rfc5322Date(QDateTime::currentDateTime());
        EXPECT_TRUE(
            headerValue(msg, QStringLiteral("Date")).endsWith(now.mid(now.lastIndexOf(' '))))
            << now.toStdString();
#ifndef _WIN32
        EXPECT_TRUE(now.endsWith(" +0800"));
#endif
        EXPECT_TRUE(msg.value(u"defects").toArray().isEmpty());
        EXPECT_TRUE(msg.value(u"header_defects").toObject().isEmpty());
        // Without a login the server is greeted with EHLO too; aiosmtpd offers 8BITMIME,
        // so MAIL FROM says BODY=8BITMIME and the text goes 8bit.
        EXPECT_EQ(envelope.value(u"mail_options").toArray(),
                  QJsonArray{QStringLiteral("BODY=8BITMIME")});

        const QJsonArray parts = msg.value(u"parts").toArray();
        // The text part comes first and exists in each case, so there is one part more than there
        // are files: 1 without attachments, 3 for "two files". It is an ASSERT because the parts
        // are indexed below.
        ASSERT_EQ(parts.size(), qsizetype(c.sizes.size() + 1));
        const QJsonObject text = parts.at(0).toObject();
        EXPECT_EQ(text.value(u"content_type").toString(), u"text/plain");
        EXPECT_EQ(text.value(u"charset").toString(), u"GB2312");
        EXPECT_EQ(text.value(u"cte").toString(), u"8bit");
        EXPECT_EQ(b64(text.value(u"payload_b64")), expectedBody);

        // Without attachments the message is the text part itself, and there is no boundary,
        // preamble or file left to check.
        if (c.sizes.empty()) {
            EXPECT_FALSE(msg.value(u"is_multipart").toBool());
            continue;
        }
        EXPECT_EQ(msg.value(u"content_type").toString(), u"multipart/mixed");
        // Trimmed because the line ends around the preamble are not what is being tested.
        EXPECT_EQ(msg.value(u"preamble").toString().trimmed(),
                  u"This is a multipart MIME message.");
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(names[qsizetype(i)].toStdString());
            // Part 0 is the text, so file i is found at i + 1.
            const QJsonObject part = parts.at(qsizetype(i) + 1).toObject();
            EXPECT_EQ(part.value(u"content_type").toString(), u"application/octet-stream");
            EXPECT_EQ(part.value(u"cte").toString(), u"base64");
            EXPECT_EQ(part.value(u"disposition").toString(), u"attachment");
            // The same name is sent twice, as filename in Content-Disposition and as name in
            // Content-Type, and both have to survive.
            EXPECT_EQ(part.value(u"filename").toString(), names[qsizetype(i)]);
            EXPECT_EQ(part.value(u"name").toString(), names[qsizetype(i)]);
            EXPECT_EQ(part.value(u"size").toInteger(), files[i].size());
            // Together with the size, the digest shows that the decoded bytes are unchanged,
            // without a failure printing a whole megabyte.
            EXPECT_EQ(part.value(u"sha256").toString(), sha256(files[i]));
            EXPECT_TRUE(part.value(u"defects").toArray().isEmpty());
            EXPECT_TRUE(part.value(u"header_defects").toObject().isEmpty());
        }
    }
}

// A body and the way it is expected to travel: encoding is the Content-Transfer-Encoding,
// mailOptions the complete list of MAIL FROM parameters. The list is empty whenever the text does
// not go 8bit.
struct TextCase
{
    const char *label;
    bool login; // EHLO either way, where aiosmtpd offers 8BITMIME
    QStringList body;
    const char *encoding;
    QJsonArray mailOptions;
};

// The text travels 8bit only where the server said it takes it, and MAIL FROM then says
// so; a line longer than 998 bytes sends it base64. Either way it arrives byte for byte,
// and each session ends with QUIT.
TEST_F(RealServerTest, TextTravelsAsTheServerAllowsAndArrivesWhole)
{
    const QString user = QString::fromUtf8(RealSmtpServer::User);
    QString longLine;
    // 2507 letters are more than twice the 998-byte limit, so the line could not pass even if it
    // were broken once. The repeating alphabet makes a lost or moved byte visible in the
    // comparison.
    for (int i = 0; i < 2507; ++i)
        longLine += QChar(u'a' + i % 26);
    // The server offers 8BITMIME in all cases, so the body alone decides. Chinese text goes 8bit
    // with or without a login, the overlong line forces base64, and pure ASCII needs neither and
    // stays 7bit with no option in MAIL FROM.
    const TextCase cases[] = {
        {"EHLO without a login, Chinese",
         false,
         BodyLines,
         "8bit",
         {QStringLiteral("BODY=8BITMIME")}},
        {"EHLO, Chinese", true, BodyLines, "8bit", {QStringLiteral("BODY=8BITMIME")}},
        {"EHLO, GB18030 only",
         true,
         {QStringLiteral("欧元€、〇、镕、🎂")},
         "8bit",
         {QStringLiteral("BODY=8BITMIME")}},
        {"EHLO, a 2,507-byte line",
         true,
         {QStringLiteral("前"), longLine, QStringLiteral("后")},
         "base64",
         {}},
        {"EHLO, ASCII", true, {QStringLiteral("plain"), QStringLiteral(".dot")}, "7bit", {}},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.label);
        QString text;
        for (const QString &line : c.body)
            text += line + u'\n';
        QStringList args = baseArgs();
        args << QStringLiteral("--subject") << Subject << QStringLiteral("--body-file")
             << TestFiles::writeIn(m_dir.path(), QStringLiteral("text.txt"), text.toUtf8());
        if (c.login)
            args << QStringLiteral("--auth") << QStringLiteral("plain") << QStringLiteral("--user")
                 << user << QStringLiteral("--password-file")
                 << passwordFile(RealSmtpServer::Password);
        // Taken before the run, since earlier tests and cases have raised the shared count
        // already.
        const int quits = s_server->quitCount();
        const QString stem = sendExpectingDelivery(args);
        if (stem.isEmpty())
            continue;
        EXPECT_EQ(readJsonFile(stem + QStringLiteral(".json")).value(u"mail_options").toArray(),
                  c.mailOptions);
        QString error;
        const QJsonObject msg = inspectMessage(stem + QStringLiteral(".eml"), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const QJsonObject part = msg.value(u"parts").toArray().at(0).toObject();
        EXPECT_EQ(part.value(u"cte").toString(), QString::fromLatin1(c.encoding));
        EXPECT_EQ(b64(part.value(u"payload_b64")), platform::TextCodec::joinLines(c.body));
        EXPECT_TRUE(msg.value(u"defects").toArray().isEmpty());
        // The server may count the QUIT slightly after the child has exited, so this polls instead
        // of reading once. Exactly one more is expected, which also rules out a second session.
        EXPECT_TRUE(waitUntil([&] { return s_server->quitCount() == quits + 1; }));
    }
}

// A file name in Chinese reaches a reader as RFC 2231 filename*= and, for readers older
// than that, as an RFC 2047 name= (the one thing Python's parser objects to).
TEST_F(RealServerTest, ChineseFileNameArrivesForEveryReader)
{
    const QString name = QStringLiteral("第三季度销售报告（最终版）.xlsx");
    const QByteArray content = patternBytes(5000, 3);
    QStringList args = baseArgs();
    args << QStringLiteral("--attach") << TestFiles::writeIn(m_dir.path(), name, content);
    const QString stem = sendExpectingDelivery(args);
    ASSERT_FALSE(stem.isEmpty());
    QString error;
    const QJsonObject msg = inspectMessage(stem + QStringLiteral(".eml"), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // Part 0 is the text, which is present even though no body file is given.
    const QJsonObject part = msg.value(u"parts").toArray().at(1).toObject();
    EXPECT_EQ(part.value(u"decoded_filename").toString(), name);
    EXPECT_EQ(part.value(u"decoded_name").toString(), name);
    EXPECT_EQ(part.value(u"sha256").toString(), sha256(content));
    const QJsonObject defects = part.value(u"header_defects").toObject();
    // Only Content-Type, the header with the older name= form, may have defects. An entry for
    // Content-Disposition would mean that filename*= itself is malformed.
    EXPECT_EQ(defects.keys(), QStringList{QStringLiteral("Content-Type")});
    for (const QJsonValue &d : defects.value(u"Content-Type").toArray())
        EXPECT_TRUE(d.toString() == u"InvalidHeaderDefect") << d.toString().toStdString();
}

// A server that offers SIZE learns the size at MAIL FROM: a mail it can take states the
// very size it stores; one too large is refused there, before any of it is uploaded, and
// the user reads the server's reply.
TEST_F(RealServerTest, SizeIsDeclaredAndAnOversizeMailIsRefusedBeforeTheUpload)
{
    // A server of its own, so that the size limit does not reach the tests sharing s_server and
    // its stored count starts at zero.
    RealSmtpServer limited;
    limited.setSizeLimit(20000);
    const QString startError = limited.start();
    ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
    // baseArgs names the shared server's port, so it is replaced by that of the limited one. The
    // attachment size is the only thing that differs between the two runs.
    const auto argsFor = [&](qsizetype attachmentBytes) {
        QStringList args = baseArgs();
        args[args.indexOf(QStringLiteral("--port")) + 1] = QString::number(limited.port());
        args << QStringLiteral("--trace") << QStringLiteral("--auth") << QStringLiteral("login")
             << QStringLiteral("--user") << QString::fromUtf8(RealSmtpServer::User)
             << QStringLiteral("--password-file") << passwordFile(RealSmtpServer::Password)
             << QStringLiteral("--subject") << Subject << QStringLiteral("--attach")
             << TestFiles::writeIn(m_dir.path(), QStringLiteral("f.bin"),
                                   patternBytes(attachmentBytes, 5));
        return args;
    };

    // Base64 turns 5000 bytes into 6668 characters plus line ends, well below the limit of 20000.
    // The 100000 bytes of the second run become 133336 characters and exceed it.
    ChildResult r = runSend(argsFor(5000));
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe().toStdString();
    const QString stem = limited.waitForMessage(1);
    ASSERT_FALSE(stem.isEmpty());
    const QJsonArray options =
        readJsonFile(stem + QStringLiteral(".json")).value(u"mail_options").toArray();
    // The stored file's size on disk is the reference: the number declared before the upload has
    // to equal it to the byte, not merely estimate it.
    const qint64 stored = QFileInfo(stem + QStringLiteral(".eml")).size();
    EXPECT_TRUE(options.contains(QStringLiteral("SIZE=%1").arg(stored)))
        << QJsonDocument(options).toJson().toStdString() << " stored " << stored;

    r = runSend(argsFor(100000));
    EXPECT_TRUE(r.exited && r.exitCode == 1) << r.describe().toStdString();
    EXPECT_TRUE(r.err.contains("552 Error: message size exceeds fixed maximum message size"))
        << r.err.toStdString();
    // The trace shows how far the session went: MAIL FROM went out with a size, DATA did not
    // follow, and the sender still said QUIT.
    EXPECT_TRUE(r.out.contains("> MAIL FROM:<" + From.toLatin1() + "> SIZE="))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("> DATA")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("> QUIT")) << r.out.toStdString();
    // Still the one message from the first run.
    EXPECT_EQ(limited.storedCount(), 1);
}

// One login: the mechanism, where the password comes from, and the envelope sender, which replaces
// the one in baseArgs.
struct AuthCase
{
    const char *label;
    const char *mechanism;
    bool passwordOnStdin;
    QString from;
};

TEST_F(RealServerTest, LogsInWithPlainAndLogin)
{
    const QString user = QString::fromUtf8(RealSmtpServer::User);
    // Most accounts log in with a name that is not the sender address.
    const AuthCase cases[] = {
        {"login, password file", "login", false, From},
        {"login, password on stdin", "login", true, From},
        {"plain, sender is the user's mailbox", "plain", false,
         user + QStringLiteral("@mailint.test")},
        {"plain, password on stdin", "plain", true, user + QStringLiteral("@mailint.test")},
        {"plain, sender differs from the user", "plain", false, From},
    };
    for (const AuthCase &c : cases) {
        SCOPED_TRACE(c.label);
        QStringList args = baseArgs();
        args[args.indexOf(QStringLiteral("--from")) + 1] = c.from;
        args << QStringLiteral("--auth") << QString::fromLatin1(c.mechanism)
             << QStringLiteral("--user") << user << QStringLiteral("--password-file");
        // A trailing line end belongs to the file, not to the password.
        const QByteArray secret = QByteArray(RealSmtpServer::Password) + "\r\n";
        QByteArray stdinData;
        // "-" as the file name makes the sender read the password from its standard input. In the
        // other case stdinData stays empty and the same bytes come from a file.
        if (c.passwordOnStdin) {
            args << QStringLiteral("-");
            stdinData = secret;
        } else {
            args << passwordFile(secret);
        }
        const QString stem = sendExpectingDelivery(args, stdinData);
        if (stem.isEmpty())
            continue;
        const QJsonObject envelope = readJsonFile(stem + QStringLiteral(".json"));
        // The server records who logged in. This is what tells a real login from a mail that was
        // accepted without one.
        EXPECT_EQ(envelope.value(u"login").toString(), user);
        EXPECT_EQ(envelope.value(u"mail_from").toString(), c.from);
    }
}

TEST_F(RealServerTest, RefusedLoginFailsWithTheServersReply)
{
    // Taken once for both mechanisms, because neither run may store anything.
    const int before = s_server->storedCount();
    for (const char *mechanism : {"plain", "login"}) {
        SCOPED_TRACE(mechanism);
        QStringList args = baseArgs();
        args << QStringLiteral("--auth") << QString::fromLatin1(mechanism)
             << QStringLiteral("--user") << QString::fromUtf8(RealSmtpServer::User)
             << QStringLiteral("--password-file") << passwordFile("not-the-password\n");
        // The sender has to give up after the refusal. Going on without a login could still
        // deliver the mail, and the count at the end would show it.
        const ChildResult r = runSend(args);
        EXPECT_TRUE(r.exited && r.exitCode == 1) << r.describe().toStdString();
        EXPECT_TRUE(r.err.contains("535")) << r.err.toStdString();
    }
    EXPECT_EQ(s_server->storedCount(), before);
}

TEST_F(RealServerTest, TraceShowsTheConversationWithoutCredentials)
{
    QStringList args = baseArgs();
    args << QStringLiteral("--trace") << QStringLiteral("--auth") << QStringLiteral("login")
         << QStringLiteral("--user") << QString::fromUtf8(RealSmtpServer::User)
         << QStringLiteral("--password-file") << passwordFile(RealSmtpServer::Password)
         << QStringLiteral("--subject") << Subject;
    const int before = s_server->storedCount();
    const ChildResult r = runSend(args);
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe().toStdString();
    EXPECT_EQ(s_server->storedCount(), before + 1);

    // In the trace "> " marks what the sender wrote and "< " what the server answered.
    const QString trace = QString::fromUtf8(r.out);
    EXPECT_TRUE(trace.contains(u"> AUTH LOGIN")) << r.out.toStdString();
    EXPECT_TRUE(trace.contains(u"< 235")) << r.out.toStdString();
    EXPECT_TRUE(trace.contains(QStringLiteral("> MAIL FROM:<") + From + u'>'))
        << r.out.toStdString();
    // The subject travels as encoded words; the session ends with QUIT.
    EXPECT_TRUE(trace.contains(u"> Subject: =?GB2312?B?")) << r.out.toStdString();
    // The two lines are matched together, so the 221 reply has to follow QUIT directly and the
    // sender must have waited for it.
    EXPECT_TRUE(trace.contains(u"> QUIT\n< 221")) << r.out.toStdString();
    // AUTH LOGIN sends user name and password as separate base64 lines, so the encoded forms are
    // searched for as well as the bare password. Both output streams are checked, since either may
    // end up in a log.
    for (const QByteArray &secret :
         {QByteArray(RealSmtpServer::Password), QByteArray(RealSmtpServer::Password).toBase64(),
          QByteArray(RealSmtpServer::User).toBase64()}) {
        EXPECT_FALSE(r.out.contains(secret)) << "trace shows " << secret.toStdString();
        EXPECT_FALSE(r.err.contains(secret)) << "stderr shows " << secret.toStdString();
    }
}

TEST_F(RealServerTest, UnreachableServerFails)
{
    QStringList args = baseArgs();
    // Index 3 is the value of --port in baseArgs. It is replaced by a local port that is not in
    // use, so the connection attempt is refused.
    args[3] = QString::number(unusedLocalPort());
    const ChildResult r = runSend(args);
    EXPECT_TRUE(r.exited && r.exitCode == 1) << r.describe().toStdString();
    EXPECT_TRUE(r.err.contains("Connection refused")) << r.err.toStdString();
}

// Who is addressed and what should come of it. The exit code is 0 as soon as one address is
// accepted, and 1 when none is.
struct RecipientCase
{
    const char *label;
    QString to;
    QString cc;
    int exitCode;
    QJsonArray delivered; // envelope recipients of the stored message; empty: none stored
};

TEST_F(RealServerTest, RefusedRecipientsAreReported)
{
    const QString refused = QStringLiteral("refused@mailint.test");
    const RecipientCase cases[] = {
        {"recipient refused", refused, QString(), 1, {}},
        {"every address refused", refused, QStringLiteral("refused2@mailint.test"), 1, {}},
        // The mail goes to the addresses the server takes.
        {"copy address refused", To, refused, 0, {To}},
        {"recipient refused, copy accepted", refused, Cc, 0, {Cc}},
    };
    for (const RecipientCase &c : cases) {
        SCOPED_TRACE(c.label);
        QStringList args = baseArgs();
        args[args.indexOf(QStringLiteral("--to")) + 1] = c.to;
        if (!c.cc.isEmpty())
            args << QStringLiteral("--cc") << c.cc;
        const int before = s_server->storedCount();
        const ChildResult r = runSend(args);
        EXPECT_TRUE(r.exited && r.exitCode == c.exitCode) << r.describe().toStdString();
        // The refusal has to appear on stderr even when the mail went out to the other address.
        // That is why this test calls runSend directly: sendExpectingDelivery insists on an empty
        // stderr.
        EXPECT_TRUE(r.err.contains("550 5.1.1 <refused@mailint.test>")) << r.err.toStdString();
        // With no accepted address there is no message to wait for, so an unchanged count ends the
        // case.
        if (c.delivered.isEmpty()) {
            EXPECT_EQ(s_server->storedCount(), before);
            continue;
        }
        const QString stem = s_server->waitForMessage(before + 1);
        ASSERT_FALSE(stem.isEmpty());
        EXPECT_EQ(readJsonFile(stem + QStringLiteral(".json")).value(u"rcpt_tos").toArray(),
                  c.delivered);
    }
}

// --to and --cc take lists and come more than once: one RCPT TO each, recipients first,
// and the recipients in the To header.
TEST_F(RealServerTest, SeveralRecipientsAndCopiesInListsAndRepeatedFlags)
{
    QStringList args = baseArgs();
    args[args.indexOf(QStringLiteral("--to")) + 1] =
        QStringLiteral("a@mailint.test, b@mailint.test");
    // The copies are separated by a full-width semicolon, the recipients above by an ASCII comma,
    // and both have to split. The second --to comes after --cc on purpose: c must still be sent
    // before d and e.
    args << QStringLiteral("--cc") << QString::fromUtf8("d@mailint.test；e@mailint.test")
         << QStringLiteral("--to") << QStringLiteral("c@mailint.test") << QStringLiteral("--trace");
    const int before = s_server->storedCount();
    const ChildResult r = runSend(args);
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe().toStdString();
    const QString stem = s_server->waitForMessage(before + 1);
    ASSERT_FALSE(stem.isEmpty());
    const QStringList all{QStringLiteral("a@mailint.test"), QStringLiteral("b@mailint.test"),
                          QStringLiteral("c@mailint.test"), QStringLiteral("d@mailint.test"),
                          QStringLiteral("e@mailint.test")};
    EXPECT_EQ(readJsonFile(stem + QStringLiteral(".json")).value(u"rcpt_tos").toArray(),
              QJsonArray::fromStringList(all));
    // The envelope shows what the server accepted, while the trace shows that each address had a
    // RCPT TO command of its own.
    QStringList rcpts;
    for (const QString &line : QString::fromUtf8(r.out).split(u'\n')) {
        // mid(2) removes the "> " marker, leaving the command as it was sent.
        if (line.startsWith(QStringLiteral("> RCPT TO:")))
            rcpts << line.mid(2);
    }
    EXPECT_EQ(rcpts.size(), 5);
    // Bounded by both lists, because the size check above does not stop the test and at() must
    // stay in range.
    for (qsizetype i = 0; i < rcpts.size() && i < all.size(); ++i)
        EXPECT_EQ(rcpts.at(i), QStringLiteral("RCPT TO:<%1>").arg(all.at(i)));
    QString error;
    const QJsonObject message = inspectMessage(stem + QStringLiteral(".eml"), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QJsonObject headers = message.value(u"decoded_headers").toObject();
    // Addresses from both --to flags end up in a single header, joined by a comma and a space
    // whatever separated them on the command line.
    EXPECT_EQ(headers.value(u"To").toString(),
              QStringLiteral("a@mailint.test, b@mailint.test, c@mailint.test"));
    EXPECT_FALSE(headers.contains(u"Cc"));
}

// A change to the command line that must be refused with exit code 2, and a piece of text that
// shows the message names the right cause.
struct UsageCase
{
    const char *label;
    QStringList extra;        // added to a complete, valid command line
    QStringList drop;         // options removed from it (with their value)
    const char *expectedText; // in stderr
};

TEST_F(RealServerTest, BadUsageSendsNothing)
{
    const QString missing = m_dir.filePath(QStringLiteral("missing.bin"));
    // The subject's bytes in the mail's charset, which are not valid UTF-8.
    const QString notUtf8 = TestFiles::writeIn(m_dir.path(), QStringLiteral("gbk.txt"),
                                               platform::TextCodec::encode(Subject));
    // This file serves twice, as a password file and as a --ca-file that exists but holds no
    // certificate.
    const QString pw = passwordFile("pw\n");
    // Some cases depend on baseArgs. "sender twice" adds a second --from to the one already there,
    // and "too many addresses" adds 100 copies to its single --to, which makes 101, one over the
    // limit. The semicolon after the last copy does not count as another address.
    const UsageCase cases[] = {
        {"no recipient", {}, {QStringLiteral("--to")}, "--to is required"},
        {"no host", {}, {QStringLiteral("--host")}, "--host is required"},
        {"password on the command line",
         {QStringLiteral("--password"), QStringLiteral("hunter2")},
         {},
         "--password-file"},
        {"password= on the command line",
         {QStringLiteral("--password=hunter2")},
         {},
         "--password-file"},
        {"login without a password",
         {QStringLiteral("--auth"), QStringLiteral("login"), QStringLiteral("--user"),
          QStringLiteral("u")},
         {},
         "--password-file"},
        {"login without a user",
         {QStringLiteral("--auth"), QStringLiteral("login"), QStringLiteral("--password-file"), pw},
         {},
         "--user is required"},
        {"credentials without a mechanism",
         {QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--password-file"), pw},
         {},
         "--auth"},
        {"unknown mechanism", {QStringLiteral("--auth"), QStringLiteral("ntlm")}, {}, "--auth"},
        {"port out of range", {}, {QStringLiteral("--port")}, "--port"},
        {"negative time-out", {}, {QStringLiteral("--timeout")}, "--timeout"},
        {"missing attachment", {QStringLiteral("--attach"), missing}, {}, "missing.bin"},
        {"missing body file", {QStringLiteral("--body-file"), missing}, {}, "missing.bin"},
        {"unknown security",
         {QStringLiteral("--security"), QStringLiteral("ssl")},
         {},
         "--security"},
        {"missing CA file", {QStringLiteral("--ca-file"), missing}, {}, "missing.bin"},
        {"CA file without a certificate",
         {QStringLiteral("--ca-file"), pw},
         {},
         "no PEM certificate"},
        {"body file not UTF-8", {QStringLiteral("--body-file"), notUtf8}, {}, "UTF-8"},
        {"stray argument", {QStringLiteral("extra")}, {}, "extra"},
        {"sender twice", {QStringLiteral("--from"), QStringLiteral("b@x")}, {}, "only once"},
        {"a bad address in a list",
         {QStringLiteral("--to"), QStringLiteral("b@x.cn, not-an-address; c@x.cn")},
         {},
         "--to: the address has no '@' ('not-an-address')"},
        {"too many addresses",
         {QStringLiteral("--cc"), QStringLiteral("u@x.cn;").repeated(100)},
         {},
         "101 recipient and copy addresses together, at most 100"},
    };
    const int before = s_server->storedCount();
    for (const UsageCase &c : cases) {
        SCOPED_TRACE(c.label);
        QStringList args = baseArgs();
        for (const QString &opt : c.drop) {
            // Removes the flag together with its value. The option has to be one that baseArgs
            // contains, because indexOf gives -1 otherwise.
            const qsizetype i = args.indexOf(opt);
            args.remove(i, 2);
            // For these two options dropping is only the first half: they come back with a value
            // out of range, 70000 above the highest port 65535 and -1 as a time-out.
            if (opt == u"--port")
                args << opt << QStringLiteral("70000");
            if (opt == u"--timeout")
                args << opt << QStringLiteral("-1");
        }
        args << c.extra;
        const ChildResult r = runSend(args);
        EXPECT_TRUE(r.exited && r.exitCode == 2) << r.describe().toStdString();
        EXPECT_TRUE(r.err.contains(c.expectedText)) << r.err.toStdString();
        // An error about --password must not repeat the value, neither as a separate argument nor
        // in the --password= form.
        EXPECT_FALSE(r.err.contains("hunter2"));
    }
    // Checked once after the loop, so it covers all cases: none of the refused command lines may
    // have delivered a mail.
    EXPECT_EQ(s_server->storedCount(), before);
}

} // namespace
