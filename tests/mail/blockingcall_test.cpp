// The blocking wrapper: it returns the operation's result, nothing for an operation that
// did not start, and gives up when the application quits while it waits.
#include "mailtest.h"

#include "mail/blockingcall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using mail::SmtpSession;

TEST(BlockingCall, ReturnsTheResult)
{
    FakeSmtpServer server({S("S: 220 fake"), S("C: EHLO tester"), S("S: 250 hello")});
    SmtpSession session;
    pointAt(session, server);
    const auto result =
        mail::runBlocking(&session, &SmtpSession::finished, [&] { return session.open(); });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(result->lastReply, S("250 hello"));
    EXPECT_FALSE(session.isBusy());
}

TEST(BlockingCall, OperationThatDoesNotStartGivesNothing)
{
    SmtpSession session;
    LineSource message;
    QElapsedTimer clock;
    clock.start();
    const auto result = mail::runBlocking(&session, &SmtpSession::finished, [&] {
        return session.sendMail(mail::Envelope{S("a@x"), {S("b@x")}}, &message);
    });
    EXPECT_FALSE(result);
    EXPECT_LT(clock.elapsed(), 500);
}

// The application quitting while a call waits ends the wait. Run in a child process, since
// the quit request stays with the application. (quit() does nothing without a running
// QCoreApplication::exec; exit() is what it comes to inside one.)
TEST(BlockingCallDeathTest, ApplicationQuitEndsTheWait)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeSmtpServer server({S("S: 220 fake"), S("C: EHLO tester"), S("H:")});
            SmtpSession session;
            pointAt(session, server);
            session.setTimeout(20);
            QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); });
            QElapsedTimer clock;
            clock.start();
            const auto result =
                mail::runBlocking(&session, &SmtpSession::finished, [&] { return session.open(); });
            std::exit(!result && clock.elapsed() < 5000 && session.isBusy() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
