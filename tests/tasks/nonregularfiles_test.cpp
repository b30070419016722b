// A FIFO, a folder, /dev/zero, a socket or a dangling link where the task book, the task
// mailer or the runner expects a file: each door refuses it at once with a sentence that
// names the file and what it is, and nothing ever opens the FIFO.

#include "tasks/taskrunner.h"

#include "support/fakeclock.h"
#include "support/fakepoweroff.h"
#include "support/fakeschedulerhost.h"
#include "support/fakesmtpserver.h"
#include "support/specialfiles.h"

#include "platform/secretprotector.h"
#include "tasks/taskbook.h"
#include "tasks/taskmailer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace account;
using namespace tasks;

namespace {

#ifndef _WIN32

class NonRegularFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_specialsDir.isValid());
        m_specials = makeSpecialFiles(m_specialsDir.path());
        ASSERT_FALSE(m_specials.isEmpty());
    }

    QString fifo() const { return m_specials.first().path; }
    static QString refusal(const QString &path, const SpecialFile &special)
    {
        return QStringLiteral("%1：不是普通文件，而是%2").arg(path, special.kindText);
    }

    // Sends `mail` with `settings` and returns what finished() said.
    static std::optional<TaskMailResult> send(const MailSettings &settings, const TaskMail &mail)
    {
        TaskMailer mailer(&standingClock());
        std::optional<TaskMailResult> result;
        QObject::connect(&mailer, &TaskMailer::finished, &mailer,
                         [&](const TaskMailResult &r) { result = r; });
        if (!mailer.send(settings, mail))
            return std::nullopt;
        waitUntil([&] { return result.has_value(); }, 20000);
        return result;
    }

    static MailSettings settings()
    {
        MailSettings s;
        s.senderAddress = QStringLiteral("me@example.org");
        s.server = QStringLiteral("127.0.0.1");
        s.port = 9; // never reached: the refusal comes before any connection
        return s;
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_specialsDir;
    QList<SpecialFile> m_specials;
};

// The CA file named in the settings file and the attachment of a task's mail.
TEST_F(NonRegularFiles, TheMailerRefusesThemBeforeItConnects)
{
    FifoWatch watch(fifo());
    for (const SpecialFile &special : std::as_const(m_specials)) {
        SCOPED_TRACE(special.label);
        MailSettings withCa = settings();
        withCa.caFile = special.path;
        const TaskMail mail{QStringLiteral("you@example.org"), {}, QStringLiteral("s"), {}, {}};
        const std::optional<TaskMailResult> caResult = send(withCa, mail);
        ASSERT_TRUE(caResult);
        EXPECT_FALSE(caResult->sent);
        EXPECT_EQ(caResult->failure.kind, mail::FailureKind::Local);
        EXPECT_EQ(caResult->errorText, QStringLiteral("无法读取证书颁发机构文件 ") +
                                           refusal(special.path, special) + u'。');

        TaskMail withAttachment = mail;
        withAttachment.attachmentPath = special.path;
        const std::optional<TaskMailResult> attached = send(settings(), withAttachment);
        ASSERT_TRUE(attached);
        EXPECT_FALSE(attached->sent);
        EXPECT_FALSE(attached->isTransient());
        EXPECT_EQ(attached->failure.local, mail::LocalProblem::AttachmentUnusable);
        EXPECT_EQ(attached->userText(), QStringLiteral("无法读取附件文件 ") +
                                            refusal(special.path, special) +
                                            QStringLiteral("。请检查附件路径。"));
    }
    EXPECT_FALSE(watch.wasOpened());
}

// A task's detail file: the book says why it cannot be read, a mail fails with that
// reason, and a reminder still shows its box, with the reason in place of its text.
TEST_F(NonRegularFiles, ADetailFileIsRefusedAndTheRunSaysWhy)
{
    auto protector = platform::createPlatformSecretProtector(m_specialsDir.path());
    TaskBook book(m_dir.path(), protector.get(), &standingClock());
    book.load();
    FakeSchedulerHost host;
    FakePowerOff power;
    FakeClock clock(QDateTime(QDate(2030, 1, 2), QTime(10, 35)));
    TaskRunner runner(&book, &host, &power, &clock);
    const QString detailPath = taskDetailPath(m_dir.path(), 5);

    FifoWatch watch(fifo());
    // Each run its own minute: the journal admits a task's minute once.
    QDateTime due = clock.now();
    for (const SpecialFile &special : std::as_const(m_specials)) {
        SCOPED_TRACE(special.label);
        QFile::remove(detailPath);
        ASSERT_TRUE(QFile::link(special.path, detailPath));
        // A link to the thing itself: its kind is what the link leads to.
        QString error;
        EXPECT_EQ(book.loadDetail(5, &error), TaskDetail{});
        EXPECT_EQ(error, QStringLiteral("无法读取文件 ") + refusal(detailPath, special) + u'。');

        for (const QString &action : {kActionReminder, kActionMail}) {
            SCOPED_TRACE(action.toStdString());
            host.events.clear();
            const QString line =
                QStringLiteral("2030-01-02|星期**|10:35|一次|%1|OFF|5|看看").arg(action);
            bool finished = false;
            const auto connection =
                QObject::connect(&runner, &TaskRunner::finished, &runner, [&] { finished = true; });
            due = due.addSecs(60);
            ASSERT_TRUE(runner.run(RunRequest{5, line, due, 1}));
            ASSERT_TRUE(waitUntil([&] { return finished; }, 20000));
            QObject::disconnect(connection);
            if (action == kActionReminder) {
                EXPECT_EQ(
                    host.eventsStartingWith(QStringLiteral("content ")),
                    QStringList{QStringLiteral("提醒:看看|") + error + QStringLiteral("\r\n")});
            } else {
                EXPECT_EQ(host.eventsStartingWith(QStringLiteral("content ")),
                          QStringList{QStringLiteral("邮件:看看||failed ") + error +
                                      QStringLiteral("|resend")});
            }
        }
    }
    EXPECT_FALSE(watch.wasOpened());
}

#endif

} // namespace
