/*
 * Checks the desktop entry that platform::createPlatformAutostart writes below a configuration
 * folder, everywhere but on Windows. execArguments undoes the quoting of the Exec line, so the
 * comparison is between the path given to enable and what a session would start, not between
 * spellings of the quoting. Each path gets a folder of its own and goes through enable, reading
 * back, enabling again and disabling twice. The failure case checks the error text and that
 * nothing counts as enabled.
 */
#include "platform/autostart.h"

#include "support/testfiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

// On Windows the entry is a registry value under HKEY_LOCAL_MACHINE, which tests never touch.
#ifndef _WIN32

namespace {

// Reads the Exec value back the way a desktop session does: string escapes first, then
// the quoted argument, then field codes.
QStringList execArguments(const QString &value)
{
    QString unescaped;
    // Four backslashes in the value become two here and, inside quotes, one in the second pass;
    // that is how the single one in c\d comes back.
    for (qsizetype i = 0; i < value.size(); ++i) {
        QChar c = value.at(i);
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            c = next == u'n'   ? QChar(u'\n')
                : next == u't' ? QChar(u'\t')
                : next == u'r' ? QChar(u'\r')
                : next == u's' ? QChar(u' ')
                               : next;
        }
        unescaped += c;
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Remembers that a quote was seen, so "" counts as an empty argument.
    bool any = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        // Tested before the closing quote, or the escaped quotes around "quoted" would end the
        // argument early.
        if (quoted && c == u'\\' && i + 1 < unescaped.size()) {
            current += unescaped.at(++i);
        } else if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (c == u'%' && i + 1 < unescaped.size() && unescaped.at(i + 1) == u'%') {
            // 100%% gives 100%; a single % falls to the last branch and stays.
            current += u'%';
            ++i;
        } else if (c == u' ' && !quoted) {
            if (any || !current.isEmpty())
                arguments << current;
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    // The last argument has no blank behind it to store it.
    if (any || !current.isEmpty())
        arguments << current;
    return arguments;
}

TEST(Autostart, EntryStartsExactlyTheGivenProgram)
{
    const QString paths[] = {
        QStringLiteral("/opt/vantoreshel/vantoreshel"),
        QStringLiteral("/home/u/my programs/定时/vantoreshel"),
        QStringLiteral("/tmp/it's \"quoted\"/v"),
        QStringLiteral("/tmp/a$b`c\\d/100%/v"),
    };
    for (const QString &exe : paths) {
        SCOPED_TRACE(exe.toStdString());
        QTemporaryDir config(QDir::tempPath() + QStringLiteral("/config with blank XXXXXX"));
        auto autostart = createPlatformAutostart(config.path());
        EXPECT_FALSE(autostart->isEnabled());
        QString error;
        ASSERT_TRUE(autostart->enable(exe, &error)) << error.toStdString();
        EXPECT_TRUE(autostart->isEnabled());

        const QString file = config.filePath(QStringLiteral("autostart/Vantoreshel.desktop"));
        const QStringList lines = QString::fromUtf8(TestFiles::read(file)).split(u'\n');
        EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
        EXPECT_TRUE(lines.contains(QStringLiteral("Type=Application")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Name=Vantoreshel")));
        const auto exec = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("Exec="));
        });
        ASSERT_NE(exec, lines.end());
        // Skips the five characters of Exec=. The list must hold the path alone: a blank in it may
        // not split it.
        EXPECT_EQ(execArguments(exec->mid(5)), QStringList{exe}) << exec->toStdString();

        // Enabling again rewrites the one entry; disabling removes it, twice is harmless.
        ASSERT_TRUE(autostart->enable(exe, &error));
        ASSERT_TRUE(autostart->disable(&error));
        EXPECT_FALSE(autostart->isEnabled());
        EXPECT_TRUE(autostart->disable(&error));
    }
}

TEST(Autostart, FailureUsesTheGivenText)
{
    QTemporaryDir dir;
    // A plain file stands where the configuration folder belongs, so no autostart folder can be
    // made in it.
    TestFiles::write(dir.filePath(QStringLiteral("file")), "x");
    auto autostart = createPlatformAutostart(dir.filePath(QStringLiteral("file")));
    QString error;
    EXPECT_FALSE(autostart->enable(QStringLiteral("/bin/true"), &error));
    EXPECT_EQ(error, QStringLiteral("Failed to set data for 'Vantoreshel'"));
    EXPECT_FALSE(autostart->isEnabled());
}

} // namespace

#endif
