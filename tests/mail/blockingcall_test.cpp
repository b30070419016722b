// The blocking wrapper: it returns the operation's result, nothing for an operation that
// did not start, and gives up when the application quits while it waits.
#include "mailtest.h"

#include "mail/blockingcall.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using mail::SmtpSession;

TEST(BlockingCall, ReturnsTheResult)
{
    FakeSmtpServer server({S("S: 220 fake"), S("C: EHLO tester"), S("S: 250 hello"),
                           S("C: MAIL FROM:<a@x>"), S("S: 250 ok"), S("C: RCPT TO:<b@x>"),
                           S("S: 250 ok"), S("C: DATA"), S("S: 354 go"), S("C: ."),
                           S("S: 250 queued"), S("C: QUIT"), S("S: 221 bye")});
    SmtpSession session;
    pointAt(session, server);
    LineSource message;
    const auto result = mail::runBlocking(&session, &SmtpSession::finished, [&] {
        return session.send(mail::Envelope{S("a@x"), {S("b@x")}}, &message);
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(result->lastReply, S("250 queued"));
    EXPECT_FALSE(session.isBusy());
}

TEST(BlockingCall, OperationThatDoesNotStartGivesNothing)
{
    SmtpSession session;
    LineSource message;
    const auto result = mail::runBlocking(&session, &SmtpSession::finished, [&] {
        return session.send(mail::Envelope{S("a@x"), {}}, &message);
    });
    EXPECT_FALSE(result);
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
            LineSource message;
            QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); });
            const auto result = mail::runBlocking(&session, &SmtpSession::finished, [&] {
                return session.send(mail::Envelope{S("a@x"), {S("b@x")}}, &message);
            });
            // Still busy: the wait ended before the request did, not by its time limit.
            std::exit(!result && session.isBusy() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
