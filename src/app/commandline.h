#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the program answers on its command line instead of starting: --help and
// --version print and leave without a window and without a display (help2man, scripts
// and a terminal over ssh call them), and an argument the program does not know ends
// it with a usage error.
struct CommandLineAnswer
{
    int exitCode = 0;
    QString text;
    bool isError = false;

    // Writes the text to standard output (standard error for an error) and returns the
    // exit status.
    int print() const;
};

enum class QtOptions {
    Present, // before QApplication: its own options (-platform, -session ...) are still there
    Removed, // after: everything left over is the program's
};

// nullopt when the program is to start. `arguments` includes the program name.
std::optional<CommandLineAnswer> answerCommandLine(const QStringList &arguments, QtOptions qt);

// The arguments of main() as Qt would see them, without needing a QCoreApplication.
QStringList commandLineArguments(int argc, char **argv);

// "1.0": the program's version as the build knows it.
QString programVersion();
