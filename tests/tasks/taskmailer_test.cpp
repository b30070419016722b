// The task mailer against the scripted SMTP peer: the fixed settings on the wire, the
// login choice, the outcome and its text, and a finished() that comes once, later.
#include "tasks/taskmailer.h"

#include "support/fakeclock.h"
#include "support/fakesmtpserver.h"
#include "support/hostileaddresses.h"
#include "support/testfiles.h"

#include <QHostInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using account::MailSettings;
using tasks::TaskMail;
using tasks::TaskMailer;
using tasks::TaskMailResult;
using namespace Qt::Literals::StringLiterals;

// The port is that of the test's own fake server, and the loopback address needs no name lookup.
// Login is off unless a test asks for it.
MailSettings settingsFor(quint16 port, bool login = false)
{
    MailSettings s;
    s.port = port;
    s.senderAddress = u"me@x.cn"_s;
    s.senderName = u"张三"_s;
    s.server = u"127.0.0.1"_s;
    s.userName = u"user"_s;
    s.password = u"pass"_s;
    s.needsLogin = login;
    return s;
}

// The first body line starts with a dot, the character SMTP treats specially at the start of a
// line. lastTry keeps its default, which behaves as the last try.
TaskMail mailFor(const QString &cc = QString())
{
    return TaskMail{u"to@x.cn"_s, cc, u"周报"_s, {u".首行"_s, u"second"_s}, QString()};
}

// Runs one send to its end; records how often finished() came and whether it came inside
// send().
struct SendRun
{
    // Stays empty if no report came in time, so tests assert on it before reading it.
    std::optional<TaskMailResult> result;
    int reports = 0;
    bool reportedInsideSend = false;
    bool started = false;

    // All the work is done in the constructor: once it returns, the send is over and the members
    // can be read.
    SendRun(TaskMailer &mailer, const MailSettings &settings, const TaskMail &mail)
    {
        // True only while send() is running. The lambda runs directly when the signal is emitted
        // in this thread, so a report made inside send() would see it set.
        bool inside = true;
        const auto connection =
            QObject::connect(&mailer, &TaskMailer::finished, &mailer, [&](const TaskMailResult &r) {
                ++reports;
                reportedInsideSend = reportedInsideSend || inside;
                result = r;
            });
        started = mailer.send(settings, mail);
        inside = false;
        // A refused send() brings no report, so there is nothing to wait for.
        if (started)
            waitUntil([&] { return reports > 0; }, 20000);
        // A second report would have come once the mailer is idle and what it queued is in.
        EXPECT_TRUE(waitUntilSettled([&] { return !mailer.isBusy(); }));
        // The lambda refers to the local variable "inside", so it must be gone before the
        // constructor returns. The same mailer can then be used for another run.
        QObject::disconnect(connection);
    }
};

// The C* step stands for the EHLO line, which holds the name of the machine running the test. The
// bare 250 offers no extensions at all.
QStringList openWithEhlo()
{
    return {u"S: 220 fake"_s, u"C*"_s, u"S: 250 ok"_s};
}

TEST(TaskMailer, SendsWithTheProgramsFixedSettings)
{
    // The commands are spelled out, so their order is tested too: the recipient before the copy,
    // both before DATA, and QUIT last.
    FakeSmtpServer server(
        openWithEhlo() +
        QStringList{u"C: MAIL FROM:<me@x.cn>"_s, u"S: 250 ok"_s, u"C: RCPT TO:<to@x.cn>"_s,
                    u"S: 250 ok"_s, u"C: RCPT TO:<cc@x.cn>"_s, u"S: 250 ok"_s, u"C: DATA"_s,
                    u"S: 354 go"_s, u"D:"_s, u"S: 250 queued"_s, u"C: QUIT"_s, u"S: 221 bye"_s});
    TaskMailer mailer(&standingClock());
    const SendRun run(mailer, settingsFor(server.port()), mailFor(u"cc@x.cn"_s));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent) << run.result->errorText.toStdString();
    EXPECT_TRUE(run.result->refusedRecipients.isEmpty());
    // This is the reply to the mail itself; the later 221 to QUIT must not replace it.
    EXPECT_EQ(run.result->lastReply, u"250 queued"_s);
    EXPECT_EQ(run.reports, 1);
    EXPECT_FALSE(run.reportedInsideSend);
    EXPECT_FALSE(mailer.isBusy());
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();

    const QByteArray all = server.received();
    EXPECT_TRUE(all.startsWith("EHLO " + QHostInfo::localHostName().toLatin1() + "\r\n"))
        << all.left(100).toStdString();
    // Skips the six bytes of "DATA\r\n", so the headers start at position 0.
    const QByteArray data = all.mid(all.indexOf("DATA\r\n") + 6);
    // Headers are 7-bit; the server's EHLO reply offers no 8BITMIME, so the text goes
    // base64.
    const QByteArray from = "=?GB2312?B?1cXI/Q==?= <me@x.cn>";
    // The comparison fixes the order of the headers and stops at "Date: ", whose value is not
    // checked here.
    const QByteArray expectedStart = "From: " + from +
                                     "\r\nTo: to@x.cn\r\nSubject: =?GB2312?B?1tyxqA==?=\r\n"
                                     "Sender: " +
                                     from +
                                     "\r\nMime-Version: 1.0\r\n"
                                     "Content-Type: text/plain; charset=\"GB2312\"\r\n"
                                     "Content-Transfer-Encoding: base64\r\nDate: ";
    EXPECT_TRUE(data.startsWith(expectedStart)) << data.toStdString();
    // Text and line ends are encoded as one block. It has 15 bytes, which give 20 base64
    // characters and so fit on one line. The leading dot is not doubled, since base64 text
    // contains no dots.
    const QByteArray text = "." + QByteArray::fromHex("cad7d0d0") + "\r\nsecond\r\n";
    EXPECT_TRUE(data.contains("\r\nMessage-ID: <")) << data.toStdString();
    // Reads the end of the session backwards: X-Mailer is the last header, then come the blank
    // line, the text, the lone dot that ends the data, and QUIT.
    EXPECT_TRUE(data.endsWith("\r\nX-Mailer: Vantoreshel V1.0\r\n\r\n" + text.toBase64() +
                              "\r\n.\r\nQUIT\r\n"))
        << data.toStdString();
    EXPECT_FALSE(data.contains("Cc:")) << "the copy address is an envelope recipient only";
    // The session is ended with QUIT after the transaction, then closed.
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
}

TEST(TaskMailer, LogsInWithLoginWhenTheSettingsAskForIt)
{
    // The EHLO reply does not list AUTH, yet the login is still tried because the settings ask for
    // it. User name and password go out as two separate answers, each base64-encoded.
    FakeSmtpServer server(
        {u"S: 220 fake"_s, u"C*"_s, u"S: 250 ok"_s, u"C: AUTH LOGIN"_s, u"S: 334 VXNlcm5hbWU6"_s,
         u"C: dXNlcg=="_s, u"S: 334 UGFzc3dvcmQ6"_s, u"C: cGFzcw=="_s, u"S: 235 ok"_s,
         u"C: MAIL FROM:<me@x.cn>"_s, u"S: 250 ok"_s, u"C: RCPT TO:<to@x.cn>"_s, u"S: 250 ok"_s,
         u"C: DATA"_s, u"S: 354 go"_s, u"D:"_s, u"S: 250 queued"_s, u"C: QUIT"_s, u"S: 221 bye"_s});
    TaskMailer mailer(&standingClock());
    // Stays 0 here; the next test has the case in which the signal comes.
    int skipped = 0;
    QObject::connect(&mailer, &TaskMailer::loginSkipped, &mailer, [&] { ++skipped; });
    const SendRun run(mailer, settingsFor(server.port(), true), mailFor());
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent) << run.result->errorText.toStdString();
    EXPECT_TRUE(server.received().startsWith("EHLO "));
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(skipped, 0);
}

TEST(TaskMailer, ServerThatRefusesEhloGetsTheMailWithoutLogin)
{
    // The first greeting gets 502, so the client greets once more, the second C*, and that one is
    // accepted. MAIL FROM must follow at once, with no login between.
    FakeSmtpServer server({u"S: 220 fake"_s, u"C*"_s, u"S: 502 no"_s, u"C*"_s, u"S: 250 ok"_s,
                           u"C: MAIL FROM:<me@x.cn>"_s, u"S: 250 ok"_s, u"C: RCPT TO:<to@x.cn>"_s,
                           u"S: 250 ok"_s, u"C: DATA"_s, u"S: 354 go"_s, u"D:"_s,
                           u"S: 250 queued"_s, u"C: QUIT"_s, u"S: 221 bye"_s});
    TaskMailer mailer(&standingClock());
    int skipped = 0;
    QObject::connect(&mailer, &TaskMailer::loginSkipped, &mailer, [&] { ++skipped; });
    const SendRun run(mailer, settingsFor(server.port(), true), mailFor());
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent);
    // The settings asked for a login, so leaving it out is reported, once, and the mail still
    // counts as sent.
    EXPECT_EQ(skipped, 1);
    // No AUTH on the wire means that neither user name nor password left the program.
    EXPECT_FALSE(server.received().contains("AUTH"));
}

// The settings choose the protection: with STARTTLS nothing but EHLO and STARTTLS goes
// out before the connection is encrypted, so a server that refuses it gets no login.
TEST(TaskMailer, SecurityComesFromTheSettings)
{
    // In a reply of several lines "250-" announces another line and "250 " is the last, so the
    // client must read both before it knows that STARTTLS is offered.
    FakeSmtpServer server({u"S: 220 fake"_s, u"C*"_s, u"S: 250-fake"_s, u"S: 250 STARTTLS"_s,
                           u"C: STARTTLS"_s, u"S: 454 4.7.0 TLS not available"_s, u"C: QUIT"_s,
                           u"S: 221 bye"_s});
    TaskMailer mailer(&standingClock());
    // Login is on, so going on in clear text after the refusal would show up as an AUTH command.
    MailSettings settings = settingsFor(server.port(), true);
    settings.security = mail::SmtpSession::Security::StartTls;
    const SendRun run(mailer, settings, mailFor());
    ASSERT_TRUE(run.result);
    EXPECT_FALSE(run.result->sent);
    EXPECT_EQ(run.result->errorText, u"454 4.7.0 TLS not available"_s);
    EXPECT_TRUE(server.received().startsWith("EHLO "));
    // Together with the line above, this leaves no room for a login or a mail between the refused
    // STARTTLS and QUIT.
    EXPECT_TRUE(server.received().endsWith("\r\nSTARTTLS\r\nQUIT\r\n"))
        << server.received().toStdString();
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

TEST(TaskMailer, RefusedRecipientWhileTheCopyIsAccepted)
{
    // One accepted address is enough to go on to DATA, even though the main recipient was refused
    // for good with a 550.
    FakeSmtpServer server(openWithEhlo() +
                          QStringList{u"C*"_s, u"S: 250 ok"_s, u"C: RCPT TO:<to@x.cn>"_s,
                                      u"S: 550 no such user"_s, u"C: RCPT TO:<cc@x.cn>"_s,
                                      u"S: 250 ok"_s, u"C: DATA"_s, u"S: 354 go"_s, u"D:"_s,
                                      u"S: 250 queued"_s, u"C: QUIT"_s, u"S: 221 bye"_s});
    TaskMailer mailer(&standingClock());
    const SendRun run(mailer, settingsFor(server.port()), mailFor(u"cc@x.cn"_s));
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent);
    // An entry is the address, a colon and the server's reply. The accepted copy address is not
    // listed.
    EXPECT_EQ(run.result->refusedRecipients, QStringList{u"to@x.cn: 550 no such user"_s});
}

// The fields as a task file holds them: recipients first, then copies, in the order typed,
// each address once; the To header lists the recipients only.
TEST(TaskMailer, AddressListsGoOutAsOneRcptEachRecipientsFirst)
{
    FakeSmtpServer server(
        openWithEhlo() +
        QStringList{u"C: MAIL FROM:<me@x.cn>"_s, u"S: 250 ok"_s, u"C: RCPT TO:<a@x.cn>"_s,
                    u"S: 250 ok"_s, u"C: RCPT TO:<b@x.cn>"_s, u"S: 250 ok"_s,
                    u"C: RCPT TO:<c@x.cn>"_s, u"S: 250 ok"_s, u"C: RCPT TO:<d@x.cn>"_s,
                    u"S: 250 ok"_s, u"C: DATA"_s, u"S: 354 go"_s, u"D:"_s, u"S: 250 queued"_s,
                    u"C: QUIT"_s, u"S: 221 bye"_s});
    // Full-width commas and semicolons separate addresses just as the ASCII ones do.
    TaskMail mail = mailFor(u"c@x.cn，B@x.cn；d@x.cn"_s);
    // The comma at the end must not produce an empty third address.
    mail.recipient = u"a@x.cn; b@x.cn ,"_s;
    TaskMailer mailer(&standingClock());
    const SendRun run(mailer, settingsFor(server.port()), mail);
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent) << run.result->errorText.toStdString();
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();
    // The header is rebuilt from the parsed list with ", " between addresses, not copied from the
    // field.
    EXPECT_TRUE(server.received().contains("\r\nTo: a@x.cn, b@x.cn\r\n"))
        << server.received().toStdString();
    EXPECT_FALSE(server.received().contains("\r\nCc:"));
}

// A task file edited by hand is one more door for the hostile addresses: as recipient or
// copy, alone or in a list, each fails the mail before any connection.
TEST(TaskMailer, HostileAddressesInAStoredTaskReachNoServer)
{
    for (const bool asCopy : {false, true}) {
        for (const QString &bad : hostileAddresses() + hostileAddressesInLists()) {
            SCOPED_TRACE((asCopy ? "cc " : "recipient ") + bad.toStdString());
            // The server is ready to greet, so a connection would succeed if one were tried; its
            // absence is then the mailer's doing.
            FakeSmtpServer server({u"S: 220 recorder"_s, u"H:"_s});
            TaskMail mail = mailFor(asCopy ? bad : QString());
            if (!asCopy)
                mail.recipient = bad;
            TaskMailer mailer(&standingClock());
            const SendRun run(mailer, settingsFor(server.port()), mail);
            ASSERT_TRUE(run.result);
            EXPECT_FALSE(run.result->sent);
            // The failure is a local one about the address, and its text names the field: one
            // wording for the copy, another for the recipient.
            EXPECT_EQ(run.result->failure.local, mail::LocalProblem::BadAddress);
            EXPECT_TRUE(
                run.result->errorText.startsWith(asCopy ? u"抄送地址无效"_s : u"收件人地址无效"_s))
                << run.result->errorText.toStdString();
            EXPECT_EQ(server.connectionsBeforeProbe(), 0);
        }
    }
}

// A stored task's lists pass the same check as what the editor takes: a bad address
// anywhere, or too many, fails the mail before any connection, naming what is wrong.
TEST(TaskMailer, AStoredTasksListsAreCheckedBeforeAnyConnection)
{
    // The same sixty addresses go into both fields below, and the message must name 120, so the
    // total is taken before repeats are dropped.
    QStringList sixty;
    for (int i = 0; i < 60; ++i)
        sixty << u"u%1@x.cn"_s.arg(i);
    // In the first case the line break inside the address must appear in the message as the
    // visible characters \r\n, so that the bad address stays on one line of the text.
    const struct
    {
        const char *label;
        QString recipient;
        QString cc;
        QString named;
    } cases[] = {
        {"bad recipient in the middle",
         u"a@x.cn; b@x.cn>\r\nDATA; c@x.cn"_s,
         {},
         u"b@x.cn>\\r\\nDATA"_s},
        {"bad copy address last", u"a@x.cn"_s, u"b@x.cn, <c@x.cn>"_s, u"<c@x.cn>"_s},
        {"too many together", sixty.join(u';'), sixty.join(u','), u"120"_s},
        {"separators only", u" ; ，"_s, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        FakeSmtpServer server({u"S: 220 recorder"_s, u"H:"_s});
        TaskMail mail = mailFor(c.cc);
        mail.recipient = c.recipient;
        TaskMailer mailer(&standingClock());
        const SendRun run(mailer, settingsFor(server.port()), mail);
        ASSERT_TRUE(run.result);
        EXPECT_FALSE(run.result->sent);
        // Local means that the program itself turned the mail down; no server reply is involved.
        EXPECT_EQ(run.result->failure.kind, mail::FailureKind::Local);
        EXPECT_TRUE(run.result->errorText.contains(c.named)) << run.result->errorText.toStdString();
        EXPECT_EQ(server.connectionsBeforeProbe(), 0);
    }
}

// While a later try may follow, a server that refuses some addresses for now gets the
// mail for none: the next try can then send it to all of them without sending it twice.
// At the last try the mail goes to those taken.
TEST(TaskMailer, SomeAddressesRefusedForNowPutTheMailOffUntilTheLastTry)
{
    // Both halves get the same answers: the recipient is accepted and the copy gets 451, a refusal
    // for now. Only lastTry differs between them.
    const QStringList rcpts{u"C*"_s,
                            u"S: 250 ok"_s,
                            u"C: RCPT TO:<to@x.cn>"_s,
                            u"S: 250 ok"_s,
                            u"C: RCPT TO:<cc@x.cn>"_s,
                            u"S: 451 4.2.0 later"_s};
    {
        // QUIT comes straight after the 451 although one address was accepted, so the transaction
        // is given up before DATA.
        FakeSmtpServer server(openWithEhlo() + rcpts + QStringList{u"C: QUIT"_s, u"S: 221 bye"_s});
        TaskMail mail = mailFor(u"cc@x.cn"_s);
        mail.lastTry = false;
        TaskMailer mailer(&standingClock());
        const SendRun run(mailer, settingsFor(server.port()), mail);
        ASSERT_TRUE(run.result);
        EXPECT_FALSE(run.result->sent);
        EXPECT_TRUE(run.result->isTransient());
        // Without DATA nobody can have received the mail, which is what makes a repeat free of
        // duplicates.
        EXPECT_FALSE(run.result->mayHaveArrived());
        EXPECT_EQ(run.result->refusedRecipients, QStringList{u"cc@x.cn: 451 4.2.0 later"_s});
        EXPECT_FALSE(server.received().contains("DATA"));
    }
    {
        // With lastTry at its default the client goes on to DATA for the accepted address.
        FakeSmtpServer server(openWithEhlo() + rcpts +
                              QStringList{u"C: DATA"_s, u"S: 354 go"_s, u"D:"_s, u"S: 250 queued"_s,
                                          u"C: QUIT"_s, u"S: 221 bye"_s});
        TaskMailer mailer(&standingClock());
        const SendRun run(mailer, settingsFor(server.port()), mailFor(u"cc@x.cn"_s));
        ASSERT_TRUE(run.result);
        EXPECT_TRUE(run.result->sent);
        // The mail counts as sent, and the address that missed it is still reported with the
        // server's reply.
        EXPECT_EQ(run.result->refusedRecipients, QStringList{u"cc@x.cn: 451 4.2.0 later"_s});
    }
}

TEST(TaskMailer, BlankCopyAddressIsNoRecipient)
{
    // The script has room for a single RCPT: a field of blanks must count as empty, neither as an
    // address nor as a bad one.
    FakeSmtpServer server(openWithEhlo() +
                          QStringList{u"C*"_s, u"S: 250 ok"_s, u"C: RCPT TO:<to@x.cn>"_s,
                                      u"S: 250 ok"_s, u"C: DATA"_s, u"S: 354 go"_s, u"D:"_s,
                                      u"S: 250 queued"_s, u"C: QUIT"_s, u"S: 221 bye"_s});
    TaskMailer mailer(&standingClock());
    const SendRun run(mailer, settingsFor(server.port()), mailFor(u"   "_s));
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent) << run.result->errorText.toStdString();
    EXPECT_EQ(server.received().count("RCPT TO"), 1);
}

TEST(TaskMailer, FailuresCarryATextForTheUser)
{
    QTemporaryDir dir;
    // Only the path is made; no file is ever created there.
    const QString missing = dir.filePath(u"gone.pdf"_s);
    struct Case
    {
        const char *label;
        QStringList script; // empty: nothing listens
        // Runs after mail and mailer have been built with their defaults and before send(), so a
        // case can change either.
        std::function<void(TaskMail &, TaskMailer &)> setup;
        // The technical text, which is a server's reply or a line of the mail library. The wording
        // for the user is tested apart from it, in "says".
        QString errorText;
        // Also false where a server listens but the mail fails before connecting, as with a
        // missing attachment or no recipient.
        bool connects;
        bool transient; // the same mail may pass later
        QString says;   // part of what the failure box shows
    };
    const auto nothing = [](TaskMail &, TaskMailer &) {
    };
    // A reply's first digit decides whether a later try makes sense: 554 is final, 421 is not.
    // When all addresses are refused the last refusal is the one reported, here "550 unknown copy"
    // and not "550 unknown".
    const Case cases[] = {
        {"unreachable",
         {},
         nothing,
         u"500 Connection refused (Winsock error #10061)"_s,
         false,
         true,
         u"无法连接到邮件服务器 127.0.0.1:"_s},
        {"greeting refused",
         {u"S: 554 busy"_s},
         nothing,
         u"554 busy"_s,
         true,
         false,
         u"拒绝了问候。\n服务器的回答：554 busy"_s},
        {"greeting refused for now",
         {u"S: 421 too busy"_s},
         nothing,
         u"421 too busy"_s,
         true,
         true,
         u"稍后可以再试。\n服务器的回答：421 too busy"_s},
        {"closed after the greeting",
         {u"S: 220 fake"_s, u"C*"_s, u"X:"_s},
         nothing,
         u"The server closed the connection after \"220 fake\""_s,
         true,
         true,
         u"断开了连接"_s},
        {"every address refused",
         openWithEhlo() + QStringList{u"C*"_s, u"S: 250 ok"_s, u"C*"_s, u"S: 550 unknown"_s,
                                      u"C*"_s, u"S: 550 unknown copy"_s, u"C: QUIT"_s,
                                      u"S: 221 bye"_s},
         [](TaskMail &m, TaskMailer &) { m.cc = u"cc@x.cn"_s; }, u"550 unknown copy"_s, true, false,
         u"拒收了收件人地址，请检查收件人和抄送。\n服务器的回答：550 unknown copy"_s},
        {"wants encryption",
         openWithEhlo() + QStringList{u"C*"_s,
                                      u"S: 530 5.7.0 Must issue a STARTTLS command first"_s,
                                      u"C: QUIT"_s, u"S: 221 bye"_s},
         nothing, u"530 5.7.0 Must issue a STARTTLS command first"_s, true, false,
         u"要求加密连接，请在“设置”中把“加密”改为 STARTTLS 或 SSL/TLS。"_s},
        {"no answer",
         {u"S: 220 fake"_s, u"C*"_s, u"H:"_s},
         [](TaskMail &, TaskMailer &mailer) { mailer.setTimeout(1); },
         u"426 Timeout"_s,
         true,
         true,
         u"在 1 秒内没有回答（EHLO/HELO）"_s},
        {"attachment gone",
         {u"S: 220 fake"_s},
         [&](TaskMail &m, TaskMailer &) { m.attachmentPath = missing; },
         u"File not found '"_s + missing + u"'"_s,
         false,
         false,
         u"附件文件不存在："_s + missing},
        {"no recipient",
         {u"S: 220 fake"_s},
         [](TaskMail &m, TaskMailer &) { m.recipient = u" "_s; },
         u"No recipient"_s,
         false,
         false,
         u"邮件没有收件人。"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Created for the empty script as well, but the mail then goes to an unused port, so this
        // server must count no connection.
        FakeSmtpServer server(c.script);
        TaskMailer mailer(&standingClock());
        TaskMail mail = mailFor();
        // Has to come before send(), as the timeout and the mail's fields are changed here.
        c.setup(mail, mailer);
        const SendRun run(
            mailer, settingsFor(c.script.isEmpty() ? unusedLocalPort() : server.port()), mail);
        ASSERT_TRUE(run.result);
        EXPECT_FALSE(run.result->sent);
        EXPECT_EQ(run.result->errorText, c.errorText);
        EXPECT_EQ(run.result->failure.technicalText, c.errorText);
        // This is what separates a mail worth trying again from one that would fail the same way.
        EXPECT_EQ(run.result->isTransient(), c.transient);
        EXPECT_TRUE(run.result->reportText().contains(c.says))
            << run.result->reportText().toStdString();
        // A made-up line of the mail library is no part of what the user reads.
        EXPECT_FALSE(run.result->reportText().contains(u"Winsock"_s));
        EXPECT_EQ(run.reports, 1);
        EXPECT_FALSE(run.reportedInsideSend);
        // Exactly one connection at most: the mailer does not try again by itself.
        EXPECT_EQ(server.connections(), c.connects ? 1 : 0);
        // No connection is left open after a failure either.
        if (c.connects) {
            EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
        }
    }
}

TEST(TaskMailer, OneSendAtATime)
{
    // The wait keeps the first send open while the second is attempted. Both greetings are then
    // refused with 554, so the send fails, which is enough for counting reports.
    FakeSmtpServer server({u"S: 220 fake"_s, u"C*"_s, u"W: 200"_s, u"S: 554 later"_s, u"C*"_s,
                           u"S: 554 later"_s, u"C: QUIT"_s, u"S: 221 bye"_s});
    TaskMailer mailer(&standingClock());
    int reports = 0;
    QObject::connect(&mailer, &TaskMailer::finished, &mailer,
                     [&](const TaskMailResult &) { ++reports; });
    ASSERT_TRUE(mailer.send(settingsFor(server.port()), mailFor()));
    // Busy as soon as send() returns, before the event loop has run.
    EXPECT_TRUE(mailer.isBusy());
    // The refused call returns false and brings no finished() of its own; the count below stays at
    // 1.
    EXPECT_FALSE(mailer.send(settingsFor(server.port()), mailFor()));
    ASSERT_TRUE(waitUntil([&] { return reports == 1; }));
    // Waits for the first session to close and things to settle, so that a stray second report
    // would be counted before the check.
    EXPECT_TRUE(waitUntilSettled([&] { return server.clientClosed(); }));
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(mailer.isBusy());
    // Free again: the next send starts.
    EXPECT_TRUE(mailer.send(settingsFor(server.port()), mailFor()));
    // Only the arrival of a second report matters here, not how that send ended.
    EXPECT_TRUE(waitUntil([&] { return reports == 2; }));
}

TEST(TaskMailer, AttachmentGoesOutAsItsOwnPart)
{
    QTemporaryDir dir;
    // The file lives in the temporary folder, which must outlast the send that reads it.
    const QString file = TestFiles::writeIn(dir.path(), u"report.bin"_s, "hello");
    FakeSmtpServer server(openWithEhlo() + QStringList{u"C*"_s, u"S: 250 ok"_s, u"C*"_s,
                                                       u"S: 250 ok"_s, u"C: DATA"_s, u"S: 354 go"_s,
                                                       u"D:"_s, u"S: 250 queued"_s, u"C: QUIT"_s,
                                                       u"S: 221 bye"_s});
    TaskMailer mailer(&standingClock());
    TaskMail mail = mailFor();
    mail.attachmentPath = file;
    const SendRun run(mailer, settingsFor(server.port()), mail);
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->sent);
    const QByteArray data = server.received();
    // Only the beginning of the boundary is compared; the rest is left open.
    EXPECT_TRUE(data.contains("Content-Type: multipart/mixed;\r\n\tboundary=\"=_Vantoreshel_"));
    // The five bytes of the file follow the blank line as base64, and the next boundary closes the
    // part.
    EXPECT_TRUE(data.contains("\tfilename=\"report.bin\"\r\n\r\naGVsbG8=\r\n\r\n--=_Vantoreshel_"))
        << data.toStdString();
}

// A server that offers SIZE learns the size at MAIL FROM and may refuse the mail there:
// the user reads the server's own reply, nothing is uploaded, and QUIT ends the session.
TEST(TaskMailer, OversizeMailFailsWithTheServersReplyBeforeTheUpload)
{
    // The headers alone are longer than the 100 bytes on offer, yet the client still sends MAIL
    // FROM. It states the size and leaves the refusal to the server, whose wording then reaches
    // the user.
    FakeSmtpServer server({u"S: 220 fake"_s, u"C*"_s, u"S: 250-fake"_s, u"S: 250-SIZE 100"_s,
                           u"S: 250 AUTH LOGIN"_s, u"C: AUTH LOGIN"_s, u"S: 334 VXNlcm5hbWU6"_s,
                           u"C*"_s, u"S: 334 UGFzc3dvcmQ6"_s, u"C*"_s, u"S: 235 ok"_s, u"C*"_s,
                           u"S: 552 5.3.4 Message size exceeds fixed limit"_s, u"C: QUIT"_s,
                           u"S: 221 bye"_s});
    TaskMailer mailer(&standingClock());
    const SendRun run(mailer, settingsFor(server.port(), true), mailFor());
    ASSERT_TRUE(run.result);
    EXPECT_FALSE(run.result->sent);
    EXPECT_EQ(run.result->errorText, u"552 5.3.4 Message size exceeds fixed limit"_s);
    const QByteArray all = server.received();
    // The number after SIZE= is left out, because it depends on the length of the finished
    // message.
    EXPECT_TRUE(all.contains("\r\nMAIL FROM:<me@x.cn> SIZE=")) << all.toStdString();
    EXPECT_FALSE(all.contains("DATA"));
    // The refusal does not cut the session short: QUIT is still the last thing sent.
    EXPECT_TRUE(all.endsWith("QUIT\r\n"));
    EXPECT_TRUE(server.mismatches().isEmpty())
        << server.mismatches().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }));
}

} // namespace
