/*
 * Runs answerCommandLine() over a table of argument lists and checks whether it answers and, if
 * so, the text, error mark and exit code. Each row is judged in one of two phases:
 * QtOptions::Present, where an unknown option is let through, and QtOptions::Removed, where it is
 * refused. No answer means the program goes on to start.
 */
#include "app/commandline.h"

#include "support/testfiles.h" // prints QStrings readably

#include <gtest/gtest.h>

namespace {

// What each command line does before and after QApplication has taken its own options.
TEST(CommandLine, AnswersHelpAndVersionAndRefusesWhatItDoesNotKnow)
{
    enum Outcome { Starts, Help, Version, UsageError };
    struct Case
    {
        // Without the program name, which the loop puts in front.
        QStringList arguments;
        QtOptions qt;
        Outcome outcome;
    };
    const QString version = QStringLiteral("vantoreshel ") + programVersion() + u'\n';
    const Case cases[] = {
        {{}, QtOptions::Present, Starts},
        {{}, QtOptions::Removed, Starts},
        {{QStringLiteral("--help")}, QtOptions::Present, Help},
        {{QStringLiteral("-h")}, QtOptions::Present, Help},
        {{QStringLiteral("--version")}, QtOptions::Present, Version},
        {{QStringLiteral("-v")}, QtOptions::Present, Version},
        // Qt's options are not ours to judge until QApplication has taken them.
        {{QStringLiteral("-platform"), QStringLiteral("offscreen")}, QtOptions::Present, Starts},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--version")},
         QtOptions::Present,
         Version},
        {{QStringLiteral("--frobnicate")}, QtOptions::Present, Starts},
        {{QStringLiteral("--frobnicate")}, QtOptions::Removed, UsageError},
        {{QStringLiteral("tasks.ini")}, QtOptions::Removed, UsageError},
    };
    for (const Case &c : cases) {
        const QStringList arguments = QStringList{QStringLiteral("vantoreshel")} + c.arguments;
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const auto answer = answerCommandLine(arguments, c.qt);
        // A mismatch ends the test here, so rows that get past the next check do have an answer to
        // read.
        ASSERT_EQ(answer.has_value(), c.outcome != Starts);
        if (!answer)
            continue;
        EXPECT_EQ(answer->isError, c.outcome == UsageError);
        EXPECT_EQ(answer->exitCode, c.outcome == UsageError ? 2 : 0);
        switch (c.outcome) {
        case Help:
            // help2man builds the manual page from these lines.
            EXPECT_TRUE(answer->text.startsWith(u"Usage: vantoreshel [OPTION]\n"));
            EXPECT_TRUE(answer->text.contains(u"  -v, --version "));
            break;
        case Version:
            EXPECT_EQ(answer->text, version);
            break;
        case UsageError:
            // The refused argument must be quoted in the message. This looks at the first one, so
            // a new usage-error row has to put the offending argument first.
            EXPECT_TRUE(answer->text.contains(u'\'' + c.arguments.first() + u'\''));
            EXPECT_TRUE(answer->text.endsWith(u"Try 'vantoreshel --help'.\n"));
            break;
        // Not reached, because rows without an answer have already moved on; it keeps the switch
        // complete over Outcome.
        case Starts:
            break;
        }
    }
}

} // namespace
