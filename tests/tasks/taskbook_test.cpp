/*
 * Runs TaskBook against real files in temporary folders and compares both the state in memory and
 * the exact bytes on disk. A typical test writes list, settings or detail files, starts a book on
 * them, changes something through the book, then reads the files again or starts a second book on
 * the same folder. The Book fixture supplies the folder, the secret protector and the clock for
 * this, so two books started in one test share nothing but the disk and the protector. Failure
 * tests put a folder where a file belongs, or lower a system limit, and check the returned result,
 * the error text and what is left on disk. Tests that need a folder of their own build the book
 * directly instead of going through the fixture.
 */
#include "tasks/taskbook.h"

#include "support/recordedrun.h"
#include "support/testfiles.h"

#include "account/settingsfile.h"
#include "platform/filelimits.h"
#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "support/fakeclock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace platform;
using namespace account;
using namespace tasks;

namespace {

// 2010-07-04|星期**|10:35|一次|提醒|OFF|<n>|开会 in GB18030.
QByteArray onceLine(int number)
{
    // Spelled as raw bytes so that the expected file content does not come from the codec under
    // test. The same line as text is onceText(), and the two have to be changed together: tests
    // put onceLine(7) on disk and expect onceText(7) in the list.
    return "2010-07-04|\xd0\xc7\xc6\xda**|10:35|\xd2\xbb\xb4\xce|\xcc\xe1\xd0\xd1|OFF|" +
           QByteArray::number(number) + "|\xbf\xaa\xbb\xe1";
}
QString onceText(int number)
{
    // Besides being compared with loaded rows, this text is parsed to make a new task. Then the
    // number in it does not matter, because addTask() assigns its own, which is why many tests
    // pass 0 here and expect some other number.
    return QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|OFF|%1|开会").arg(number);
}
// When those tasks are due.
const QDateTime kOnceDue(QDate(2010, 7, 4), QTime(10, 35));
// The subject holds a bar itself. Seven bars separate the eight fields, so whatever follows the
// seventh belongs to the subject, further bars included. The number 12 is the one the task gets in
// the test that stores taskco=12.
const QByteArray kWeeklyLine = "****-**-**|\xd0\xc7\xc6\xda\xd2\xbb|08:30|\xc3\xbf\xd6\xdc|"
                               "\xd3\xca\xbc\xfe|ON|12|weekly | report";

// The order of the keys is part of the expectation, since tests compare the whole file. The
// sign-in keys are absent: a book with default settings does not write them. A test that expects
// another counter replaces the text "taskco=0", so that text must occur just once here.
const QByteArray kDefaultSettings = "[smtpconfig]\r\n"
                                    "frommail=\r\n"
                                    "fromname=\r\n"
                                    "smtphost=\r\n"
                                    "username=\r\n"
                                    "password=\r\n"
                                    "ifauth=0\r\n"
                                    "winrun=1\r\n"
                                    "taskco=0\r\n"
                                    "smtpport=25\r\n"
                                    "smtpsecurity=0\r\n"
                                    "missedruns=0\r\n";

// The keys live in a folder apart from the book's, so a listing of m_dir shows book files only,
// and a test can exchange the protector without touching the task files. Googletest builds a new
// fixture object for each test, so no test sees another's files.
class Book : public ::testing::Test
{
protected:
    // A fatal failure in here makes googletest skip the test body, so no test runs with an invalid
    // folder or without a protector.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_keys.isValid());
        m_protector = createPlatformSecretProtector(m_keys.path());
    }

    // Plain joining, with no check that the name exists. A name with a slash works too:
    // "afile/keys" is used to point at a folder below a plain file.
    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }
    void put(const QString &name, const QByteArray &bytes) const
    {
        TestFiles::write(path(name), bytes);
    }
    QByteArray get(const QString &name) const { return TestFiles::read(path(name)); }

    // A book over the test folder, loaded as a start of the program would.
    std::unique_ptr<TaskBook> started(TaskBook::LoadReport *report = nullptr)
    {
        // The book receives a bare pointer while the fixture owns the protector. Assigning a new
        // one to m_protector destroys the old, so a book started earlier must not be asked to open
        // or seal anything after that.
        auto store = std::make_unique<TaskBook>(m_dir.path(), m_protector.get(), &standingClock());
        // The book is handed back even if the report lists problems; a test that cares passes a
        // report and checks it. Calling this twice in one test gives two independent books, the
        // second of which sees only what the first has saved.
        const TaskBook::LoadReport r = store->load();
        if (report)
            *report = r;
        return store;
    }

    // Makes the book write its pending list and settings again without changing what they
    // hold: a task goes in and out.
    static void rewritePending(TaskBook &book)
    {
        // The counter does move: the passing task takes a number that is not given back. On an
        // empty book it takes 0 and the settings file ends with taskco=1. Tests that compare the
        // settings after this call have to allow for that step.
        int number = -1;
        QString error;
        ASSERT_EQ(book.addTask(TaskEntry{QStringLiteral("****-**-**"), QStringLiteral("星期**"),
                                         QStringLiteral("09:05"), kFrequencyDaily, kActionReminder,
                                         kPowerOn, -1, QStringLiteral("tmp")},
                               {}, &number, &error),
                  TaskBook::WriteResult::Saved)
            << error.toStdString();
        // A new task is appended, so the last row is the one just added and the rows before it
        // stay where they were. The assertions here return from this helper only; the calling test
        // carries on with its own checks.
        ASSERT_TRUE(
            book.removePendingRow(book.pending()->row(book.pending()->count() - 1).key, &error))
            << error.toStdString();
    }

    // Rows are deleted by key, not by position. A key taken now still names the same row after
    // others have gone, so a test can collect several keys first and delete in whatever order it
    // likes.
    static quint64 keyOf(const TaskList *list, int row) { return list->row(row).key; }

    // Lists the wording of each row's status in row order, unreadable rows included, so one
    // comparison checks the number of rows, their order and their state.
    static QStringList statuses(const TaskList &list)
    {
        QStringList out;
        for (int row = 0; row < list.count(); ++row)
            out << taskStatusText(list.status(row));
        return out;
    }

    // Members are destroyed in reverse order of declaration: the protector goes first and the two
    // folders are removed after it. Declaring the protector above m_keys would delete its key
    // folder while it still exists.
    QTemporaryDir m_dir;
    QTemporaryDir m_keys;
    std::unique_ptr<SecretProtector> m_protector;
};

// Missing files are a normal first start, not an error: the report stays empty and the lists have
// no rows. Autostart is on by default while login is off, which is why the two flags are checked
// separately from the comparison with a default MailSettings.
TEST_F(Book, NoFilesGivesDefaultsAndTheFirstChangeWritesThem)
{
    TaskBook::LoadReport report;
    auto store = started(&report);
    EXPECT_TRUE(report.unreadableFiles.isEmpty());
    EXPECT_TRUE(report.unreadableLines.isEmpty());
    EXPECT_FALSE(report.passwordLost);
    EXPECT_EQ(store->pending()->count(), 0);
    EXPECT_EQ(store->completed()->count(), 0);
    EXPECT_EQ(store->mailSettings(), MailSettings{});
    EXPECT_FALSE(store->mailSettings().needsLogin);
    EXPECT_TRUE(store->mailSettings().startWithSession);
    EXPECT_EQ(store->taskCounter(), 0);
    // Loading writes nothing.
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());

    QString error;
    // Nothing differs from the loaded defaults, yet the call writes the file. Each operation
    // writes only what it concerns: the settings appear here, and the completed list appears only
    // with clearCompleted() below.
    ASSERT_TRUE(store->setMailSettings(store->mailSettings(), &error)) << error.toStdString();
    EXPECT_EQ(get(kSettingsFileName), kDefaultSettings);
    ASSERT_TRUE(store->clearCompleted(&error)) << error.toStdString();
    EXPECT_EQ(get(kCompletedFileName), QByteArray());
}

// Follows the counter through two additions: it starts at 12, the weekly task takes 12, the
// one-time task takes 13, and taskco=14 is stored. Running the one-time task moves its line to the
// completed list, so the weekly line is all that remains in the pending file.
TEST_F(Book, EveryFileIsWrittenByteForByte)
{
    put(kSettingsFileName, "[smtpconfig]\r\ntaskco=12\r\n");
    auto store = started();
    QString error;
    int number = -1;
    ASSERT_EQ(store->addTask(TaskEntry{QStringLiteral("****-**-**"), QStringLiteral("星期一"),
                                       QStringLiteral("08:30"), kFrequencyWeekly, kActionMail,
                                       kPowerOn, -1, QStringLiteral("weekly | report")},
                             {}, &number, &error),
              TaskBook::WriteResult::Saved)
        << error.toStdString();
    EXPECT_EQ(number, 12);
    ASSERT_EQ(store->addTask(*ParseTaskLine(onceText(0)), {}, &number, &error),
              TaskBook::WriteResult::Saved);
    EXPECT_EQ(number, 13);
    // The line passed in must equal the pending row exactly, number 13 included, because a run is
    // matched to its row by the line that ran.
    ASSERT_TRUE(TestRuns::record(*store, onceText(13), kOnceDue, &error)) << error.toStdString();
    MailSettings mail = store->mailSettings();
    mail.senderAddress = QStringLiteral("me@example.cn");
    mail.senderName = QStringLiteral("张三");
    mail.server = QStringLiteral("smtp.example.cn");
    mail.userName = QStringLiteral("me");
    mail.needsLogin = true;
    mail.startWithSession = false;
    mail.port = 465;
    mail.security = mail::SmtpSession::Security::Tls;
    ASSERT_TRUE(store->setMailSettings(mail, &error)) << error.toStdString();

    EXPECT_EQ(get(kPendingFileName), kWeeklyLine + "\r\n");
    EXPECT_EQ(get(kCompletedFileName), onceLine(13) + "\r\n");
    // The sender's name is stored in GB18030 like the lists. Tls is stored as 2 and the flags as 1
    // and 0. The password was never set, and its key is still written with an empty value.
    EXPECT_EQ(get(kSettingsFileName), QByteArray("[smtpconfig]\r\n"
                                                 "frommail=me@example.cn\r\n"
                                                 "fromname=\xd5\xc5\xc8\xfd\r\n"
                                                 "smtphost=smtp.example.cn\r\n"
                                                 "username=me\r\n"
                                                 "password=\r\n"
                                                 "ifauth=1\r\n"
                                                 "winrun=0\r\n"
                                                 "taskco=14\r\n"
                                                 "smtpport=465\r\n"
                                                 "smtpsecurity=2\r\n"
                                                 "missedruns=0\r\n"));
}

// Statuses live in memory only. After judging 8 July the two tasks dated 4 July do not apply that
// day while the daily one waits. A second book, for which no day has been judged, shows all three
// as waiting, and a completed row read from disk is simply done. The subject of 10,000 characters
// checks that a long line is neither cut nor wrapped.
TEST_F(Book, ReloadGivesTheSameRowsWithFreshStatuses)
{
    const QString longSubject = QStringLiteral("长") + QString(9999, u'x');
    const QStringList pending = {
        onceText(3), QStringLiteral("****-**-**|星期**|07:00|每天|提醒|ON|4|") + longSubject,
        onceText(5)};
    put(kPendingFileName, TextCodec::encode(pending.join(QStringLiteral("\r\n"))) + "\r\n");
    put(kCompletedFileName, onceLine(5) + "\r\n");
    auto store = started();
    store->judgeDay(QDate(2010, 7, 8));
    EXPECT_EQ(statuses(*store->pending()),
              (QStringList{QStringLiteral("本日无效"), QStringLiteral("等待执行"),
                           QStringLiteral("本日无效")}));
    // Without this the second book would read the bytes the test itself put there. The rewrite
    // makes the pending file the book's own output before it is loaded again.
    rewritePending(*store);

    auto reloaded = started();
    EXPECT_EQ(reloaded->pending()->lines(), pending);
    EXPECT_EQ(reloaded->pending()->entry(1)->subject, longSubject);
    EXPECT_EQ(statuses(*reloaded->pending()), QStringList(3, QStringLiteral("等待执行")));
    EXPECT_EQ(statuses(*reloaded->completed()), QStringList{QStringLiteral("已经完成")});
}

// CR LF, LF alone and CR alone all end a line, and a last line without an end still counts.
// Whatever came in, a save writes CR LF after every line, the last one included.
TEST_F(Book, ListFilesWithAnyLineEndLoadTheSameRows)
{
    const QByteArray files[] = {
        onceLine(1) + "\r\n" + onceLine(2) + "\r\n",
        onceLine(1) + "\n" + onceLine(2) + "\n",
        onceLine(1) + "\r" + onceLine(2) + "\r",
        onceLine(1) + "\r\n" + onceLine(2),
    };
    for (const QByteArray &bytes : files) {
        // Traced in hex because the rounds differ only in characters that would not show in a
        // failure message.
        SCOPED_TRACE(bytes.toHex(' ').toStdString());
        // Only the pending file is replaced in each round. The settings saved in the round before
        // stay, so the counter climbs: the first round finds numbers 1 and 2, gives the passing
        // task 3 and stores 4. The pending bytes compared below do not depend on it.
        put(kPendingFileName, bytes);
        auto store = started();
        EXPECT_EQ(store->pending()->lines(), (QStringList{onceText(1), onceText(2)}));
        rewritePending(*store);
        EXPECT_EQ(get(kPendingFileName), onceLine(1) + "\r\n" + onceLine(2) + "\r\n");
    }
}

// A file of zero bytes is treated like a missing one: no unreadable file or line is reported, and
// the defaults apply. The last comparison shows the settings written in full, with the counter at
// 1 for the task that went in and out.
TEST_F(Book, EmptyFilesAreEmptyListsAndDefaults)
{
    put(kPendingFileName, "");
    put(kCompletedFileName, "");
    put(kSettingsFileName, "");
    TaskBook::LoadReport report;
    auto store = started(&report);
    EXPECT_TRUE(report.unreadableFiles.isEmpty());
    EXPECT_TRUE(report.unreadableLines.isEmpty());
    EXPECT_EQ(store->pending()->count(), 0);
    EXPECT_EQ(store->mailSettings(), MailSettings{});
    EXPECT_EQ(store->taskCounter(), 0);
    rewritePending(*store);
    EXPECT_EQ(get(kPendingFileName), QByteArray());
    EXPECT_EQ(get(kSettingsFileName), QByteArray(kDefaultSettings).replace("taskco=0", "taskco=1"));
}

TEST_F(Book, FlagsReadMissingJunkAndNumbers)
{
    // A value that reads as a number is true unless it is zero, so 2, -1 and even 99999999999,
    // which does not fit a 32-bit int, all switch a flag on. Blanks around the number and a plus
    // sign are accepted. Text that is not entirely a number, such as 1x, gives false for both
    // flags. Only a missing key falls back to the default, which is true for winrun.
    const struct
    {
        const char *ifauth; // nullptr: key missing
        const char *winrun;
        bool expectIfauth;
        bool expectWinrun;
    } cases[] = {
        {nullptr, nullptr, false, true},
        {"0", "0", false, false},
        {"1", "1", true, true},
        {"2", "-1", true, true},
        {" 1 ", "+0", true, false},
        // Autostart acts outside the program: a value that cannot be read leaves it off.
        {"abc", "abc", false, false},
        {"", "", false, false},
        {"1x", "0x", false, false},
        {"99999999999", "00", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ifauth ? c.ifauth : "(none)") + " / " +
                     (c.winrun ? c.winrun : "(none)"));
        // A null entry leaves the key out, while an empty string writes the key with nothing after
        // the equals sign. For winrun the two differ: missing means on, empty means off.
        QByteArray settings = "[smtpconfig]\r\n";
        if (c.ifauth)
            settings += QByteArray("ifauth=") + c.ifauth + "\r\n";
        if (c.winrun)
            settings += QByteArray("winrun=") + c.winrun + "\r\n";
        put(kSettingsFileName, settings);
        auto store = started();
        EXPECT_EQ(store->mailSettings().needsLogin, c.expectIfauth);
        EXPECT_EQ(store->mailSettings().startWithSession, c.expectWinrun);
    }
}

// A save puts the keys the book knows into its section in a fixed order, so taskco moves from the
// top to its usual place with its value 4 unchanged. What the book does not know follows after
// them in its old order: the key sound with its GB18030 bytes, then the note. The window section
// and the blank line below it stay untouched.
TEST_F(Book, SaveKeepsOtherSectionsAndKeys)
{
    put(kSettingsFileName,
        "[window]\r\nleft=10\r\n\r\n[smtpconfig]\r\ntaskco=4\r\nsound=\xc9\xf9\r\n"
        "frommail=a@b\r\n; note\r\n");
    auto store = started();
    EXPECT_EQ(store->mailSettings().senderAddress, QStringLiteral("a@b"));
    ASSERT_TRUE(store->setMailSettings(store->mailSettings(), nullptr));
    EXPECT_EQ(get(kSettingsFileName),
              QByteArray("[window]\r\nleft=10\r\n\r\n[smtpconfig]\r\n"
                         "frommail=a@b\r\nfromname=\r\nsmtphost=\r\n"
                         "username=\r\npassword=\r\nifauth=0\r\nwinrun=1\r\n"
                         "taskco=4\r\nsmtpport=25\r\nsmtpsecurity=0\r\nmissedruns=0\r\n"
                         "sound=\xc9\xf9\r\n; note\r\n"));
}

// A port counts from 1 to 65535 and a security value from 0 to 2; anything else gives port 25 and
// no encryption. The rows sit on both sides of each limit: 65535 is kept and 65536 becomes 25, 2
// is Tls and 3 becomes None. Blanks around the value and a plus sign are accepted, but 587x is not
// read as 587.
TEST_F(Book, PortAndSecurityReadMissingJunkAndOutOfRangeAsDefaults)
{
    const struct
    {
        const char *port; // nullptr: key missing
        const char *security;
        int expectPort;
        mail::SmtpSession::Security expectSecurity;
    } cases[] = {
        {nullptr, nullptr, 25, mail::SmtpSession::Security::None},
        {"587", "1", 587, mail::SmtpSession::Security::StartTls},
        {" 465 ", "+2", 465, mail::SmtpSession::Security::Tls},
        {"1", "0", 1, mail::SmtpSession::Security::None},
        {"65535", "2", 65535, mail::SmtpSession::Security::Tls},
        {"0", "3", 25, mail::SmtpSession::Security::None},
        {"65536", "-1", 25, mail::SmtpSession::Security::None},
        {"-25", "99999999999", 25, mail::SmtpSession::Security::None},
        {"abc", "tls", 25, mail::SmtpSession::Security::None},
        {"", "", 25, mail::SmtpSession::Security::None},
        {"587x", "1x", 25, mail::SmtpSession::Security::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.port ? c.port : "(none)") + " / " +
                     (c.security ? c.security : "(none)"));
        // The server name goes in with every row, to show that an unusable port or security value
        // does not keep the other settings in the section from loading.
        QByteArray settings = "[smtpconfig]\r\nsmtphost=mail.example.cn\r\n";
        if (c.port)
            settings += QByteArray("smtpport=") + c.port + "\r\n";
        if (c.security)
            settings += QByteArray("smtpsecurity=") + c.security + "\r\n";
        put(kSettingsFileName, settings);
        auto store = started();
        EXPECT_EQ(store->mailSettings().server, QStringLiteral("mail.example.cn"));
        EXPECT_EQ(store->mailSettings().port, c.expectPort);
        EXPECT_EQ(store->mailSettings().security, c.expectSecurity);
    }
}

// The rounds share one folder, so each book starts from what the round before saved. The number of
// the security value also varies the port and the missed-run policy, so a value left over from an
// earlier round would not match. The certificate file is set for Tls only, which covers a save
// both without and with it.
TEST_F(Book, PortAndSecuritySurviveASaveAndAReload)
{
    for (const mail::SmtpSession::Security security :
         {mail::SmtpSession::Security::None, mail::SmtpSession::Security::StartTls,
          mail::SmtpSession::Security::Tls}) {
        SCOPED_TRACE(static_cast<int>(security));
        auto store = started();
        MailSettings changed = store->mailSettings();
        changed.port = 2525 + static_cast<int>(security);
        changed.security = security;
        changed.missedRuns = static_cast<MissedRunPolicy>(static_cast<int>(security));
        changed.caFile = security == mail::SmtpSession::Security::Tls
                             ? QStringLiteral("/etc/ca.pem")
                             : QString();
        ASSERT_TRUE(store->setMailSettings(changed, nullptr));
        auto reloaded = started();
        // Compares the whole settings object instead of single members, so a member that is
        // changed above but not stored, or not read back, fails here.
        EXPECT_EQ(reloaded->mailSettings(), store->mailSettings());
    }
}

// Only 0, 1 and 2 name a kind, with blanks around them allowed. A number outside them or a word
// falls back to the password, the same as a missing key does.
TEST_F(Book, SignInKindReadsMissingAndJunkAsPassword)
{
    const struct
    {
        const char *value; // nullptr: key missing, as in every file from before it
        SignInKind expect;
    } cases[] = {{nullptr, SignInKind::Password}, {"0", SignInKind::Password},
                 {"1", SignInKind::OAuth},        {" 2 ", SignInKind::TokenCommand},
                 {"3", SignInKind::Password},     {"oauth", SignInKind::Password}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        QByteArray settings = "[smtpconfig]\r\nifauth=1\r\n";
        if (c.value)
            settings += QByteArray("signin=") + c.value + "\r\n";
        put(kSettingsFileName, settings);
        // The temporary book lives until the end of the full expression, so the settings it
        // returns are still valid during the comparison. Other tests use started() in the same way
        // when they need just one value from a new start.
        EXPECT_EQ(started()->mailSettings().signIn, c.expect);
    }
}

// The refresh token and the client secret are kept like the password: sealed on disk,
// plain after a reload.
TEST_F(Book, SignInSettingsSurviveASaveAndAReloadWithTheSecretsSealed)
{
    auto store = started();
    MailSettings changed = store->mailSettings();
    changed.needsLogin = true;
    changed.signIn = SignInKind::OAuth;
    changed.oauth.authorizationUrl = QStringLiteral("https://login.example.test/authorize");
    changed.oauth.tokenUrl = QStringLiteral("https://login.example.test/token");
    changed.oauth.clientId = QStringLiteral("client-1");
    changed.oauth.clientSecret = QStringLiteral("client-secret-XYZ");
    changed.oauth.scope = QStringLiteral("https://mail.example.test/ offline_access");
    changed.oauth.refreshToken = QStringLiteral("refresh-token-ABC");
    changed.tokenCommand = QStringLiteral("oauth2l fetch --scope 'mail send'");
    ASSERT_TRUE(store->setMailSettings(changed, nullptr));

    // The file is searched for the plain text of both secrets, while the client id, which is no
    // secret, is expected to be readable. The comparison after it proves that the sealed values
    // open again to what was set.
    const QByteArray onDisk = get(kSettingsFileName);
    EXPECT_TRUE(onDisk.contains("signin=1\r\n"));
    EXPECT_TRUE(onDisk.contains("oauthclientid=client-1\r\n"));
    EXPECT_FALSE(onDisk.contains("refresh-token-ABC"));
    EXPECT_FALSE(onDisk.contains("client-secret-XYZ"));
    EXPECT_EQ(started()->mailSettings(), changed);

    // A refresh token the sign-in renews is sealed anew; the unchanged secret keeps its
    // stored bytes.
    const auto storedValue = [this](const char *key) {
        // Reads the stored text past the book, because a book hands out the opened secret and
        // could not show whether the sealed form changed. A missing key reads as an empty string.
        SettingsFile file;
        file.load(path(kSettingsFileName));
        return file.value(QStringLiteral("smtpconfig"), QString::fromLatin1(key))
            .value_or(QString());
    };
    const QString secretBefore = storedValue("oauthclientsecret");
    changed.oauth.refreshToken = QStringLiteral("refresh-token-DEF");
    // This book has only what its load read from disk. Leaving the client secret's stored text
    // alone must therefore work across a restart, not just within the book that sealed it.
    auto again = started();
    ASSERT_TRUE(again->setMailSettings(changed, nullptr));
    EXPECT_EQ(storedValue("oauthclientsecret"), secretBefore);
    EXPECT_FALSE(get(kSettingsFileName).contains("refresh-token-DEF"));
    EXPECT_EQ(started()->mailSettings().oauth.refreshToken, QStringLiteral("refresh-token-DEF"));
}

// This is a load that writes: a password found in the clear is replaced by its sealed form before
// load() returns. With no files, by contrast, a load leaves the folder empty. The password mixes
// ASCII and a Chinese character, so it must be decoded from GB18030 before it is sealed.
TEST_F(Book, PlainPasswordIsReadAndSealedAtOnce)
{
    put(kSettingsFileName, "[smtpconfig]\r\npassword=s3cret \xc3\xdc\r\n"); // 密
    TaskBook::LoadReport report;
    auto store = started(&report);
    EXPECT_FALSE(report.passwordLost);
    EXPECT_EQ(store->mailSettings().password, QStringLiteral("s3cret 密"));

    // The load itself replaced the password in the clear.
    const QByteArray saved = get(kSettingsFileName);
    EXPECT_FALSE(saved.contains("s3cret")) << saved.toStdString();
    SettingsFile file;
    // Parses the bytes already read instead of reading the file again, so the check below applies
    // to the same content that is compared after the next save.
    file.parse(saved);
    const QString stored =
        file.value(QStringLiteral("smtpconfig"), QStringLiteral("password")).value_or(QString());
    EXPECT_TRUE(m_protector->isProtected(stored)) << stored.toStdString();

    // Unchanged, the protected value is kept as it is rather than sealed anew.
    auto reloaded = started();
    EXPECT_EQ(reloaded->mailSettings().password, QStringLiteral("s3cret 密"));
    ASSERT_TRUE(reloaded->setMailSettings(reloaded->mailSettings(), nullptr));
    // The whole file has to be identical, so neither the sealed password nor any other key may
    // change when settings are saved as they were loaded.
    EXPECT_EQ(get(kSettingsFileName), saved);

    MailSettings changed = reloaded->mailSettings();
    changed.password = QStringLiteral("changed");
    ASSERT_TRUE(reloaded->setMailSettings(changed, nullptr));
    EXPECT_EQ(started()->mailSettings().password, QStringLiteral("changed"));
}

// An empty password after a failed opening means something other than an empty password the user
// chose. The book must keep the stored value through saves until a different password is set,
// since the key may come back later. Both ways to fail are tried: another key folder, and a
// changed character in the stored value.
TEST_F(Book, PasswordThatCannotBeOpenedIsKeptUntilTheUserEntersANewOne)
{
    auto first = started();
    MailSettings withPassword = first->mailSettings();
    withPassword.password = QStringLiteral("secret");
    ASSERT_TRUE(first->setMailSettings(withPassword, nullptr));
    const QByteArray sealed = get(kSettingsFileName);

    const struct
    {
        const char *what;
        // The functions capture by reference: one replaces the fixture's protector, the other
        // rewrites the settings file. They run inside the loop, after the sealed file has been put
        // back, and not when the table is built.
        std::function<void()> breakIt;
    } cases[] = {
#ifndef _WIN32 // the per-user key file is the Linux facility's
        {"key gone",
         [&] {
             m_protector = createPlatformSecretProtector(m_keys.path() + QStringLiteral("/other"));
         }},
#endif
        {"value damaged",
         [&] {
             QByteArray damaged = sealed;
             // The text searched for is 9 characters long, so an offset of 20 lands on the twelfth
             // character of the value, past its start.
             const qsizetype at = damaged.indexOf("password=") + 20;
             // Picks whichever of the two letters is not there already, so the character changes
             // no matter what it was.
             damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
             put(kSettingsFileName, damaged);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The round before ended by storing a new password. Each case starts again from the file
        // sealed at the top, so that only its own damage is tested.
        put(kSettingsFileName, sealed);
        c.breakIt();
        // Taken after the damage, because the damaged value itself is what a save must leave
        // alone, not the good one it was made from.
        const QByteArray before = get(kSettingsFileName);
        TaskBook::LoadReport report;
        auto store = started(&report);
        EXPECT_TRUE(report.passwordLost);
        EXPECT_EQ(store->mailSettings().password, QString());

        // Saving without a new password must not destroy what is stored.
        ASSERT_TRUE(store->setMailSettings(store->mailSettings(), nullptr));
        EXPECT_EQ(get(kSettingsFileName), before);

        MailSettings changed = store->mailSettings();
        changed.password = QStringLiteral("new one");
        ASSERT_TRUE(store->setMailSettings(changed, nullptr));
        EXPECT_FALSE(get(kSettingsFileName).contains("new one"));
        TaskBook::LoadReport again;
        EXPECT_EQ(started(&again)->mailSettings().password, QStringLiteral("new one"));
        EXPECT_FALSE(again.passwordLost);
        // Goes back to the first key folder for the next case. Otherwise the damaged value would
        // be read with the wrong key as well, and the case would fail to open for two reasons at
        // once.
        m_protector = createPlatformSecretProtector(m_keys.path());
    }
}

#ifndef _WIN32 // needs a key folder that cannot be made
// The key folder would lie below a plain file, so it cannot be created, whatever the user's
// rights. Starting the book still works: the password cannot be sealed, and the file keeps its
// bytes. The addition then gets as far as the settings and stops there.
TEST_F(Book, PasswordThatCannotBeProtectedIsNeverWrittenInClear)
{
    put(QStringLiteral("afile"), "x");
    m_protector = createPlatformSecretProtector(path(QStringLiteral("afile/keys")));
    const QByteArray settings = "[smtpconfig]\r\npassword=clear\r\ntaskco=1\r\n";
    put(kSettingsFileName, settings);
    auto store = started();
    EXPECT_EQ(get(kSettingsFileName), settings);

    QString error;
    // The task takes number 1 from taskco=1. Its line reaches the pending file, but the new
    // counter does not reach the settings, so the result is NotSaved and the book goes on
    // reporting unsaved changes.
    EXPECT_EQ(store->addTask(*ParseTaskLine(onceText(0)), {}, nullptr, &error),
              TaskBook::WriteResult::NotSaved);
    EXPECT_TRUE(error.contains(QStringLiteral("密码"))) << error.toStdString();
    EXPECT_TRUE(error.contains(kSettingsFileName)) << error.toStdString();
    // The file is left as it was; it is not rewritten with the password in clear.
    EXPECT_EQ(get(kSettingsFileName), settings);
    // The list comes before the settings and was saved.
    EXPECT_EQ(get(kPendingFileName), onceLine(1) + "\r\n");
    EXPECT_TRUE(store->hasUnsavedChanges());
}
#endif

// A stored counter that can be read is raised, if need be, to one above the highest number in
// either list: 1 with tasks 7 and 2 gives 8, and 4 with a task 4 gives 5. Detail files count only
// when the stored value is missing or unreadable: a junk value with a file numbered 9 gives 10,
// while a stored 3 with the same file stays 3. Negative values and those beyond int count as
// unreadable.
TEST_F(Book, CounterStaysAboveEveryNumberInUse)
{
    const struct
    {
        const char *what;
        const char *taskco; // nullptr: key missing
        QList<int> pending;
        QList<int> completed;
        QList<int> detailFiles;
        int expected;
    } cases[] = {
        {"nothing at all", nullptr, {}, {}, {}, 0},
        {"stored counter wins", "5", {1, 2}, {2}, {}, 5},
        {"stored counter below a pending number", "1", {7, 2}, {}, {}, 8},
        {"stored counter below a completed number", "3", {1}, {9}, {}, 10},
        {"stored counter equal to a number in use", "4", {4}, {}, {}, 5},
        {"valid counter ignores detail files", "3", {}, {}, {9}, 3},
        {"missing counter, lists only", nullptr, {0, 6}, {3}, {}, 7},
        {"missing counter, stray detail file", nullptr, {1}, {}, {3}, 4},
        {"junk counter", "abc", {2}, {}, {9}, 10},
        {"negative counter", "-4", {}, {}, {}, 0},
        {"counter beyond int", "2147483648", {5}, {}, {}, 6},
        {"counter with blanks", " 6 ", {}, {}, {}, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty folder of its own, because detail files left by an earlier case
        // would raise the counter wherever the stored value is missing or junk.
        QTemporaryDir dir;
        QByteArray settings = "[smtpconfig]\r\n";
        if (c.taskco)
            settings += QByteArray("taskco=") + c.taskco + "\r\n";
        TestFiles::write(dir.filePath(kSettingsFileName), settings);
        QByteArray pending, completed;
        for (int n : c.pending)
            pending += onceLine(n) + "\r\n";
        for (int n : c.completed)
            completed += onceLine(n) + "\r\n";
        // The extra line has no number. It is there to show that an unreadable line neither adds
        // to the counter nor stops the numbers around it from being counted.
        TestFiles::write(dir.filePath(kPendingFileName), pending + "broken|line\r\n");
        TestFiles::write(dir.filePath(kCompletedFileName), completed);
        for (int n : c.detailFiles)
            ASSERT_TRUE(SaveTaskDetail(dir.path(), n, TaskDetail{}));
        // Names that only look like detail files do not count.
        TestFiles::write(dir.filePath(QStringLiteral("Task99x.ini")), "");
        // Had the name Task99x.ini counted as number 99, the cases with no stored counter would
        // give 100 instead of the small values expected.
        TestFiles::write(dir.filePath(QStringLiteral("Task-50.ini")), "");

        TaskBook store(dir.path(), m_protector.get(), &standingClock());
        store.load();
        EXPECT_EQ(store.taskCounter(), c.expected);
    }
}

TEST_F(Book, UnreadableLinesKeepTheirPlaceAndBytesAndAreReportedOnce)
{
    // Six lines, three of them unreadable: one with too few fields, one whose number is a one
    // followed by the letter O, and a blank one. Their rows keep their positions between the good
    // ones, so the readable tasks are rows 0, 2 and 5.
    const QByteArray pending = onceLine(1) +
                               "\r\n"
                               "too|few|bars\r\n" +
                               onceLine(2) +
                               "\r\n"
                               "2010-07-04|x|10:35|y|z|ON|1O|letter O\r\n"
                               "\r\n" +
                               onceLine(3) + "\r\n";
    // Bytes that are not GB18030 at all, in an unreadable line and in a task's subject,
    // come back as they were too.
    const QByteArray completed =
        "only text \xd6\xdc\r\n" + onceLine(1) + "\x80\xff\x81\r\n" + "\x80\xff|x\r\n";
    put(kPendingFileName, pending);
    put(kCompletedFileName, completed);
    put(kSettingsFileName, "[smtpconfig]\r\ntaskco=4\r\n");

    TaskBook::LoadReport report;
    auto store = started(&report);
    // Each file appears once with the number of its unreadable lines, the blank line included. In
    // the completed list only the first and last lines count; the middle one is a valid task whose
    // subject merely ends in bytes that do not decode.
    EXPECT_EQ(report.unreadableLines,
              (QList<QPair<QString, int>>{{kPendingFileName, 3}, {kCompletedFileName, 2}}));
    EXPECT_EQ(statuses(*store->pending()),
              (QStringList{QStringLiteral("等待执行"), QStringLiteral("无法识别"),
                           QStringLiteral("等待执行"), QStringLiteral("无法识别"),
                           QStringLiteral("无法识别"), QStringLiteral("等待执行")}));

    // Edits around them do not move them relative to their neighbours.
    QString error;
    ASSERT_TRUE(store->removePendingRow(keyOf(store->pending(), 0), &error));
    ASSERT_EQ(store->addTask(*ParseTaskLine(onceText(0)), {}, nullptr, &error),
              TaskBook::WriteResult::Saved);
    // Expects the old bytes from the second line on, followed by the new task's line. The new task
    // takes number 4 from the stored counter, and the three unreadable lines are written back in
    // place.
    EXPECT_EQ(get(kPendingFileName), pending.mid(pending.indexOf('\n') + 1) + onceLine(4) + "\r\n");
    // A run joins the completed list and its row is deleted again: the rest is written
    // back as it was.
    ASSERT_TRUE(TestRuns::record(*store, onceText(4), kOnceDue, &error));
    // The completed list had three rows, so the run just recorded is row 3. Removing it must bring
    // back the starting bytes, undecodable ones included.
    ASSERT_TRUE(store->removeCompletedRow(keyOf(store->completed(), 3), &error));
    EXPECT_EQ(get(kCompletedFileName), completed);

    TaskBook::LoadReport again;
    auto reloaded = started(&again);
    // The run took task 4 out of the pending list again, and the three unreadable lines are still
    // there to be reported. value(0) gives an empty pair if the report has no entry, so that would
    // show as a failed comparison, not a crash.
    EXPECT_EQ(again.unreadableLines.value(0), (QPair<QString, int>{kPendingFileName, 3}));
}

// Once a start has failed to read a file, that book refuses to write it for as long as it runs,
// because a save would replace content it never saw. The three changes are chosen so that each
// reaches the file in question.
TEST_F(Book, AFileThatCannotBeReadIsNeverOverwritten)
{
    const struct
    {
        QString unreadable;
        // What touches the file: a new task writes the pending list and the settings, a
        // run both lists.
        std::function<bool(TaskBook &, QString *)> change;
    } cases[] = {
        {kPendingFileName,
         [](TaskBook &book, QString *error) {
             return book.addTask(*ParseTaskLine(onceText(0)), {}, nullptr, error) ==
                    TaskBook::WriteResult::Saved;
         }},
        {kCompletedFileName,
         [](TaskBook &book, QString *error) {
             return TestRuns::record(book, onceText(1), kOnceDue, error);
         }},
        {kSettingsFileName,
         [](TaskBook &book, QString *error) {
             return book.setMailSettings(book.mailSettings(), error);
         }},
    };
    // A folder in the file's place cannot be read, not even by root; a file one byte over
    // the limit is refused without being read. Either way the start and the refused save
    // say which file, where, and why.
    for (const bool tooLarge : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.unreadable.toStdString() + (tooLarge ? " too large" : " a folder"));
            // Each combination has its own folder, since the obstacle left by one would also be in
            // the way of the next.
            QTemporaryDir dir;
            const QString file = dir.filePath(c.unreadable);
            if (tooLarge) {
                // The file object goes out of scope at the end of this block and closes the file,
                // so its content and size are final before the book loads.
                QFile big(file);
                ASSERT_TRUE(big.open(QIODevice::WriteOnly));
                // A start of 14 known bytes in an otherwise empty file. Together with the size
                // they are enough to tell below whether the file was touched, without reading the
                // whole of it.
                big.write("[smtpconfig]\r\n");
                ASSERT_TRUE(big.resize(platform::FileLimits::kTaskFile + 1));
            } else {
                ASSERT_TRUE(QDir(dir.path()).mkdir(c.unreadable));
            }
            for (const QString &name : {kPendingFileName, kCompletedFileName}) {
                if (name != c.unreadable)
                    TestFiles::write(dir.filePath(name), onceLine(1) + "\r\n");
            }
            // The reason names the full path, and the same text is expected twice: in the load
            // report, and inside the error of the refused save, between a lead-in and the
            // explanation.
            const QString why =
                tooLarge ? QStringLiteral("无法读取文件 %1：文件太大（超过 64 MiB）。").arg(file)
                         : QStringLiteral("无法读取文件 %1：不是普通文件，而是文件夹。").arg(file);
            TaskBook store(dir.path(), m_protector.get(), &standingClock());
            const TaskBook::LoadReport report = store.load();
            EXPECT_EQ(report.unreadableFiles,
                      (QList<QPair<QString, QString>>{{c.unreadable, why}}));
            // The other files still load. With the pending list unreadable it has no rows while
            // the completed list has its one, and with the settings unreadable both lists have
            // theirs.
            EXPECT_EQ(store.pending()->count(), c.unreadable == kPendingFileName ? 0 : 1);
            EXPECT_EQ(store.completed()->count(), c.unreadable == kCompletedFileName ? 0 : 1);

            QString error;
            EXPECT_FALSE(c.change(store, &error));
            EXPECT_EQ(error, QStringLiteral("启动时") + why +
                                 QStringLiteral("为了不丢失其中的内容，本次不会覆盖这个文件。"));
            if (tooLarge) {
                EXPECT_EQ(QFileInfo(file).size(), platform::FileLimits::kTaskFile + 1);
                QFile big(file);
                ASSERT_TRUE(big.open(QIODevice::ReadOnly));
                EXPECT_EQ(big.read(14), QByteArray("[smtpconfig]\r\n"));
            } else {
                EXPECT_TRUE(QFileInfo(file).isDir());
            }
            // The refused change is not dropped: it stays in memory and the book keeps saying that
            // something is unsaved.
            EXPECT_TRUE(store.hasUnsavedChanges());
        }
    }
}

// Files are written in the order pending list, completed list, settings, and a save stops at the
// first one that fails. So the run has already left the pending file while the completed file
// still lacks it; until the next save only the book's memory holds it in the completed list.
TEST_F(Book, FailedSaveStopsAtThatFileAndTheNextSaveWritesIt)
{
    put(kSettingsFileName, "[smtpconfig]\r\ntaskco=8\r\n");
    put(kPendingFileName, onceLine(7) + "\r\n");
    auto store = started();

    // The completed list's name is taken by a folder: the pending list is written, the
    // completed list fails, and the run stays in memory.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(kCompletedFileName));
    QString error;
    EXPECT_FALSE(TestRuns::record(*store, onceText(7), kOnceDue, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("无法写入文件"))) << error.toStdString();
    EXPECT_TRUE(error.contains(kCompletedFileName)) << error.toStdString();
    EXPECT_EQ(get(kPendingFileName), QByteArray());
    EXPECT_EQ(store->completed()->lines(), QStringList{onceText(7)});
    EXPECT_TRUE(store->hasUnsavedChanges());

    // Once the obstacle is gone, what was left unwritten is written.
    ASSERT_TRUE(QDir(path(kCompletedFileName)).removeRecursively());
    ASSERT_TRUE(store->saveUnsaved(&error)) << error.toStdString();
    EXPECT_EQ(get(kCompletedFileName), onceLine(7) + "\r\n");
    EXPECT_FALSE(store->hasUnsavedChanges());
    // The settings file still has just the two lines the test put there. A full write would have
    // added all the other keys, so this also shows that saveUnsaved() did not touch a file with
    // nothing new in it.
    EXPECT_EQ(get(kSettingsFileName), QByteArray("[smtpconfig]\r\ntaskco=8\r\n"));
}

// The book's folder is itself a plain file, so nothing can be created in it. An addition writes
// the detail file before anything else and fails there, with no row added. A run fails one step
// earlier still, at the journal, and leaves no completed row.
TEST_F(Book, FolderThatCannotBeWrittenFailsAtTheFirstFile)
{
    put(QStringLiteral("plainfile"), "x");
    TaskBook store(path(QStringLiteral("plainfile")), m_protector.get(), &standingClock());
    store.load();
    QString error;
    EXPECT_EQ(store.addTask(*ParseTaskLine(onceText(0)), {}, nullptr, &error),
              TaskBook::WriteResult::DetailNotWritten);
    EXPECT_EQ(store.pending()->count(), 0);
    // A run that cannot be put on record does not start.
    EXPECT_FALSE(TestRuns::record(store, onceText(0), kOnceDue, &error));
    EXPECT_TRUE(error.contains(kJournalFileName)) << error.toStdString();
    EXPECT_EQ(store.completed()->count(), 0);
}

#ifndef _WIN32 // file size limits are a POSIX facility
// A save must not damage the old list when it runs out of room halfway. The pending list is the
// first file of the save, so its failure also means that the completed list is never created.
TEST_F(Book, DiskFullDuringASaveLeavesThePreviousFile)
{
    QByteArray big;
    // Each line takes 48 or 49 bytes, about 97,000 in all. The list has to be well above the 4096
    // bytes allowed later, or the write would succeed.
    for (int i = 0; i < 2000; ++i)
        big += onceLine(100 + i) + "\r\n";
    put(kPendingFileName, big);
    auto store = started();

    // A file size limit fails the write the way a full disk does, and binds root too.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises this signal, whose default action ends the process. When it is
    // ignored, the write call returns an error instead, which is what the book has to handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again afterwards without special rights.
    small.rlim_cur = 4096;
    QString error;
    // The run is on record before the limit comes; saving its outcome meets it.
    const QString id = store->beginRun(100, QDateTime(QDate(2010, 7, 4), QTime(10, 35)),
                                       onceText(100), 1, RunReason::Due, &error);
    ASSERT_FALSE(id.isEmpty()) << error.toStdString();
    ASSERT_TRUE(store->noteShown(id, &error));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is stored and checked later, because the limit holds for the whole process. Limit
    // and signal handler are put back before the checks, so that they, and anything googletest
    // writes, run under normal conditions.
    const bool saved = store->recordRunOutcome(id, &error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(error.contains(kPendingFileName)) << error.toStdString();
    EXPECT_EQ(get(kPendingFileName), big);
    EXPECT_FALSE(QFile::exists(path(kCompletedFileName)));
    // No half-written temporary file is left behind either.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files),
              (QStringList{kJournalFileName, kPendingFileName}));
}
#endif

// With no settings the first task gets number 0, and its file is named after that number. The file
// goes with the only row that carries it, and asking for its detail afterwards yields an empty
// one, not an error. Passing null for the error text is allowed in these calls.
TEST_F(Book, DetailFilesLiveInTheBookFolder)
{
    auto store = started();
    const TaskDetail detail{QStringLiteral("to@x"), {}, {}, {QStringLiteral("正文")}};
    int number = -1;
    ASSERT_EQ(store->addTask(*ParseTaskLine(onceText(0)), detail, &number, nullptr),
              TaskBook::WriteResult::Saved);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Task0.ini"))));
    EXPECT_EQ(store->loadDetail(number), detail);
    ASSERT_TRUE(store->removePendingRow(keyOf(store->pending(), 0), nullptr));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Task0.ini"))));
    EXPECT_EQ(store->loadDetail(number), TaskDetail{});
}

// ---- Operations of the editor and the lists ----

TaskEntry reminder(const QString &date, const QString &frequency, const QString &subject)
{
    // The number is -1 because addTask() assigns one. A test that passes the entry to
    // replaceTask() has to set the number first, since that is how the task is found.
    return TaskEntry{date,
                     QStringLiteral("星期**"),
                     QStringLiteral("09:05"),
                     frequency,
                     QStringLiteral("提醒"),
                     QStringLiteral("ON"),
                     -1,
                     subject};
}

// The first task takes 0 and leaves the counter at 1. Deleting it removes its line and its detail
// file but does not lower the counter, so the next task takes 1 although 0 is free again.
TEST_F(Book, AddTakesTheCounterWritesEverythingAndNeverReusesANumber)
{
    auto store = started();
    // The empty second line of the body must survive: in the file it is a blank line between the
    // two others, below the three lines for recipient, copy and attachment.
    const TaskDetail detail{QStringLiteral("to@x.cn"),
                            QStringLiteral("cc@x.cn"),
                            QStringLiteral("/tmp/a b.txt"),
                            {QStringLiteral("第一行"), QString(), QStringLiteral("三")}};
    int number = -1;
    QString error;
    ASSERT_EQ(store->addTask(reminder(QStringLiteral("2010-07-04"), QStringLiteral("一次"),
                                      QStringLiteral("a|b")),
                             detail, &number, &error),
              TaskBook::WriteResult::Saved)
        << error.toStdString();
    EXPECT_EQ(number, 0);
    EXPECT_EQ(store->taskCounter(), 1);
    ASSERT_EQ(store->pending()->count(), 1);
    EXPECT_EQ(store->pending()->status(0), TaskStatus::Waiting);
    // The bar in the subject is written as it is, with no escaping, because the subject is the
    // last field and takes the rest of the line.
    const QString line = QStringLiteral("2010-07-04|星期**|09:05|一次|提醒|ON|0|a|b");
    EXPECT_EQ(store->pending()->line(0), line);
    EXPECT_EQ(get(kPendingFileName), TextCodec::encode(line) + "\r\n");
    EXPECT_EQ(get(QStringLiteral("Task0.ini")),
              TextCodec::encode(QStringLiteral("to@x.cn\r\ncc@x.cn\r\n/tmp/a b.txt\r\n"
                                               "第一行\r\n\r\n三\r\n")));
    EXPECT_TRUE(get(kSettingsFileName).contains("taskco=1\r\n"));

    ASSERT_TRUE(store->removePendingRow(keyOf(store->pending(), 0), &error));
    EXPECT_EQ(get(kPendingFileName), QByteArray());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Task0.ini"))));
    ASSERT_EQ(store->addTask(reminder(QStringLiteral("****-**-**"), QStringLiteral("每天"),
                                      QStringLiteral("b")),
                             {}, &number, &error),
              TaskBook::WriteResult::Saved);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(store->pending()->entry(0)->number, 1);
    // The detail file of an empty content still has its three header lines.
    EXPECT_EQ(get(QStringLiteral("Task1.ini")), QByteArray("\r\n\r\n\r\n"));
}

// The detail file is written before the task enters the list. If that fails, nothing has changed:
// no row, no used number and no pending file. If a later file fails, the task is already in and
// stays there, so callers must tell DetailNotWritten, where the task was not added, from NotSaved,
// where it was.
TEST_F(Book, AddStopsWhereAFileCannotBeWritten)
{
    // A folder in the place of a file: no one, root included, can write it.
    {
        auto store = started();
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("Task0.ini")));
        QString error;
        EXPECT_EQ(store->addTask(reminder(QStringLiteral("2010-07-04"), QStringLiteral("一次"),
                                          QStringLiteral("x")),
                                 {}, nullptr, &error),
                  TaskBook::WriteResult::DetailNotWritten);
        EXPECT_TRUE(error.contains(QStringLiteral("Task0.ini"))) << error.toStdString();
        EXPECT_EQ(store->pending()->count(), 0);
        EXPECT_EQ(store->taskCounter(), 0);
        EXPECT_FALSE(QFile::exists(path(kPendingFileName)));
        // The second half needs this name free, because its own task gets number 0 too and its
        // detail file has to succeed.
        ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("Task0.ini")));
    }
    {
        // The save fails after the task is in: it stays in memory for the next save.
        auto store = started();
        // Created after the load on purpose. A folder already there at the start would make the
        // pending list unreadable and bring a different refusal.
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(kPendingFileName));
        QString error;
        EXPECT_EQ(store->addTask(reminder(QStringLiteral("2010-07-04"), QStringLiteral("一次"),
                                          QStringLiteral("x")),
                                 {}, nullptr, &error),
                  TaskBook::WriteResult::NotSaved);
        EXPECT_TRUE(error.contains(kPendingFileName)) << error.toStdString();
        EXPECT_EQ(store->pending()->count(), 1);
        EXPECT_EQ(store->taskCounter(), 1);
        EXPECT_TRUE(QFile::exists(path(QStringLiteral("Task0.ini"))));
    }
}

// The editor may stay open while rows before its task go (a one-time task runs): the
// replacement finds the task by its number, and a task that has gone is left alone.
TEST_F(Book, ReplaceFindsThePendingTaskByNumber)
{
    // Number 3 is in both lists, 5 and 7 are pending only. Removing the pending row of 3 shifts 7
    // from row 2 to row 1, so a replacement by remembered position would hit the wrong row. The
    // detail file of 3 remains, since the completed line still carries that number.
    put(kPendingFileName, onceLine(3) + "\r\n" + onceLine(5) + "\r\n" + onceLine(7) + "\r\n");
    put(kCompletedFileName, onceLine(3) + "\r\n");
    put(QStringLiteral("Task3.ini"), "old3\r\n\r\n\r\n");
    auto store = started();
    // A day has been judged: the replaced task is judged for it at once.
    store->judgeDay(QDate(2010, 7, 8));
    EXPECT_EQ(store->pending()->status(2), TaskStatus::NotToday);
    QString error;
    ASSERT_TRUE(store->removePendingRow(keyOf(store->pending(), 0), &error));

    TaskEntry changed =
        reminder(QStringLiteral("****-**-**"), QStringLiteral("每天"), QStringLiteral("新的"));
    changed.number = 7;
    ASSERT_EQ(store->replaceTask(changed, {QStringLiteral("a@b"), {}, {}, {}}, &error),
              TaskBook::WriteResult::Saved)
        << error.toStdString();
    EXPECT_EQ(
        store->pending()->lines(),
        (QStringList{onceText(5), QStringLiteral("****-**-**|星期**|09:05|每天|提醒|ON|7|新的")}));
    EXPECT_EQ(store->pending()->status(1), TaskStatus::Waiting);
    EXPECT_EQ(store->loadDetail(7).recipient, QStringLiteral("a@b"));
    EXPECT_EQ(get(kPendingFileName),
              onceLine(5) + "\r\n" + TextCodec::encode(store->pending()->line(1)) + "\r\n");

    // Number 3 now exists only in the completed list, which is not searched for a replacement. The
    // result is TaskGone, and neither the detail file nor the completed line may change.
    changed.number = 3;
    EXPECT_EQ(store->replaceTask(changed, {QStringLiteral("new"), {}, {}, {}}, &error),
              TaskBook::WriteResult::TaskGone);
    EXPECT_EQ(get(QStringLiteral("Task3.ini")), QByteArray("old3\r\n\r\n\r\n"));
    EXPECT_EQ(store->completed()->lines(), QStringList{onceText(3)});

    // A weekly task for another day comes in "本日无效".
    changed = reminder(QStringLiteral("****-**-**"), kFrequencyWeekly, QStringLiteral("周"));
    // The day judged is 8 July 2010, a Thursday. The same weekly task is therefore not due that
    // day when set to Monday, and waits when set to Thursday a few lines below.
    changed.weekday = QStringLiteral("星期一");
    changed.number = 5;
    ASSERT_EQ(store->replaceTask(changed, {}, &error), TaskBook::WriteResult::Saved);
    EXPECT_EQ(store->pending()->status(0), TaskStatus::NotToday);
    changed.weekday = QStringLiteral("星期四");
    ASSERT_EQ(store->replaceTask(changed, {}, &error), TaskBook::WriteResult::Saved);
    EXPECT_EQ(store->pending()->status(0), TaskStatus::Waiting);
}

// A repeating task numbered 5 has run three times; a one-time task numbered 7 ran and
// left the pending list. A detail file stays while any line carries its number.
TEST_F(Book, DetailFileGoesWithTheLastLineThatCarriesItsNumber)
{
    // Number 5 stands in one pending line and three completed ones, 7 only in the completed list
    // and 8 only in the pending one. This way each deletion below should remove exactly the detail
    // files whose last line has gone.
    const QByteArray weekly5 = "****-**-**|\xd0\xc7\xc6\xda\xd2\xbb|08:30|\xc3\xbf\xd6\xdc|"
                               "\xd3\xca\xbc\xfe|ON|5|w";
    const QByteArray pendingBytes = weekly5 + "\r\n" + onceLine(8) + "\r\n";
    const QByteArray completedBytes =
        weekly5 + "\r\n" + weekly5 + "\r\n" + onceLine(7) + "\r\n" + weekly5 + "\r\n";
    put(kPendingFileName, pendingBytes);
    put(kCompletedFileName, completedBytes);
    for (const char *name : {"Task5.ini", "Task7.ini", "Task8.ini"})
        put(QString::fromLatin1(name), "x\r\n\r\n\r\n");
    const auto exists = [this](const char *name) {
        return QFile::exists(path(QString::fromLatin1(name)));
    };

    {
        auto store = started();
        QString error;
        ASSERT_TRUE(store->removeCompletedRow(keyOf(store->completed(), 0), &error));
        EXPECT_EQ(store->completed()->count(), 3);
        EXPECT_TRUE(exists("Task5.ini"));
        // A delete is saved at once.
        EXPECT_EQ(get(kCompletedFileName), completedBytes.mid(completedBytes.indexOf('\n') + 1));

        // Clearing drops three lines with two numbers. Number 7 has no line left and loses its
        // file; 5 is still pending and keeps it.
        ASSERT_TRUE(store->clearCompleted(&error));
        EXPECT_EQ(store->completed()->count(), 0);
        EXPECT_TRUE(exists("Task5.ini"));
        EXPECT_FALSE(exists("Task7.ini"));
        EXPECT_TRUE(exists("Task8.ini"));
        EXPECT_EQ(get(kCompletedFileName), QByteArray());
        EXPECT_EQ(get(kPendingFileName), pendingBytes);

        ASSERT_TRUE(store->removePendingRow(keyOf(store->pending(), 0), &error));
        EXPECT_FALSE(exists("Task5.ini"));
        EXPECT_EQ(get(kPendingFileName), onceLine(8) + "\r\n");
    }

    // The other way round: the pending task goes first, its runs keep their content
    // until the last of them goes.
    put(kPendingFileName, pendingBytes);
    put(kCompletedFileName, completedBytes);
    put(QStringLiteral("Task5.ini"), "x\r\n\r\n\r\n");
    auto store = started();
    const TaskList *done = store->completed();
    // The keys are taken before anything is deleted, because positions shift afterwards. Row 2 is
    // skipped, as it belongs to number 7. The rows then go from last to first, and only the third
    // deletion may take the file.
    const quint64 keys[] = {keyOf(done, 0), keyOf(done, 1), keyOf(done, 3)};
    ASSERT_TRUE(store->removePendingRow(keyOf(store->pending(), 0), nullptr));
    EXPECT_TRUE(exists("Task5.ini"));
    ASSERT_TRUE(store->removeCompletedRow(keys[2], nullptr));
    ASSERT_TRUE(store->removeCompletedRow(keys[1], nullptr));
    EXPECT_TRUE(exists("Task5.ini"));
    ASSERT_TRUE(store->removeCompletedRow(keys[0], nullptr));
    EXPECT_FALSE(exists("Task5.ini"));
    EXPECT_TRUE(exists("Task8.ini"));
}

// A deletion taken back: the line returns to its place in the file with its status, and
// the detail file that went with it returns byte for byte; one still in use stays as it is.
TEST_F(Book, ARemovedRowComesBackWithItsPlaceStatusAndDetailFile)
{
    // The table covers each thing a removal can take along. Number 7 has a detail file of its own,
    // 5 shares its file with a completed line, 8 has none, and the junk line has no number at all.
    // Each case undoes its removal, so the row numbers of the next still hold.
    const QByteArray weekly5 = "****-**-**|\xd0\xc7\xc6\xda\xd2\xbb|08:30|\xc3\xbf\xd6\xdc|"
                               "\xd3\xca\xbc\xfe|ON|5|w";
    const QByteArray pendingBytes =
        onceLine(7) + "\r\n" + weekly5 + "\r\n" + onceLine(8) + "\r\n" + "junk line\r\n";
    const QByteArray completedBytes = weekly5 + "\r\n" + onceLine(9) + "\r\n";
    const QByteArray detail7 = "a@b.cn\r\ncc@b.cn\r\n/tmp/f\r\n\xd5\xfd\xce\xc4\r\n\r\nend\r\n";
    put(kPendingFileName, pendingBytes);
    put(kCompletedFileName, completedBytes);
    put(QStringLiteral("Task5.ini"), "five\r\n\r\n\r\n");
    put(QStringLiteral("Task7.ini"), detail7);
    auto store = started();
    // Judging a Monday gives the rows different statuses: the weekly task waits while the two
    // tasks dated 4 July do not apply. A row that came back with a default status would show in
    // the comparison after the loop.
    store->judgeDay(QDate(2010, 7, 5));
    const QStringList statusesBefore = statuses(*store->pending());

    const struct
    {
        const char *label;
        bool pending;
        int row;
        const char *detailFile; // the file that goes with the row, if any
    } cases[] = {
        {"first pending row, its own detail file", true, 0, "Task7.ini"},
        {"a row whose number the completed list still carries", true, 1, nullptr},
        {"a row without a detail file", true, 2, nullptr},
        {"an unreadable row", true, 3, nullptr},
        {"a completed row", false, 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const TaskList *list = c.pending ? store->pending() : store->completed();
        const QString name = c.pending ? kPendingFileName : kCompletedFileName;
        const QByteArray before = get(name);
        TaskBook::RemovedRow removed;
        QString error;
        ASSERT_TRUE(store->removeRowUndoably(c.pending, keyOf(list, c.row), &removed, &error))
            << error.toStdString();
        EXPECT_NE(get(name), before);
        if (c.detailFile) {
            EXPECT_FALSE(QFile::exists(path(QString::fromLatin1(c.detailFile))));
        }

        ASSERT_EQ(store->restoreRow(removed, &error), TaskBook::WriteResult::Saved)
            << error.toStdString();
        EXPECT_EQ(get(name), before);
        if (c.detailFile) {
            EXPECT_EQ(get(QString::fromLatin1(c.detailFile)), detail7);
        }
    }
    EXPECT_EQ(statuses(*store->pending()), statusesBefore);
    // Restoring task 8 must not create a file that was not there when its row was removed. File 5,
    // which stayed in use throughout, is unchanged as well.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Task8.ini"))));
    EXPECT_EQ(get(QStringLiteral("Task5.ini")), QByteArray("five\r\n\r\n\r\n"));
    EXPECT_EQ(get(kCompletedFileName), completedBytes);

    // Rows that went meanwhile: the row comes back at the end.
    TaskBook::RemovedRow removed;
    QString error;
    // The junk line was row 3. After row 0 has gone too, only two rows are left, so place 3 lies
    // beyond the end and the line is appended.
    ASSERT_TRUE(store->removeRowUndoably(true, keyOf(store->pending(), 3), &removed, &error));
    ASSERT_TRUE(store->removePendingRow(keyOf(store->pending(), 0), &error));
    ASSERT_EQ(store->restoreRow(removed, &error), TaskBook::WriteResult::Saved);
    EXPECT_EQ(get(kPendingFileName), weekly5 + "\r\n" + onceLine(8) + "\r\njunk line\r\n");
}

// At the counter's end a freed number goes to the next new task: the removed row must not
// come back to that task's content.
TEST_F(Book, ARemovedRowDoesNotComeBackOverANewTaskWithItsNumber)
{
    // 2147483647 is the largest int, so the counter has nowhere to go. Of the small numbers 0 and
    // 1 are taken. Removing row 2 frees 1 together with its detail file, and the next addition
    // picks up exactly that number.
    put(kPendingFileName,
        onceLine(2147483647) + "\r\n" + onceLine(0) + "\r\n" + onceLine(1) + "\r\n");
    put(QStringLiteral("Task1.ini"), "old\r\n\r\n\r\n");
    auto store = started();
    TaskBook::RemovedRow removed;
    QString error;
    ASSERT_TRUE(store->removeRowUndoably(true, keyOf(store->pending(), 2), &removed, &error));
    int number = -1;
    ASSERT_EQ(store->addTask(*ParseTaskLine(onceText(0)), {QStringLiteral("new@b.cn"), {}, {}, {}},
                             &number, &error),
              TaskBook::WriteResult::Saved);
    ASSERT_EQ(number, 1);
    const QByteArray pendingBefore = get(kPendingFileName);
    const QByteArray detailBefore = get(QStringLiteral("Task1.ini"));

    // Restoring would leave two tasks with number 1 and one detail file between them. The call is
    // refused as a whole: the list keeps its three rows, and neither the list file nor the new
    // task's detail file changes.
    EXPECT_EQ(store->restoreRow(removed, &error), TaskBook::WriteResult::DetailNotWritten);
    EXPECT_TRUE(error.contains(QStringLiteral("不能撤销删除"))) << error.toStdString();
    EXPECT_EQ(store->pending()->count(), 3);
    EXPECT_EQ(get(kPendingFileName), pendingBefore);
    EXPECT_EQ(get(QStringLiteral("Task1.ini")), detailBefore);
}

TEST_F(Book, UnreadableRowsGoWithoutTouchingAnyDetailFile)
{
    // An unreadable line has no number, so its removal must not be taken for the removal of some
    // task. The detail file of the readable row next to it stays.
    put(kCompletedFileName, "no number here\r\n" + onceLine(2) + "\r\n");
    put(QStringLiteral("Task2.ini"), "x\r\n");
    auto store = started();
    ASSERT_TRUE(store->removeCompletedRow(keyOf(store->completed(), 0), nullptr));
    EXPECT_EQ(store->completed()->lines(), QStringList{onceText(2)});
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Task2.ini"))));
}

// A run is recorded against the line that ran: the row is rewritten or removed by its
// frequency, and a row the user edited or deleted during the run is left as it is.
TEST_F(Book, ARunIsRecordedAgainstTheLineThatRan)
{
    // A weekly line can carry the date of one coming run. Once that run is recorded the date is
    // reset to stars, so the pending line differs from the line that ran, while the completed list
    // keeps the line as it was when it ran.
    const QString weekly = QStringLiteral("2010-07-05|星期一|08:30|每周|邮件|ON|5|w");
    const QString weeklyAfter = QStringLiteral("****-**-**|星期一|08:30|每周|邮件|ON|5|w");
    const QString daily = QStringLiteral("****-**-**|星期**|09:00|每天|提醒|ON|6|d");
    put(kPendingFileName,
        TextCodec::encode(
            QStringList{onceText(3), weekly, daily, onceText(4)}.join(QStringLiteral("\r\n"))) +
            "\r\n");
    auto store = started();
    QString error;
    ASSERT_TRUE(TestRuns::record(*store, onceText(3), kOnceDue, &error)) << error.toStdString();
    ASSERT_TRUE(
        TestRuns::record(*store, weekly, QDateTime(QDate(2010, 7, 5), QTime(8, 30)), &error));
    ASSERT_TRUE(TestRuns::record(*store, daily, QDateTime(QDate(2010, 7, 5), QTime(9, 0)), &error));
    // The one-time task 3 has left the list, the weekly line has lost its date, and the daily line
    // is unchanged. The two repeating tasks are marked as done and task 4 still waits.
    EXPECT_EQ(store->pending()->lines(), (QStringList{weeklyAfter, daily, onceText(4)}));
    EXPECT_EQ(statuses(*store->pending()),
              (QStringList{QStringLiteral("已经执行"), QStringLiteral("已经执行"),
                           QStringLiteral("等待执行")}));
    EXPECT_EQ(store->completed()->lines(), (QStringList{onceText(3), weekly, daily}));
    // A fresh completed row tells the outcome by kind of task: a reminder was shown, a mail was
    // sent. This wording lasts only as long as the book; after a reload the rows are compared by
    // their lines alone.
    EXPECT_EQ(statuses(*store->completed()),
              (QStringList{QStringLiteral("已提醒"), QStringLiteral("发送成功"),
                           QStringLiteral("已提醒")}));

    // The weekly task was edited meanwhile, the other once-only task deleted: both stay
    // as the user left them, and the runs are on record all the same.
    ASSERT_TRUE(
        TestRuns::record(*store, weekly, QDateTime(QDate(2010, 7, 12), QTime(8, 30)), &error));
    ASSERT_TRUE(store->removePendingRow(keyOf(store->pending(), 2), &error));
    ASSERT_TRUE(TestRuns::record(*store, onceText(4), kOnceDue, &error));
    EXPECT_EQ(store->pending()->lines(), (QStringList{weeklyAfter, daily}));
    EXPECT_EQ(store->completed()->count(), 5);

    auto reloaded = started();
    EXPECT_EQ(reloaded->pending()->lines(), store->pending()->lines());
    EXPECT_EQ(reloaded->completed()->lines(), store->completed()->lines());
}

} // namespace

namespace {

// A delete whose save fails keeps the detail file: the list on disk still names it.
TEST(BookDetailFiles, StayWhileTheListOnDiskStillNamesThem)
{
    QTemporaryDir dir;
    QTemporaryDir keys;
    ASSERT_TRUE(dir.isValid() && keys.isValid());
    auto protector = createPlatformSecretProtector(keys.path());
    TestFiles::writeIn(dir.path(), kCompletedFileName, onceLine(3) + "\r\n");
    TestFiles::writeIn(dir.path(), QStringLiteral("Task3.ini"), "to@x\r\n\r\n\r\n");
    TaskBook book(dir.path(), protector.get(), &standingClock());
    book.load();
    // The completed list's file turns into a folder: no save can replace it.
    ASSERT_TRUE(QFile::remove(dir.filePath(kCompletedFileName)));
    ASSERT_TRUE(QDir(dir.path()).mkdir(kCompletedFileName));

    QString error;
    // A detail file may go only after the list without its number has been saved. In the other
    // order, a failed save would leave a line on disk whose content is gone. clearCompleted() is
    // held to the same rule below.
    EXPECT_FALSE(book.removeCompletedRow(book.completed()->row(0).key, &error));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Task3.ini"))));
    EXPECT_FALSE(book.clearCompleted(&error));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Task3.ini"))));
}

} // namespace

namespace {

// A number pushed to the end of the counter by a hand edit never locks the user out.
TEST(BookCounter, AtItsEndANewTaskTakesTheLowestFreeNumber)
{
    QTemporaryDir dir;
    QTemporaryDir keys;
    auto protector = createPlatformSecretProtector(keys.path());
    // Numbers 2147483647 and 1 are pending, 3 is completed, and a detail file with no line
    // occupies 0. At the limit all of these count as taken, the stray file too, so that no new
    // task overwrites content already there. The lowest free numbers are therefore 2 and then 4.
    TestFiles::writeIn(dir.path(), kPendingFileName,
                       onceLine(2147483647) + "\r\n" + onceLine(1) + "\r\n");
    TestFiles::writeIn(dir.path(), kCompletedFileName, onceLine(3) + "\r\n");
    TestFiles::writeIn(dir.path(), QStringLiteral("Task0.ini"), "\r\n\r\n\r\n");
    TaskBook book(dir.path(), protector.get(), &standingClock());
    EXPECT_TRUE(book.load().counterAtLimit);
    // The counter stops at the largest int instead of wrapping to a negative value. It stays there
    // through both additions and is stored unchanged.
    EXPECT_EQ(book.taskCounter(), 2147483647);

    int number = -1;
    QString error;
    ASSERT_EQ(book.addTask(*ParseTaskLine(onceText(0)), {}, &number, &error),
              TaskBook::WriteResult::Saved)
        << error.toStdString();
    EXPECT_EQ(number, 2);
    ASSERT_EQ(book.addTask(*ParseTaskLine(onceText(0)), {}, &number, &error),
              TaskBook::WriteResult::Saved);
    EXPECT_EQ(number, 4);
    EXPECT_TRUE(TestFiles::read(dir.filePath(kSettingsFileName)).contains("taskco=2147483647"));
}

} // namespace

namespace {

// The names the book tells the platform layer: what it carries over to another folder,
// closes to other users and cleans of interrupted saves. The user's own files beside them,
// however alike, are none of these.
TEST(BookFileNames, TellTheTaskFilesAndTheJournalApart)
{
    // The table keeps two questions apart: every task file is also a book file, but the journal is
    // a book file only. Names must match exactly, letter case included. A detail file's number is
    // made of digits alone and may reach the largest int; a missing number, a minus sign, a stray
    // letter or anything after the extension rules a name out.
    const struct
    {
        const char *name;
        bool task;
        bool book;
    } cases[] = {
        {"Vantortask.ini", true, true},      {"Havingtask.ini", true, true},
        {"Vantoreshel.tim", true, true},     {"Task0.ini", true, true},
        {"Task2147483647.ini", true, true},  {"Vantorrun.log", false, true},
        {".vantoreshel.lock", false, false}, {"Task.ini", false, false},
        {"Task-1.ini", false, false},        {"Task1a.ini", false, false},
        {"task1.ini", false, false},         {"Task12.ini.bak", false, false},
        {"Task12.ini.aB3dE9", false, false}, {"Vantortask.ini.aB3dE9", false, false},
        {"vantortask.ini", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isTaskFileName(QString::fromLatin1(c.name)), c.task);
        EXPECT_EQ(isBookFileName(QString::fromLatin1(c.name)), c.book);
    }
}

} // namespace
