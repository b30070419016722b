// What a server says reaches the terminal through vantoreshel-send's standard error and its
// trace; its control characters must arrive there as visible marks, never as bytes a
// terminal would act on. And the name the sender greets the server with is one a server
// takes, whatever this machine's host name is.

#include "mailintsupport.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using namespace Qt::Literals::StringLiterals;

// No byte below a blank but the line ends, and no DEL: nothing a terminal acts on.
void expectOnlyPrintable(const QByteArray &bytes, const char *what)
{
    for (const char c : bytes) {
        const uchar u = uchar(c);
        EXPECT_TRUE((u >= 0x20 && u != 0x7F) || u == '\n')
            << what << " holds byte " << int(u) << ":\n"
            << bytes.toStdString();
    }
}

QStringList sendArgs(quint16 port)
{
    return {u"--host"_s,    u"127.0.0.1"_s,       u"--port"_s,    QString::number(port),
            u"--from"_s,    u"me@mailint.test"_s, u"--to"_s,      u"you@mailint.test"_s,
            u"--subject"_s, u"control"_s,         u"--timeout"_s, u"10"_s};
}

// The token is refused with a challenge that decodes to an escape sequence, a bell and a
// NUL, then a 535 that would clear the screen.
TEST(ServerWords, ControlCharactersFromAHostileServerArePrintedAsMarks)
{
#ifdef _WIN32
    const QString kEchoToken = u"cmd /c echo token"_s;
#else
    const QString kEchoToken = u"/bin/echo token"_s;
#endif
    const QByteArray challenge = QByteArray("\x1b[31mred\x07 bell\0 nul", 19).toBase64();
    FakeSmtpServer server({u"S: 220 hostile.test"_s, u"C*"_s, u"S: 250-hostile.test"_s,
                           u"S: 250 AUTH XOAUTH2"_s, u"C*"_s,
                           u"S: 334 "_s + QString::fromLatin1(challenge), u"C*"_s,
                           u"R: 535 5.7.8 \\x1b[2Jcleared\\x07\\r\\n"_s, u"C*"_s, u"S: 221 bye"_s});
    const ChildResult r =
        runSend(sendArgs(server.port()) + QStringList{u"--auth"_s, u"xoauth2"_s, u"--user"_s,
                                                      u"me@mailint.test"_s, u"--token-command"_s,
                                                      kEchoToken, u"--trace"_s});
    ASSERT_EQ(r.exitCode, 1) << r.describe().toStdString();
    expectOnlyPrintable(r.err, "stderr");
    expectOnlyPrintable(r.out, "the trace");
    // The failure sentence: the server's reply, and in brackets what its challenge said.
    EXPECT_TRUE(r.err.contains(
        "535 5.7.8 [U+001B][2Jcleared[U+0007] ([U+001B][31mred[U+0007] bell[U+0000] nul)\n"))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("< 535 5.7.8 [U+001B][2Jcleared[U+0007]\n")) << r.out.toStdString();
}

// The host name as the sender sees it is set in a namespace of its own (where the system
// allows one): a name that is no domain, or longer than servers read, gives way to our
// address in brackets, and the mail goes.
TEST(ServerWords, AHostNameThatCannotBeAnEhloNameGivesWayToTheAddress)
{
    const QString unshare = QStandardPaths::findExecutable(u"unshare"_s);
    if (unshare.isEmpty())
        GTEST_SKIP() << "needs unshare to give the sender a host name of its own";
    // The name is written as the kernel takes it: the hostname tool refuses the odd ones.
    const auto inNamespace = [&](const QString &hostName, const QStringList &command) {
        return QStringList{
                   u"--user"_s,
                   u"--map-root-user"_s,
                   u"--uts"_s,
                   u"--"_s,
                   u"/bin/sh"_s,
                   u"-c"_s,
                   u"printf %s \"$1\" > /proc/sys/kernel/hostname && shift && exec \"$@\""_s,
                   u"sh"_s,
                   hostName} +
               command;
    };
    const ChildResult probe =
        runProgram(unshare, inNamespace(u"probe.example"_s, {u"/bin/true"_s}), {}, 60000);
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no namespace of its own here: " << probe.err.toStdString();
    const QString sendBinary = QStringLiteral(MAILINT_SEND_BINARY);
    const struct
    {
        QString hostName;
        QString ehlo;
    } cases[] = {
        {u"mail-host.example"_s, u"mail-host.example"_s}, {QString(64, u'a'), u"[127.0.0.1]"_s},
        {u"under_score.example"_s, u"[127.0.0.1]"_s},     {u"-lead.example"_s, u"[127.0.0.1]"_s},
        {u"dots..example"_s, u"[127.0.0.1]"_s},           {u"two words"_s, u"[127.0.0.1]"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hostName.toStdString());
        FakeSmtpServer server({u"S: 220 fake.test"_s, u"C*"_s, u"S: 250 fake.test"_s, u"C*"_s,
                               u"S: 250 ok"_s, u"C*"_s, u"S: 250 ok"_s, u"C*"_s, u"S: 354 go"_s,
                               u"D:"_s, u"S: 250 queued"_s, u"C*"_s, u"S: 221 bye"_s});
        const ChildResult r = runProgram(
            unshare, inNamespace(c.hostName, QStringList{sendBinary} + sendArgs(server.port())), {},
            60000);
        ASSERT_EQ(r.exitCode, 0) << r.describe().toStdString();
        const QByteArray received = server.received();
        EXPECT_TRUE(received.startsWith("EHLO " + c.ehlo.toLatin1() + "\r\n"))
            << received.left(80).toStdString();
    }
}

} // namespace
