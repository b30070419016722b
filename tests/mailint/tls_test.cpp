// vantoreshel-send over STARTTLS and over TLS from the first byte, against aiosmtpd with
// certificates made for the test. The server's relay keeps every byte the client sent, so
// each case can tell what was said before encryption, and that a certificate that fails
// the check never gets to see a login.

#include "mailintsupport.h"

#include "platform/textcodec.h"

#include "support/hostpath.h"
#include <QHostInfo>
#include <QJsonArray>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Tls = RealSmtpServer::Tls;

const QString From = QStringLiteral("sender@mailint.test");
const QString To = QStringLiteral("rcpt@mailint.test");
const QString Subject = QStringLiteral("加密的测试邮件");
// The second line starts with a dot, which SMTP doubles on the way and the receiver takes off
// again; a slip on either side would change the decoded payload.
const QStringList BodyLines = {QStringLiteral("第一行"), QStringLiteral(".以点开头"),
                               QStringLiteral("last line")};

// What must never show on the wire in clear under TLS.
const QByteArrayList Secrets = {"AUTH", QByteArray(RealSmtpServer::Password),
                                QByteArray(RealSmtpServer::Password).toBase64(),
                                QByteArray(RealSmtpServer::User).toBase64(), "MAIL FROM"};

// The value --security takes for a mode. StartTlsRefused has no name of its own and would come out
// as "none", so the test of the refusing server asks the client for Tls::StartTls.
const char *modeName(Tls tls)
{
    return tls == Tls::StartTls ? "starttls" : tls == Tls::Implicit ? "tls" : "none";
}

QByteArray greeting(const char *verb)
{
    return QByteArray(verb) + ' ' + QHostInfo::localHostName().toLatin1() + "\r\n";
}

// The certificates are made once and shared by the whole suite; the folder for input files and the
// server belong to a single test. startServer has to come before sendArgs, which asks the running
// server for its port.
class TlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_certificates = std::make_unique<TestCertificates>();
        // A failure here is kept as text. SetUp turns it into a fatal assertion, which keeps the
        // body of each test from running without certificates.
        s_certificateError = s_folder.isValid() ? s_certificates->make(s_folder.path())
                                                : QStringLiteral("no temporary folder");
    }
    static void TearDownTestSuite() { s_certificates.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(QSslSocket::supportsSsl())
            << "Qt has no TLS backend: libqt6network6's OpenSSL plugin needs libssl3";
        ASSERT_TRUE(s_certificateError.isEmpty()) << s_certificateError.toStdString();
        ASSERT_TRUE(m_dir.isValid());
    }

    // Empty when the server came up.
    QString startServer(Tls tls, const CertificateFiles &certificate)
    {
        // A test may call this repeatedly in a loop: the new server replaces the old one, so
        // message and connection counts start afresh and waitForConnection(1) means this server's
        // first.
        m_server = std::make_unique<RealSmtpServer>();
        return m_server->start({tls, certificate});
    }

    // A send with LOGIN to the running server, trusting the test authority when asked.
    QStringList sendArgs(Tls tls, bool trustTestAuthority = true) const
    {
        QString body;
        for (const QString &line : BodyLines)
            body += line + u'\n';
        QStringList args = {
            QStringLiteral("--host"),
            QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"),
            QString::number(m_server->port()),
            QStringLiteral("--security"),
            QString::fromLatin1(modeName(tls)),
            QStringLiteral("--from"),
            From,
            QStringLiteral("--to"),
            To,
            QStringLiteral("--subject"),
            Subject,
            QStringLiteral("--body-file"),
            TestFiles::writeIn(m_dir.path(), QStringLiteral("body.txt"), body.toUtf8()),
            QStringLiteral("--auth"),
            QStringLiteral("login"),
            QStringLiteral("--user"),
            QString::fromUtf8(RealSmtpServer::User),
            QStringLiteral("--password-file"),
            TestFiles::writeIn(m_dir.path(), QStringLiteral("password"), RealSmtpServer::Password),
            QStringLiteral("--timeout"),
            QStringLiteral("20"),
        };
        // Without the flag the sender is left with the authorities the system knows, and the same
        // server certificate that passes elsewhere is refused.
        if (trustTestAuthority)
            args << QStringLiteral("--ca-file") << s_certificates->caFile;
        return args;
    }

    // LOGIN sends user and password in base64, so Secrets holds those forms beside the plain
    // password. Both the raw bytes and the part before TLS are searched; an unencrypted session
    // would fail on AUTH alone, so the test without --security does not call this.
    static void expectNoSecretInClear(const ConnectionRecord &record)
    {
        for (const QByteArray &secret : Secrets) {
            EXPECT_FALSE(record.raw.contains(secret)) << "in clear on the wire: " << secret.data();
            EXPECT_FALSE(record.clearBeforeTls().contains(secret))
                << "said before TLS: " << secret.data();
        }
    }

    static QTemporaryDir s_folder;
    static std::unique_ptr<TestCertificates> s_certificates;
    static QString s_certificateError;
    QTemporaryDir m_dir;
    std::unique_ptr<RealSmtpServer> m_server;
};

QTemporaryDir TlsTest::s_folder;
std::unique_ptr<TestCertificates> TlsTest::s_certificates;
QString TlsTest::s_certificateError;

TEST_F(TlsTest, EachModeDeliversTheMailWholeWithTheLoginInsideTls)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineTlsGap;
    for (const Tls tls : {Tls::StartTls, Tls::Implicit}) {
        SCOPED_TRACE(modeName(tls));
        ASSERT_EQ(startServer(tls, s_certificates->server), QString());
        const ChildResult r = runSend(sendArgs(tls));
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe().toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

        // One stem names two files of the stored message: .json holds the envelope, .eml the mail
        // itself. An empty stem means none arrived, so no path may be built from it.
        const QString stem = m_server->waitForMessage(1);
        ASSERT_FALSE(stem.isEmpty());
        const QJsonObject envelope = readJsonFile(stem + QStringLiteral(".json"));
        EXPECT_TRUE(envelope.value(u"tls").toBool());
        EXPECT_EQ(envelope.value(u"login").toString(), QString::fromUtf8(RealSmtpServer::User));
        EXPECT_EQ(envelope.value(u"mail_from").toString(), From);
        EXPECT_EQ(envelope.value(u"rcpt_tos").toArray(), QJsonArray({To}));
        QString error;
        const QJsonObject msg = inspectMessage(stem + QStringLiteral(".eml"), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_TRUE(msg.value(u"defects").toArray().isEmpty());
        const QJsonObject text = msg.value(u"parts").toArray().at(0).toObject();
        // The payload is carried as base64 in the JSON; decoding it compares the body byte for
        // byte, leading dot included.
        EXPECT_EQ(QByteArray::fromBase64(text.value(u"payload_b64").toString().toLatin1()),
                  platform::TextCodec::joinLines(BodyLines));

        const ConnectionRecord record = m_server->waitForConnection(1);
        ASSERT_TRUE(record.found);
        // Before TLS: EHLO and STARTTLS and nothing else; with TLS from the first byte,
        // nothing at all.
        EXPECT_EQ(record.clearBeforeTls(),
                  tls == Tls::StartTls ? greeting("EHLO") + "STARTTLS\r\n" : QByteArray());
        const QByteArray inTls = record.clearInTls();
        // After STARTTLS the client must greet again, because what the server offered before
        // encryption no longer counts; with TLS from the first byte this is the first greeting.
        // AUTH LOGIN has to follow at once.
        EXPECT_TRUE(inTls.startsWith(greeting("EHLO") + "AUTH LOGIN\r\n")) << inTls.toStdString();
        EXPECT_TRUE(inTls.contains("\r\nMAIL FROM:<" + From.toLatin1() + ">"));
        expectNoSecretInClear(record);
    }
}

// A certificate for another host, one that signs itself, or one from an authority the
// system does not know: the send fails with the reason, before any login.
TEST_F(TlsTest, ACertificateThatFailsTheCheckEndsTheSendBeforeAnyLogin)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineTlsGap;
    // The third entry is the very certificate the delivery test accepts, used without --ca-file,
    // so trust alone decides. The first two keep the test authority trusted, which rules out a
    // missing authority as the reason.
    const struct
    {
        const char *label;
        const CertificateFiles &certificate;
        bool trustTestAuthority;
        const char *reason;
    } certificates[] = {
        {"names another host", s_certificates->otherHost, true,
         "500 The host name did not match any of the valid hosts for this certificate"},
        {"self-signed", s_certificates->selfSigned, true,
         "500 The certificate is self-signed, and untrusted"},
        {"authority unknown to the system", s_certificates->server, false,
         "500 The issuer certificate of a locally looked up certificate could not be found"},
    };
    for (const auto &c : certificates) {
        for (const Tls tls : {Tls::StartTls, Tls::Implicit}) {
            SCOPED_TRACE(std::string(c.label) + ", " + modeName(tls));
            ASSERT_EQ(startServer(tls, c.certificate), QString());
            const ChildResult r = runSend(sendArgs(tls, c.trustTestAuthority));
            // Exit 1 is a send that failed, unlike the 2 for arguments refused before a
            // connection.
            EXPECT_TRUE(r.exited && r.exitCode == 1) << r.describe().toStdString();
            EXPECT_TRUE(r.err.contains(c.reason)) << r.err.toStdString();
            EXPECT_EQ(m_server->storedCount(), 0);

            const ConnectionRecord record = m_server->waitForConnection(1);
            ASSERT_TRUE(record.found);
            EXPECT_EQ(record.clearBeforeTls(),
                      tls == Tls::StartTls ? greeting("EHLO") + "STARTTLS\r\n" : QByteArray());
            // Empty even of a second EHLO: no command may follow the failed check, not inside TLS
            // either.
            EXPECT_EQ(record.clearInTls(), QByteArray()) << "the client went on after the check";
            expectNoSecretInClear(record);
        }
    }
}

// The certificate is checked against the name the user gave, not against the address
// that name led to.
TEST_F(TlsTest, TheCertificateMustNameTheHostAsGiven)
{
    if (runsUnderWine())
        GTEST_SKIP() << kWineTlsGap;
    // Both names lead to this machine and the certificate stays the same, so the text given to
    // --host is what separates success from failure.
    const struct
    {
        const char *host;
        bool sends;
    } hosts[] = {{"localhost", true}, {"127.0.0.1", false}};
    for (const Tls tls : {Tls::StartTls, Tls::Implicit}) {
        for (const auto &h : hosts) {
            SCOPED_TRACE(std::string(modeName(tls)) + " to " + h.host);
            ASSERT_EQ(startServer(tls, s_certificates->nameOnly), QString());
            QStringList args = sendArgs(tls);
            args[args.indexOf(QStringLiteral("--host")) + 1] = QString::fromLatin1(h.host);
            const ChildResult r = runSend(args);
            EXPECT_TRUE(r.exited && r.exitCode == (h.sends ? 0 : 1)) << r.describe().toStdString();
            if (!h.sends) {
                EXPECT_TRUE(r.err.contains("500 The host name did not match"))
                    << r.err.toStdString();
            }
            // One or none, not a running total, since each pass has its own server.
            EXPECT_EQ(m_server->storedCount(), h.sends ? 1 : 0);
        }
    }
}

// The server offers STARTTLS and then refuses it: the connection stays unencrypted, so
// the send ends there, with nothing but QUIT.
TEST_F(TlsTest, AServerThatRefusesStartTlsFailsTheOpen)
{
    // Server and client take different modes here: the refusal is the server's, while the client
    // still asks for starttls.
    ASSERT_EQ(startServer(Tls::StartTlsRefused, s_certificates->server), QString());
    const ChildResult r = runSend(sendArgs(Tls::StartTls));
    EXPECT_TRUE(r.exited && r.exitCode == 1) << r.describe().toStdString();
    EXPECT_TRUE(r.err.contains("454 4.7.0 TLS not available")) << r.err.toStdString();
    const ConnectionRecord record = m_server->waitForConnection(1);
    ASSERT_TRUE(record.found);
    // The raw record is compared whole, so equality also rules out a second EHLO, a login or a
    // mail sent on in clear.
    EXPECT_EQ(record.raw, greeting("EHLO") + "STARTTLS\r\nQUIT\r\n");
    EXPECT_EQ(m_server->storedCount(), 0);
}

// Without --security the conversation is the program's plain one on the wire.
TEST_F(TlsTest, WithoutSecurityTheConversationStaysPlain)
{
    ASSERT_EQ(startServer(Tls::None, {}), QString());
    QStringList args = sendArgs(Tls::None);
    const qsizetype at = args.indexOf(QStringLiteral("--security"));
    // Takes out two entries, the flag and its value; removing only one would leave "none" behind
    // as a stray argument.
    args.remove(at, 2);
    const ChildResult r = runSend(args);
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe().toStdString();
    const ConnectionRecord record = m_server->waitForConnection(1);
    ASSERT_TRUE(record.found);
    EXPECT_EQ(record.clearInTls(), QByteArray());
    // TLS never starts, so the part before it is the entire record.
    EXPECT_EQ(record.clearBeforeTls(), record.raw);
    EXPECT_TRUE(record.raw.startsWith(greeting("EHLO") + "AUTH LOGIN\r\n"))
        << record.raw.left(200).toStdString();
    EXPECT_FALSE(record.raw.contains("STARTTLS"));
}

} // namespace
