// The task mailer against the scripted SMTP peer: the fixed settings on the wire, the
// login choice, the outcome and its text, and a finished() that comes once, later.
#include "tasks/taskmailer.h"

#include "support/fakesmtpserver.h"
#include "support/testfiles.h"

#include <QHostInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using tasks::MailSettings;
using tasks::TaskMail;
using tasks::TaskMailer;
using tasks::TaskMailResult;

QString S(const char *s)
{
    return QString::fromUtf8(s);
}

MailSettings settingsFor(bool login = false)
{
    MailSettings s;
    s.frommail = S("me@x.cn");
    s.fromname = S("张三");
    s.smtphost = S("127.0.0.1");
    s.username = S("user");
    s.password = S("pass");
    s.ifauth = login;
    return s;
}

TaskMail mailFor(const QString &cc = QString())
{
    return TaskMail{S("to@x.cn"), cc, S("周报"), {S(".首行"), S("second")}, QString()};
}

// Runs one send to its end; records how often finished() came and whether it came inside
// send().
struct SendRun
{
    std::optional<TaskMailResult> result;
    int reports = 0;
    bool reportedInsideSend = false;
    bool started = false;

    SendRun(TaskMailer &mailer, const MailSettings &settings, const TaskMail &mail)
    {
        bool inside = true;
        const auto connection =
            QObject::connect(&mailer, &TaskMailer::finished, &mailer, [&](const TaskMailResult &r) {
                ++reports;
                reportedInsideSend = reportedInsideSend || inside;
                result = r;
            });
        started = mailer.send(settings, mail);
        inside = false;
        if (started)
            waitUntil([&] { return reports > 0; }, 20000);
        waitUntil([] { return false; }, 50); // a second report would come now
        QObject::disconnect(connection);
    }
};

QStringList openWithHelo()
{
    return {S("S: 220 fake"), S("C*"), S("S: 250 ok")};
}

TEST(TaskMailer, SendsWithTheProgramsFixedSettings)
{
    FakeSmtpServer server(openWithHelo() + QStringList{S("C: MAIL FROM:<me@x.cn>"), S("S: 250 ok"),
                                                       S("C: RCPT TO:<to@x.cn>"), S("S: 250 ok"),
                                                       S("C: RCPT TO:<cc@x.cn>"), S("S: 250 ok"),
                                                       S("C: DATA"), S("S: 354 go"), S("D:"),
                                                       S("S: 250 queued")});
    TaskMailer mailer;
    mailer.setPort(server.port());
    const SendRun run(mailer, settingsFor(), mailFor(S("cc@x.cn")));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent) << run.result->errorText.toStdString();
    EXPECT_TRUE(run.result->refusedRecipients.isEmpty());
    EXPECT_EQ(run.reports, 1);
    EXPECT_FALSE(run.reportedInsideSend);
    EXPECT_FALSE(mailer.isBusy());
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();

    const QByteArray all = server.received();
    EXPECT_TRUE(all.startsWith("HELO " + QHostInfo::localHostName().toLatin1() + "\r\n"))
        << all.left(100).toStdString();
    const QByteArray data = all.mid(all.indexOf("DATA\r\n") + 6);
    const QByteArray from = QByteArray::fromHex("d5c5c8fd") + "<me@x.cn>";
    const QByteArray expectedStart =
        "From: " + from + "\r\nTo: to@x.cn\r\nSubject: " + QByteArray::fromHex("d6dcb1a8") +
        "\r\nSender: " + from +
        "\r\nMime-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=\"GB2312\"\r\nDate: ";
    EXPECT_TRUE(data.startsWith(expectedStart)) << data.toStdString();
    EXPECT_TRUE(data.endsWith("\r\nX-Mailer: Vantoreshel V1.0\r\n\r\n.." +
                              QByteArray::fromHex("cad7d0d0") + "\r\nsecond\r\n.\r\n"))
        << data.toStdString();
    EXPECT_FALSE(data.contains("Cc:")) << "the copy address is an envelope recipient only";
    // The connection is closed after the transaction, without QUIT.
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
    EXPECT_FALSE(all.contains("QUIT"));
}

TEST(TaskMailer, LogsInWithLoginWhenTheSettingsAskForIt)
{
    FakeSmtpServer server({S("S: 220 fake"), S("C*"), S("S: 250 ok"), S("C: AUTH LOGIN"),
                           S("S: 334 VXNlcm5hbWU6"), S("C: dXNlcg=="), S("S: 334 UGFzc3dvcmQ6"),
                           S("C: cGFzcw=="), S("S: 235 ok"), S("C: MAIL FROM:<me@x.cn>"),
                           S("S: 250 ok"), S("C: RCPT TO:<to@x.cn>"), S("S: 250 ok"), S("C: DATA"),
                           S("S: 354 go"), S("D:"), S("S: 250 queued")});
    TaskMailer mailer;
    mailer.setPort(server.port());
    int skipped = 0;
    QObject::connect(&mailer, &TaskMailer::loginSkipped, &mailer, [&] { ++skipped; });
    const SendRun run(mailer, settingsFor(true), mailFor());
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent) << run.result->errorText.toStdString();
    EXPECT_TRUE(server.received().startsWith("EHLO "));
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(skipped, 0);
}

TEST(TaskMailer, ServerThatRefusesEhloGetsTheMailWithoutLogin)
{
    FakeSmtpServer server({S("S: 220 fake"), S("C*"), S("S: 502 no"), S("C*"), S("S: 250 ok"),
                           S("C: MAIL FROM:<me@x.cn>"), S("S: 250 ok"), S("C: RCPT TO:<to@x.cn>"),
                           S("S: 250 ok"), S("C: DATA"), S("S: 354 go"), S("D:"),
                           S("S: 250 queued")});
    TaskMailer mailer;
    mailer.setPort(server.port());
    int skipped = 0;
    QObject::connect(&mailer, &TaskMailer::loginSkipped, &mailer, [&] { ++skipped; });
    const SendRun run(mailer, settingsFor(true), mailFor());
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent);
    EXPECT_EQ(skipped, 1);
    EXPECT_FALSE(server.received().contains("AUTH"));
}

TEST(TaskMailer, RefusedRecipientWhileTheCopyIsAccepted)
{
    FakeSmtpServer server(openWithHelo() +
                          QStringList{S("C*"), S("S: 250 ok"), S("C: RCPT TO:<to@x.cn>"),
                                      S("S: 550 no such user"), S("C: RCPT TO:<cc@x.cn>"),
                                      S("S: 250 ok"), S("C: DATA"), S("S: 354 go"), S("D:"),
                                      S("S: 250 queued")});
    TaskMailer mailer;
    mailer.setPort(server.port());
    const SendRun run(mailer, settingsFor(), mailFor(S("cc@x.cn")));
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent);
    EXPECT_EQ(run.result->refusedRecipients, QStringList{S("to@x.cn: 550 no such user")});
}

TEST(TaskMailer, BlankCopyAddressIsNoRecipient)
{
    FakeSmtpServer server(openWithHelo() + QStringList{S("C*"), S("S: 250 ok"),
                                                       S("C: RCPT TO:<to@x.cn>"), S("S: 250 ok"),
                                                       S("C: DATA"), S("S: 354 go"), S("D:"),
                                                       S("S: 250 queued")});
    TaskMailer mailer;
    mailer.setPort(server.port());
    const SendRun run(mailer, settingsFor(), mailFor(S("   ")));
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent) << run.result->errorText.toStdString();
    EXPECT_EQ(server.received().count("RCPT TO"), 1);
}

TEST(TaskMailer, FailuresCarryATextForTheUser)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(S("gone.pdf"));
    struct Case
    {
        const char *label;
        QStringList script; // empty: nothing listens
        std::function<void(TaskMail &, TaskMailer &)> setup;
        QString errorText;
        bool connects;
    };
    const auto nothing = [](TaskMail &, TaskMailer &) {
    };
    const Case cases[] = {
        {"unreachable", {}, nothing, S("500 Connection refused (Winsock error #10061)"), false},
        {"greeting refused", {S("S: 554 busy")}, nothing, S("554 busy"), true},
        {"closed after the greeting",
         {S("S: 220 fake"), S("C*"), S("X:")},
         nothing,
         S("the server closed the connection after \"220 fake\" (result 10004)"),
         true},
        {"copy address refused",
         openWithHelo() + QStringList{S("C*"), S("S: 250 ok"), S("C*"), S("S: 250 ok"), S("C*"),
                                      S("S: 550 unknown copy")},
         [](TaskMail &m, TaskMailer &) { m.cc = S("cc@x.cn"); }, S("550 unknown copy"), true},
        {"no answer",
         {S("S: 220 fake"), S("C*"), S("H:")},
         [](TaskMail &, TaskMailer &mailer) { mailer.setTimeout(1); },
         S("426 Timeout"),
         true},
        {"attachment gone",
         {S("S: 220 fake")},
         [&](TaskMail &m, TaskMailer &) { m.attachmentPath = missing; },
         S("File not found '") + missing + S("'"),
         false},
        {"no recipient",
         {S("S: 220 fake")},
         [](TaskMail &m, TaskMailer &) { m.recipient = S(" "); },
         S("No recipient"),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeSmtpServer server(c.script);
        TaskMailer mailer;
        mailer.setPort(c.script.isEmpty() ? unusedLocalPort() : server.port());
        TaskMail mail = mailFor();
        c.setup(mail, mailer);
        const SendRun run(mailer, settingsFor(), mail);
        ASSERT_TRUE(run.result);
        EXPECT_FALSE(run.result->sent);
        EXPECT_EQ(run.result->errorText, c.errorText);
        EXPECT_EQ(run.reports, 1);
        EXPECT_FALSE(run.reportedInsideSend);
        EXPECT_EQ(server.connections(), c.connects ? 1 : 0);
        // No connection is left open after a failure either.
        if (c.connects) {
            EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
        }
    }
}

TEST(TaskMailer, OneSendAtATime)
{
    FakeSmtpServer server({S("S: 220 fake"), S("C*"), S("W: 200"), S("S: 554 later")});
    TaskMailer mailer;
    mailer.setPort(server.port());
    int reports = 0;
    QObject::connect(&mailer, &TaskMailer::finished, &mailer,
                     [&](const TaskMailResult &) { ++reports; });
    ASSERT_TRUE(mailer.send(settingsFor(), mailFor()));
    EXPECT_TRUE(mailer.isBusy());
    EXPECT_FALSE(mailer.send(settingsFor(), mailFor()));
    ASSERT_TRUE(waitUntil([&] { return reports == 1; }));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(mailer.isBusy());
    // Free again: the next send starts.
    EXPECT_TRUE(mailer.send(settingsFor(), mailFor()));
    EXPECT_TRUE(waitUntil([&] { return reports == 2; }));
}

TEST(TaskMailer, AttachmentGoesOutAsItsOwnPart)
{
    QTemporaryDir dir;
    const QString file = TestFiles::writeIn(dir.path(), S("report.bin"), "hello");
    FakeSmtpServer server(openWithHelo() + QStringList{S("C*"), S("S: 250 ok"), S("C*"),
                                                       S("S: 250 ok"), S("C: DATA"), S("S: 354 go"),
                                                       S("D:"), S("S: 250 queued")});
    TaskMailer mailer;
    mailer.setPort(server.port());
    TaskMail mail = mailFor();
    mail.attachmentPath = file;
    const SendRun run(mailer, settingsFor(), mail);
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent);
    const QByteArray data = server.received();
    EXPECT_TRUE(
        data.contains("Content-Type: multipart/mixed;\r\n\tboundary=\"= Multipart Boundary "));
    EXPECT_TRUE(data.contains("\tfilename=\"report.bin\"\r\n\r\naGVsbG8=\r\n\r\n--= Multipart "))
        << data.toStdString();
}

} // namespace
