// The real program ended by a signal: it must save as its ordinary exit does.
#ifndef _WIN32

#include "platform/datafolder.h"
#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

bool waitForFile(const QString &path, int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (QFileInfo::exists(path))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The program installed under a temporary prefix, so its data goes to the per-user
// folder of a temporary home, holds a password that its settings file keeps in clear
// (as an older file may), which the start seals at once. SIGTERM, then a second
// SIGTERM and a SIGHUP that arrive while it ends, must leave a saved file, a renewed
// autostart entry pointing at the installed program and a normal exit.
TEST(Shutdown, SigtermSavesLikeTheTraysCloseAndSurvivesFurtherSignals)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    const QString bin = dir.filePath(QStringLiteral("prefix/bin"));
    const QString applications = dir.filePath(QStringLiteral("prefix/share/applications"));
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(applications));
    const QString program = bin + QStringLiteral("/vantoreshel");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANTORESHEL_BINARY), program));
    TestFiles::write(applications + u'/' + platform::kDesktopEntryName, "[Desktop Entry]\n");

    const QString config = dir.filePath(QStringLiteral("config"));
    const QString data = dir.filePath(QStringLiteral("data/Vantoreshel"));
    ASSERT_TRUE(QDir().mkpath(data) && QDir().mkpath(dir.filePath(QStringLiteral("tmp"))));
    const QString settingsPath = data + QStringLiteral("/Vantoreshel.tim");
    const QString password = QStringLiteral("秘密-pass");
    TestFiles::write(settingsPath,
                     platform::TextCodec::encode(
                         QStringLiteral("[smtpconfig]\r\nfrommail=me@example.org\r\n"
                                        "smtphost=127.0.0.1\r\nusername=me\r\n"
                                        "password=") +
                         password + QStringLiteral("\r\nifauth=1\r\nwinrun=1\r\ntaskco=1\r\n")));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted(10000));

    // The lock file appears once the program has claimed its data folder, after its
    // signal handlers are in place.
    ASSERT_TRUE(waitForFile(data + QStringLiteral("/.vantoreshel.lock"), 60000));
    const auto pid = static_cast<pid_t>(process.processId());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGHUP);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);

    const QString settings = platform::TextCodec::decode(TestFiles::read(settingsPath));
    const QRegularExpressionMatch stored =
        QRegularExpression(QStringLiteral("^password=(.*)\r$"), QRegularExpression::MultilineOption)
            .match(settings);
    ASSERT_TRUE(stored.hasMatch()) << settings.toStdString();
    auto secrets = platform::createPlatformSecretProtector(config + QStringLiteral("/vantoreshel"));
    EXPECT_TRUE(secrets->isProtected(stored.captured(1)));
    EXPECT_EQ(secrets->unprotect(stored.captured(1)), password);
    EXPECT_TRUE(settings.contains(QStringLiteral("taskco=1\r\n")));

    const QByteArray autostart =
        TestFiles::read(config + QStringLiteral("/autostart/Vantoreshel.desktop"));
    EXPECT_TRUE(autostart.contains("\nExec=\"" + program.toUtf8() + "\"\n")) << autostart.data();
    // Nothing of the user's lies in the installation's own folder.
    EXPECT_EQ(QDir(bin).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("vantoreshel")});
}

} // namespace

#endif
