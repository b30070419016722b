// The files the sender is given by name: anything but a regular file is refused with the
// flag that named it and exit 2, before a connection and without ever opening a FIFO; the
// password, from a file or standard input, is read no further than its limit and never
// holds a NUL.

#include "mailintsupport.h"
#include "support/specialfiles.h"
#include "support/testfiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

QStringList baseArgs(const FakeSmtpServer &server)
{
    return {QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"), server.portText(),
            QStringLiteral("--from"), QStringLiteral("me@example.org"),
            QStringLiteral("--to"),   QStringLiteral("you@example.org")};
}

QStringList login(const QString &passwordFile)
{
    return {QStringLiteral("--auth"), QStringLiteral("login"),           QStringLiteral("--user"),
            QStringLiteral("u"),      QStringLiteral("--password-file"), passwordFile};
}

#ifndef _WIN32
TEST(SenderFiles, EveryFileFlagRefusesWhatIsNoRegularFile)
{
    QTemporaryDir dir;
    const QList<SpecialFile> specials = makeSpecialFiles(dir.path());
    ASSERT_FALSE(specials.isEmpty());
    const struct
    {
        const char *flag;
        std::function<QStringList(const QString &)> args;
    } doors[] = {
        {"--ca-file",
         [](const QString &f) {
             return QStringList{QStringLiteral("--ca-file"), f};
         }},
        {"--body-file",
         [](const QString &f) {
             return QStringList{QStringLiteral("--body-file"), f};
         }},
        {"--attach",
         [](const QString &f) {
             return QStringList{QStringLiteral("--attach"), f};
         }},
        {"--password-file", login},
    };
    FifoWatch watch(specials.first().path);
    for (const auto &door : doors) {
        for (const SpecialFile &special : specials) {
            SCOPED_TRACE(std::string(door.flag) + " " + special.label);
            FakeSmtpServer server({QStringLiteral("S: 220 recorder"), QStringLiteral("H:")});
            const ChildResult r = runSend(baseArgs(server) + door.args(special.path));
            EXPECT_TRUE(r.exited && r.exitCode == 2) << r.describe().toStdString();
            const QString err = QString::fromLocal8Bit(r.err);
            EXPECT_TRUE(err.contains(QString::fromLatin1(door.flag) + u':')) << r.err.toStdString();
            EXPECT_TRUE(
                err.contains(u'\'' + special.path + QStringLiteral("' is not a regular file")))
                << r.err.toStdString();
            EXPECT_EQ(server.connections(), 0);
        }
    }
    EXPECT_FALSE(watch.wasOpened());
}
#endif

// Standard input is held to the password file's limit, and a NUL in the password is
// refused rather than cut at; from a file the same.
TEST(SenderFiles, ThePasswordIsBoundedAndHoldsNoNul)
{
    QTemporaryDir dir;
    const QString nulFile =
        TestFiles::writeIn(dir.path(), QStringLiteral("with-nul"), QByteArray("pass\0word\n", 10));
    const struct
    {
        const char *label;
        QString source;
        QByteArray stdinData;
        const char *message;
    } cases[] = {
        {"16 MiB of NULs on standard input", QStringLiteral("-"),
         QByteArray(16 * 1024 * 1024, '\0'),
         "the first line of the password file is longer than 4 KiB"},
        {"a line longer than the limit on standard input", QStringLiteral("-"),
         QByteArray(4097, 'p') + '\n', "the first line of the password file is longer than 4 KiB"},
        {"NUL on standard input", QStringLiteral("-"), QByteArray("pass\0word\n", 10),
         "--password-file: the password contains a NUL byte"},
        {"NUL in a file", nulFile, {}, "--password-file: the password contains a NUL byte"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        FakeSmtpServer server({QStringLiteral("S: 220 recorder"), QStringLiteral("H:")});
        const ChildResult r = runSend(baseArgs(server) + login(c.source), c.stdinData);
        EXPECT_TRUE(r.exited && r.exitCode == 2) << r.describe().toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_EQ(server.connections(), 0);
    }
}

} // namespace
