/*
 * Turns a command line into an answer, a text with an exit status, or into nothing when the
 * program is to start. answerCommandLine() can be asked twice: with the raw arguments from
 * commandLineArguments() before Qt exists, and again with what Qt left over. The caller prints the
 * answer and ends with the status print() returns.
 */
#include "commandline.h"

#include <cstdio>

namespace {

// Held as UTF-8 because of the Chinese menu name; print() converts it to the locale's encoding on
// the way out.
const char *const kHelpText =
    "Usage: vantoreshel [OPTION]\n"
    "Runs timed tasks for one user: sends a scheduled e-mail over SMTP (with at most one\n"
    "attachment) or shows a reminder at a set hour and minute, once on a date or repeating\n"
    "daily, weekly, monthly or yearly. The program lives in the system tray; its\n"
    "interface is Chinese. Closing the window hides it to the tray; the tray menu's\n"
    "\"关闭\" ends the program.\n"
    "\n"
    "  -h, --help       display this help and exit\n"
    "  -v, --version    output version information and exit\n"
    "\n"
    "The standard Qt options (-platform, -style, -session ...) are accepted as well.\n"
    "\n"
    "The program keeps its task lists, task files and settings beside the executable,\n"
    "or, when it is installed or that folder cannot be written, in\n"
    "~/.local/share/Vantoreshel. Only one copy runs per data folder; starting a second\n"
    "brings the first one's window forward.\n"
    "\n"
    "SIGTERM, SIGINT and SIGHUP end the program as the tray menu's \"关闭\" does: the\n"
    "tasks and settings are saved first.\n"
    "\n"
    "Exit status: 0 when the program ended normally, 2 for an argument it does not know.\n";

} // namespace

int CommandLineAnswer::print() const
{
    const QByteArray bytes = text.toLocal8Bit();
    std::FILE *stream = isError ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
    return exitCode;
}

std::optional<CommandLineAnswer> answerCommandLine(const QStringList &arguments, QtOptions qt)
{
    const QStringList given = arguments.mid(1);
    // The whole line is searched before anything is refused, so "--foo -h" prints the help with
    // status 0.
    for (const QString &argument : given) {
        if (argument == u"--help" || argument == u"-h" || argument == u"-?")
            return CommandLineAnswer{0, QString::fromUtf8(kHelpText)};
        if (argument == u"--version" || argument == u"-v")
            return CommandLineAnswer{0, QStringLiteral("vantoreshel %1\n").arg(programVersion())};
    }
    // While Qt's options are still present, "-platform" cannot be told from a mistake, so only the
    // later pass refuses. It names the first leftover alone.
    if (qt == QtOptions::Removed && !given.isEmpty()) {
        const QString &first = given.first();
        const QString what = first.startsWith(u'-') ? QStringLiteral("unknown option")
                                                    : QStringLiteral("unexpected argument");
        // One arg() call fills both places, so a "%1" inside the user's argument is printed as
        // typed.
        return CommandLineAnswer{
            2, QStringLiteral("vantoreshel: %1 '%2'\nTry 'vantoreshel --help'.\n").arg(what, first),
            true};
    }
    return std::nullopt;
}

QStringList commandLineArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QString programVersion()
{
    return QStringLiteral(VANTORESHEL_VERSION);
}
