// Hostile input through every door of the mail library: the same addresses through the
// sender's flags (the real vantoreshel-send) and through the SMTP session, against a
// recording peer that proves no command of theirs arrived; and files the sender must not
// read whole.

#include "mailintsupport.h"
#include "support/hostileaddresses.h"
#include "support/hostpath.h"

#include "mail/messagebuilder.h"
#include "mail/smtpsession.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A peer that greets and records; a client that obeys the script says nothing to it.
QStringList recordingScript()
{
    return {QStringLiteral("S: 220 recorder"), QStringLiteral("H:")};
}

TEST(HostileInput, SenderRefusesEachAddressByItsFlagAndSendsNothing)
{
    for (const char *flag : {"--from", "--to", "--cc"}) {
        const bool takesList = QByteArray(flag) != "--from";
        const QStringList bads =
            hostileAddresses() + (takesList ? hostileAddressesInLists() : addressLists());
        for (const QString &bad : bads) {
            // A NUL cannot be part of a command-line argument.
            if (bad.contains(QChar(0)))
                continue;
            SCOPED_TRACE(std::string(flag) + " " + bad.toStdString());
            FakeSmtpServer server(recordingScript());
            QStringList args{QStringLiteral("--host"),    QStringLiteral("127.0.0.1"),
                             QStringLiteral("--port"),    server.portText(),
                             QStringLiteral("--from"),    QStringLiteral("me@example.org"),
                             QStringLiteral("--to"),      QStringLiteral("you@example.org"),
                             QStringLiteral("--timeout"), QStringLiteral("2")};
            const qsizetype at = args.indexOf(QString::fromLatin1(flag));
            if (at >= 0)
                args[at + 1] = bad;
            else
                args << QString::fromLatin1(flag) << bad;
            const ChildResult r = runSend(args);
            EXPECT_TRUE(r.exited && r.exitCode == 2) << r.describe().toStdString();
            EXPECT_TRUE(r.err.startsWith(QByteArray("vantoreshel-send: ") + flag + ":"))
                << r.err.toStdString();
            EXPECT_EQ(server.connections(), 0);
        }
    }
}

// Raw bytes that are not UTF-8 (GB18030 for "测试") reach the sender as they are.
TEST(HostileInput, SenderRefusesAnAddressInRawBytes)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows hands a program its arguments in UTF-16: raw bytes cannot be given";
#endif
    FakeSmtpServer server(recordingScript());
    const ChildResult r = runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("exec \"$0\" --host 127.0.0.1 --port %1 --from me@example.org --to "
                        "\"$(printf '\\262\\342\\312\\324@example.org')\"")
             .arg(server.portText()),
         QStringLiteral(MAILINT_SEND_BINARY)},
        {}, 20000);
    EXPECT_TRUE(r.exited && r.exitCode == 2) << r.describe().toStdString();
    EXPECT_TRUE(r.err.startsWith("vantoreshel-send: --to:")) << r.err.toStdString();
    EXPECT_EQ(server.connections(), 0);
}

// The session takes no address the check refuses, whoever calls it: the request fails as
// a local failure and nothing of it reaches the server, not even the connection.
TEST(HostileInput, SessionRefusesEachAddressBeforeConnecting)
{
    for (const QString &bad : hostileAddresses() + addressLists()) {
        for (const bool asSender : {true, false}) {
            SCOPED_TRACE((asSender ? "sender " : "recipient ") + bad.toStdString());
            FakeSmtpServer server(recordingScript());
            mail::SmtpSession session;
            session.setHost(QStringLiteral("127.0.0.1"));
            session.setPort(server.port());
            session.setHeloName(QStringLiteral("tester"));
            mail::MessageBuilder message;
            const mail::Envelope envelope{asSender ? bad : QStringLiteral("me@example.org"),
                                          {QStringLiteral("a@example.org"),
                                           asSender ? QStringLiteral("b@example.org") : bad}};
            std::optional<mail::SmtpResult> result;
            QObject::connect(&session, &mail::SmtpSession::finished, &session,
                             [&](const mail::SmtpResult &r) { result = r; });
            ASSERT_TRUE(session.send(envelope, &message));
            ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 5000));
            EXPECT_EQ(result->failure.kind, mail::FailureKind::Local);
            EXPECT_EQ(result->failure.step,
                      asSender ? mail::SmtpStep::MailFrom : mail::SmtpStep::RcptTo);
            EXPECT_FALSE(result->failure.technicalText.contains(u'\r'));
            EXPECT_FALSE(result->failure.technicalText.contains(u'\n'));
            ASSERT_TRUE(waitUntilSettled([&] { return !session.isBusy(); }));
            EXPECT_EQ(server.connectionsBeforeProbe(), 0);
        }
    }
}

// Files that never end, or are far too large for what they are, are refused (a device for
// being one, a file with the limit it exceeds) instead of being read whole.
TEST(HostileInput, SenderReadsEveryFileWithinALimit)
{
#ifdef _WIN32
    GTEST_SKIP() << "its special files (/dev/zero, a FIFO) are this system's";
#endif
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(64) * 1024 * 1024)); // sparse: costs no disk
    }
    const struct
    {
        QStringList args;
        const char *message;
    } cases[] = {
        {{QStringLiteral("--auth"), QStringLiteral("plain"), QStringLiteral("--user"),
          QStringLiteral("u"), QStringLiteral("--password-file"), QStringLiteral("/dev/zero")},
         "--password-file: password file '/dev/zero' is not a regular file but a device"},
        {{QStringLiteral("--auth"), QStringLiteral("plain"), QStringLiteral("--user"),
          QStringLiteral("u"), QStringLiteral("--password-file"), big},
         "the first line of the password file is longer than 4 KiB"},
        {{QStringLiteral("--body-file"), QStringLiteral("/dev/zero")},
         "--body-file: body file '/dev/zero' is not a regular file but a device"},
        {{QStringLiteral("--body-file"), big}, "is larger than 16 MiB"},
        {{QStringLiteral("--ca-file"), QStringLiteral("/dev/zero")},
         "--ca-file: CA file '/dev/zero' is not a regular file but a device"},
        {{QStringLiteral("--ca-file"), big}, "is larger than 4 MiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        FakeSmtpServer server(recordingScript());
        QStringList args{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), server.portText(),
                         QStringLiteral("--from"), QStringLiteral("me@example.org"),
                         QStringLiteral("--to"),   QStringLiteral("you@example.org")};
        const ChildResult r = runSend(args + c.args);
        EXPECT_TRUE(r.exited && r.exitCode == 2) << r.describe().toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        // Bounded, not a figure: reading /dev/zero whole never ends, and the sanitizer
        // build alone adds tens of MiB to the 16 MiB a body may take.
        EXPECT_LT(r.maxRssKiB, 256 * 1024);
        EXPECT_EQ(server.connections(), 0);
    }
}

} // namespace
