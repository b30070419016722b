// The token command: what a helper prints becomes the access token, and every way a helper
// can fail ends in one sentence that names it. Real child processes, no shell of ours.
#include "account/tokencommand.h"

#include "support/fakesmtpserver.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

namespace {

using account::TokenCommand;
using account::TokenCommandResult;
using namespace Qt::Literals::StringLiterals;

struct Case
{
    std::string name;
    QString commandLine;
    QString token;              // expected on success
    QStringList errorFragments; // expected in the sentence on failure
    int timeLimitSeconds = TokenCommand::DefaultTimeLimitSeconds;
};

#ifdef _WIN32
// The helpers are Windows' own command interpreter: a Windows program that runs a host
// program under Wine gets neither its output nor its end. A command that never ends is a
// loop of cmd's own.
const QString kEndless = u"cmd /c \"for /l %i in (0,0,1) do rem\""_s;

std::vector<Case> cases()
{
    return {
        {"TrimmedOutputIsTheToken", u"cmd /c echo   ya29.a0-_~+/="_s, u"ya29.a0-_~+/="_s, {}},
        // Backslashes separate folders; a quoted path with a blank stays one word.
        {"AWindowsPathStaysWhole",
         u"C:\\windows\\system32\\cmd.exe /c echo token"_s,
         u"token"_s,
         {}},
        {"AQuotedPathStaysWhole",
         u"\"C:\\Program Files\\..\\windows\\system32\\cmd.exe\" /c echo token"_s,
         u"token"_s,
         {}},
        {"EmptyCommandLine", u"   "_s, {}, {u"没有设置令牌命令。"_s}},
        {"UnclosedQuote", u"cmd /c \"echo tok"_s, {}, {u"引号没有配对"_s}},
        {"ProgramMissing",
         u"C:\\nonexistent\\token-helper.exe --for me"_s,
         {},
         {u"C:\\nonexistent\\token-helper.exe"_s}},
        {"ExitCodeWithItsReason",
         u"cmd /c \"echo no account configured 1>&2 & exit 3\""_s,
         {},
         {u"令牌命令 cmd 以退出码 3 结束"_s, u"no account configured"_s}},
        {"NothingPrinted", u"cmd /c rem"_s, {}, {u"令牌命令 cmd 没有输出访问令牌"_s}},
        {"TwoLinesAreNoToken",
         u"cmd /c \"echo Usage: & echo helper TOKEN\""_s,
         {},
         {u"不是访问令牌"_s}},
        {"TimeLimit", kEndless, {}, {u"令牌命令 cmd 在 1 秒内没有结束。"_s}, 1},
    };
}
#else
const QString kEndless = u"/bin/sleep 60"_s;

std::vector<Case> cases()
{
    return {
        {"TrimmedOutputIsTheToken", u"printf '  ya29.a0-_~+/=\\n\\n'"_s, u"ya29.a0-_~+/="_s, {}},
        {"QuotedArgumentsStayOneWord", u"/bin/echo \"tok\"'en'"_s, u"token"_s, {}},
        // Without a shell nothing is expanded: the helper gets the characters as written.
        {"NoShellExpansion", u"/bin/echo $HOME"_s, u"$HOME"_s, {}},
        {"EmptyCommandLine", u"   "_s, {}, {u"没有设置令牌命令。"_s}},
        {"UnclosedQuote", u"/bin/echo 'tok"_s, {}, {u"引号没有配对"_s}},
        {"BackslashesAsAShellReadsThem",
         u"/usr/bin/printf %s%s a\\\\b \"c\\\"d\""_s,
         u"a\\bc\"d"_s,
         {}},
        // A program that cannot start is told as the user can mend it, not as the system
        // call failed ("execvp: …").
        {"ProgramMissing",
         u"/nonexistent/token-helper --for me"_s,
         {},
         {u"找不到令牌命令的程序 /nonexistent/token-helper，请检查它的路径。"_s}},
        {"ProgramNotOnPath",
         u"no-such-token-helper-here --for me"_s,
         {},
         {u"找不到令牌命令的程序 no-such-token-helper-here：它不在程序搜索路径（PATH）中"_s}},
        {"ProgramIsAFolder",
         u"/tmp --for me"_s,
         {},
         {u"令牌命令的 /tmp 是一个文件夹，不是程序。"_s}},
        {"ProgramNotExecutable",
         u"/etc/passwd --for me"_s,
         {},
         {u"令牌命令的程序 /etc/passwd 不能运行：这个文件没有执行权限。"_s}},
        {"ExitCodeWithItsReason",
         u"/bin/sh -c 'echo half-a-token; echo \"no account configured\" >&2; exit 3'"_s,
         {},
         {u"令牌命令 /bin/sh 以退出码 3 结束"_s, u"no account configured"_s}},
        {"KilledBySignal", u"/bin/sh -c 'kill -9 $$'"_s, {}, {u"异常结束"_s}},
        {"NothingPrinted", u"/bin/true"_s, {}, {u"令牌命令 /bin/true 没有输出访问令牌"_s}},
        {"TwoLinesAreNoToken",
         u"/bin/sh -c 'echo Usage:; echo helper TOKEN'"_s,
         {},
         {u"不是访问令牌"_s}},
        {"OutputBeyondTheLimit",
         u"/bin/sh -c 'head -c 200000 /dev/zero | tr \"\\\\0\" a'"_s,
         {},
         {u"的输出超过 64 KiB"_s}},
        {"TimeLimit", u"/bin/sleep 60"_s, {}, {u"令牌命令 /bin/sleep 在 1 秒内没有结束。"_s}, 1},
        // A helper that asks for input finds its standard input closed instead of waiting.
        {"HelperReadingInputDoesNotWait",
         u"/bin/sh -c 'read answer; echo \"[$answer]\"'"_s,
         u"[]"_s,
         {}},
    };
}
#endif

class TokenCommandCase : public ::testing::TestWithParam<Case>
{};

TEST_P(TokenCommandCase, Runs)
{
    const Case &c = GetParam();
    TokenCommand command;
    command.setTimeLimit(c.timeLimitSeconds);
    QSignalSpy finished(&command, &TokenCommand::finished);
    ASSERT_TRUE(command.start(c.commandLine));
    EXPECT_EQ(finished.count(), 0) << "the result comes later, never inside start()";
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 30000));
    const auto result = finished.at(0).at(0).value<TokenCommandResult>();
    if (c.errorFragments.isEmpty()) {
        EXPECT_TRUE(result.ok()) << result.errorText.toStdString();
        EXPECT_EQ(result.token, c.token);
    } else {
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.token.isEmpty());
        for (const QString &fragment : c.errorFragments)
            EXPECT_TRUE(result.errorText.contains(fragment))
                << result.errorText.toStdString() << " lacks " << fragment.toStdString();
        EXPECT_FALSE(result.errorText.contains(u"execvp"_s)) << result.errorText.toStdString();
    }
    EXPECT_FALSE(command.isRunning());
    EXPECT_TRUE(waitUntilSettled([] { return true; }));
    EXPECT_EQ(finished.count(), 1) << "exactly one result";
}

INSTANTIATE_TEST_SUITE_P(Table, TokenCommandCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

TEST(TokenCommand, OneRunAtATime)
{
    TokenCommand command;
    QSignalSpy finished(&command, &TokenCommand::finished);
#ifdef _WIN32
    const QString echo = u"cmd /c echo"_s;
#else
    const QString echo = u"/bin/echo"_s;
#endif
    ASSERT_TRUE(command.start(kEndless));
    EXPECT_FALSE(command.start(echo + u" second"_s));
    command.cancel();
    EXPECT_FALSE(command.isRunning());
    ASSERT_TRUE(command.start(echo + u" again"_s));
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 30000));
    EXPECT_EQ(finished.at(0).at(0).value<TokenCommandResult>().token, u"again"_s);
}

// The sentence goes into the journal and a notice: it names the program, never an
// argument, which may be a secret.
TEST(TokenCommand, SentenceNeverCarriesTheArguments)
{
    const struct
    {
        QString commandLine;
        QString program;
        int timeLimitSeconds = TokenCommand::DefaultTimeLimitSeconds;
    } cases[] = {
#ifdef _WIN32
        {u"cmd /c exit 1 --secret=s3cr3t \"unclosed"_s, {}},
        {u"cmd /c exit 1 --secret=s3cr3t"_s, u"cmd"_s},
        {u"C:\\nonexistent\\helper.exe --secret=s3cr3t"_s, u"C:\\nonexistent\\helper.exe"_s},
        {u"cmd /c rem --secret=s3cr3t"_s, u"cmd"_s},
        {u"cmd /c echo two words --secret=s3cr3t"_s, u"cmd"_s},
        {kEndless + u" --secret=s3cr3t"_s, u"cmd"_s, 1},
#else
        {u"/bin/false --secret=s3cr3t 'unclosed"_s, {}},
        {u"/bin/false --secret=s3cr3t"_s, u"/bin/false"_s},
        {u"/nonexistent/helper --secret=s3cr3t"_s, u"/nonexistent/helper"_s},
        {u"/bin/true --secret=s3cr3t"_s, u"/bin/true"_s},
        {u"/bin/echo two words --secret=s3cr3t"_s, u"/bin/echo"_s},
        {u"/bin/sh -c 'head -c 200000 /dev/zero | tr \"\\\\0\" a' --secret=s3cr3t"_s, u"/bin/sh"_s},
        {u"/bin/sh -c 'sleep 60' --secret=s3cr3t"_s, u"/bin/sh"_s, 1},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.commandLine.toStdString());
        TokenCommand command;
        command.setTimeLimit(c.timeLimitSeconds);
        QSignalSpy finished(&command, &TokenCommand::finished);
        ASSERT_TRUE(command.start(c.commandLine));
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 30000));
        const QString text = finished.at(0).at(0).value<TokenCommandResult>().errorText;
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(u"s3cr3t"_s)) << text.toStdString();
        EXPECT_TRUE(text.contains(c.program)) << text.toStdString();
    }
}

#ifndef _WIN32
// Process groups, and /proc to find their members, are this system's; a Windows helper is
// ended alone.

// The processes of this system in process group `group` that have not ended.
QList<int> livingMembers(int group)
{
    QList<int> members;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields.at(2).toInt() == group && fields.at(0) != "Z")
            members << pid;
    }
    return members;
}

// A helper that leaves a child of its own running (a shell's background job): at the
// time limit the whole group ends, not only the helper.
TEST(TokenCommand, TimeLimitEndsTheHelpersChildrenToo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pids = dir.filePath(u"pids"_s);
    TokenCommand command;
    command.setTimeLimit(1);
    QSignalSpy finished(&command, &TokenCommand::finished);
    ASSERT_TRUE(
        command.start(u"/bin/sh -c 'echo tok; sleep 997 & echo $$ $! > \"$0\"; wait' "_s + pids));
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 30000));
    EXPECT_EQ(finished.at(0).at(0).value<TokenCommandResult>().errorText,
              u"令牌命令 /bin/sh 在 1 秒内没有结束。"_s);
    QFile file(pids);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> written = file.readAll().trimmed().split(' ');
    ASSERT_EQ(written.size(), 2);
    const int helper = written.at(0).toInt();
    const int sleeper = written.at(1).toInt();
    ASSERT_GT(helper, 0);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(waitUntil([&] { return livingMembers(helper).isEmpty(); }, 20000))
        << "left running: " << livingMembers(helper).size();
    if (!livingMembers(helper).isEmpty())
        ::kill(sleeper, SIGKILL);
}
#endif

} // namespace
