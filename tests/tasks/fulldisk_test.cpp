// Every saving operation of the task book on a real, tiny file system filled to the last
// byte, with a little more room at each step: whatever happens, every file on disk holds
// its old content or its new one, never an empty or cut file, and the caller hears of
// every write that did not happen.

#include "tasks/taskbook.h"

#include "support/testfiles.h"

#include "account/settingsfile.h"
#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "support/fakeclock.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace account;
using namespace tasks;

namespace {

#ifdef __linux__

constexpr qint64 kPage = 4096;

QString onceLine(int number, const QString &subject)
{
    return QStringLiteral("2030-01-02|星期**|10:35|一次|提醒|OFF|%1|%2").arg(number).arg(subject);
}

// The files of a data folder by name, and their bytes.
using Files = QMap<QString, QByteArray>;

Files filesIn(const QString &folder)
{
    Files files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.insert(name, TestFiles::read(dir.filePath(name)));
    return files;
}

// A data folder with two waiting tasks, one that has run, their detail files and the
// settings, as an ordinary user's would look.
void writeStartingFiles(const QString &folder)
{
    const auto put = [&](const QString &name, const QStringList &lines) {
        TestFiles::write(QDir(folder).filePath(name), platform::TextCodec::joinLines(lines));
    };
    put(kPendingFileName,
        {onceLine(1, QStringLiteral("开会")), onceLine(2, QStringLiteral("交报告"))});
    put(kCompletedFileName, {onceLine(3, QStringLiteral("体检"))});
    for (int number = 1; number <= 3; ++number) {
        put(QStringLiteral("Task%1.ini").arg(number),
            {QStringLiteral("to%1@example.org").arg(number),
             {},
             {},
             QStringLiteral("第%1个任务的正文").arg(number)});
    }
    put(kSettingsFileName,
        {QStringLiteral("[smtpconfig]"), QStringLiteral("smtphost=smtp.example.org"),
         QStringLiteral("taskco=4")});
}

// The journal's lines without the moment each was written, which differs from run to run.
QByteArrayList journalEvents(const QByteArray &bytes)
{
    QByteArrayList events;
    for (const QByteArray &line : bytes.split('\n')) {
        if (!line.isEmpty())
            events << line.mid(line.indexOf('|'));
    }
    return events;
}

struct Operation
{
    const char *label;
    // Runs the operation; false with `error` when it says something was not saved.
    std::function<bool(TaskBook &, QString *error)> run;
};

const Operation kOperations[] = {
    {"add",
     [](TaskBook &book, QString *error) {
         const TaskDetail detail{
             QStringLiteral("new@example.org"), {}, {}, {QStringLiteral("新任务")}};
         return book.addTask(*ParseTaskLine(onceLine(0, QStringLiteral("新任务"))), detail, nullptr,
                             error) == TaskBook::WriteResult::Saved;
     }},
    {"edit",
     [](TaskBook &book, QString *error) {
         const TaskDetail detail{
             QStringLiteral("changed@example.org"), {}, {}, {QStringLiteral("改过")}};
         return book.replaceTask(*ParseTaskLine(onceLine(2, QStringLiteral("改过的报告"))), detail,
                                 error) == TaskBook::WriteResult::Saved;
     }},
    {"delete",
     [](TaskBook &book, QString *error) {
         return book.removePendingRow(book.pending()->row(0).key, error);
     }},
    {"clear",
     [](TaskBook &book, QString *error) {
         return book.clearCompleted(error);
     }},
    {"run",
     [](TaskBook &book, QString *error) {
         const QString line = onceLine(1, QStringLiteral("开会"));
         const QString id = book.beginRun(1, QDateTime(QDate(2030, 1, 2), QTime(10, 35)), line, 1,
                                          RunReason::Due, error);
         return !id.isEmpty() && book.noteShown(id, error) && book.recordRunOutcome(id, error);
     }},
    {"settings",
     [](TaskBook &book, QString *error) {
         MailSettings settings = book.mailSettings();
         settings.server = QStringLiteral("mail.example.com");
         settings.senderAddress = QStringLiteral("me@example.com");
         return book.setMailSettings(settings, error);
     }},
};

class FullDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_keys.isValid());
        m_protector = platform::createPlatformSecretProtector(m_keys.path());
        // A tmpfs may be mounted only by root, and only in a mount namespace of the test's
        // own, so that nothing outside ever sees it.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "a private mount namespace for a small tmpfs is not permitted here ("
                         << std::strerror(errno)
                         << "); the file-size-limit tests of DurableFile cover each byte instead";
        }
        m_mountPoint = m_mountDir.filePath(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(m_mountPoint));
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(m_mountPoint).constData(), "tmpfs", 0,
                          "size=256k,mode=0700"),
                  0)
            << std::strerror(errno);
        m_mounted = true;
    }

    void TearDown() override
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }

    void emptyFolder(const QString &folder) const
    {
        QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            ASSERT_TRUE(dir.remove(name)) << name.toStdString();
    }

    // Fills the file system to its last byte, then frees `pages` pages.
    void fill(qint64 pages) const
    {
        const QByteArray name = QFile::encodeName(m_mountPoint + QStringLiteral("/filler"));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray chunk(int(kPage), 'f');
        qint64 size = 0;
        for (qint64 step : {kPage, qint64(1)}) {
            for (;;) {
                const ssize_t n = ::write(fd, chunk.constData(), size_t(step));
                if (n <= 0)
                    break;
                size += n;
            }
        }
        ASSERT_EQ(errno, ENOSPC);
        if (pages > 0) {
            ASSERT_EQ(::ftruncate(fd, std::max<qint64>(0, size - pages * kPage)), 0);
        }
        ::close(fd);
    }

    // The files after the operation on a disk with room: what a save that succeeds leaves.
    Files reference(const Operation &operation)
    {
        QTemporaryDir dir;
        writeStartingFiles(dir.path());
        TaskBook book(dir.path(), m_protector.get(), &standingClock());
        book.load();
        QString error;
        EXPECT_TRUE(operation.run(book, &error)) << error.toStdString();
        return filesIn(dir.path());
    }

    QTemporaryDir m_keys;
    std::unique_ptr<platform::SecretProtector> m_protector;
    QTemporaryDir m_mountDir;
    QString m_mountPoint;
    bool m_mounted = false;
};

TEST_F(FullDisk, EveryFileIsItsOldOrItsNewContentAndTheUserIsTold)
{
    for (const Operation &operation : kOperations) {
        SCOPED_TRACE(operation.label);
        const Files after = reference(operation);
        QTemporaryDir startDir;
        writeStartingFiles(startDir.path());
        const Files before = filesIn(startDir.path());

        bool succeededOnce = false;
        for (qint64 pages = 0; pages <= 8; ++pages) {
            SCOPED_TRACE(pages);
            emptyFolder(m_mountPoint);
            writeStartingFiles(m_mountPoint);
            TaskBook book(m_mountPoint, m_protector.get(), &standingClock());
            book.load();
            fill(pages);
            QString error;
            const bool saved = operation.run(book, &error);
            ASSERT_TRUE(QFile::remove(m_mountPoint + QStringLiteral("/filler")));
            const Files found = filesIn(m_mountPoint);

            for (const QString &name : before.keys() + after.keys() + found.keys()) {
                SCOPED_TRACE(name.toStdString());
                const std::optional<QByteArray> old =
                    before.contains(name) ? std::optional(before.value(name)) : std::nullopt;
                const std::optional<QByteArray> fresh =
                    after.contains(name) ? std::optional(after.value(name)) : std::nullopt;
                const std::optional<QByteArray> now =
                    found.contains(name) ? std::optional(found.value(name)) : std::nullopt;
                if (name == kJournalFileName) {
                    // Appended whole events only, each one of those a save with room wrote.
                    ASSERT_TRUE(!now || now->endsWith("\r\n")) << now->toStdString();
                    const QByteArrayList events = journalEvents(now.value_or(QByteArray()));
                    const QByteArrayList wanted = journalEvents(fresh.value_or(QByteArray()));
                    EXPECT_EQ(events, wanted.mid(0, events.size()));
                    if (saved) {
                        EXPECT_EQ(events, wanted);
                    }
                    continue;
                }
                EXPECT_TRUE(now == old || now == fresh)
                    << "on disk: " << (now ? now->toStdString() : "(none)");
                if (saved) {
                    EXPECT_TRUE(now == fresh);
                }
            }
            if (!saved) {
                EXPECT_FALSE(error.isEmpty());
            }
            succeededOnce |= saved;
        }
        // The room at the last step is enough: the sweep went from nothing to success.
        EXPECT_TRUE(succeededOnce);
    }
}

#endif

} // namespace
