// The account's section of the settings file, setting by setting: what is written comes
// back as it was, and a value the file cannot mean reads as the setting's default.
#include "account/accountfile.h"

#include "support/testfiles.h"

#include "platform/secretprotector.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace account;
using namespace Qt::Literals::StringLiterals;
using Security = mail::SmtpSession::Security;

class AccountFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && keys.isValid());
        protector = platform::createPlatformSecretProtector(keys.path());
        ASSERT_TRUE(protector);
    }

    QString path() const { return dir.filePath(kSettingsFileName); }
    AccountFile::Content loadAfresh() const { return AccountFile(path(), protector.get()).load(); }

    QTemporaryDir dir;
    QTemporaryDir keys;
    std::unique_ptr<platform::SecretProtector> protector;
};

// Every setting away from its default and from every other, so that one left unwritten,
// or read back into another's place, shows.
MailSettings everySettingChanged()
{
    MailSettings s;
    s.senderAddress = u"xiaoming@example.cn"_s;
    s.senderName = u"王小明"_s;
    s.server = u"smtp.example.cn"_s;
    s.userName = u"xiaoming"_s;
    s.password = u"密码 s3cret"_s;
    s.needsLogin = true;
    s.startWithSession = false;
    s.port = 65535;
    s.security = Security::StartTls;
    s.missedRuns = MissedRunPolicy::Skip;
    s.caFile = u"/home/小明/ca.pem"_s;
    s.signIn = SignInKind::TokenCommand;
    s.oauth.authorizationUrl = u"https://login.example.cn/authorize"_s;
    s.oauth.tokenUrl = u"https://login.example.cn/token"_s;
    s.oauth.clientId = u"client-id"_s;
    s.oauth.clientSecret = u"client-secret"_s;
    s.oauth.scope = u"mail offline_access"_s;
    s.oauth.refreshToken = u"refresh-token"_s;
    s.tokenCommand = u"oauth2l fetch --scope 'mail send'"_s;
    return s;
}

TEST_F(AccountFileTest, EverySettingComesBackAsItWasWritten)
{
    const struct
    {
        const char *name;
        MailSettings settings;
        int counter;
    } cases[] = {
        {"defaults", MailSettings{}, 0},
        {"every setting changed", everySettingChanged(), 2147483647},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        QString error;
        ASSERT_TRUE(AccountFile(path(), protector.get()).save(c.settings, c.counter, &error))
            << error.toStdString();
        const AccountFile::Content read = loadAfresh();
        EXPECT_EQ(read.read, platform::TextFile::ReadResult::Ok);
        EXPECT_EQ(read.settings, c.settings);
        EXPECT_EQ(read.counter, c.counter);
        EXPECT_FALSE(read.passwordLost);
        EXPECT_FALSE(read.passwordInClear);
        EXPECT_FALSE(read.sectionMissing);
    }
}

// Each case is the section with one line; everything the line does not change must read
// as a new MailSettings holds it.
TEST_F(AccountFileTest, AValueTheFileCannotMeanIsTheSettingsDefault)
{
    const std::function<void(MailSettings &)> nothing = [](MailSettings &) {
    };
    const struct
    {
        const char *line;
        std::function<void(MailSettings &)> change; // what the line changes
        std::optional<int> counter = std::nullopt;
    } cases[] = {
        {"", nothing},
        {"smtpport=1",
         [](MailSettings &s) {
             s.port = 1;
         }},
        {"smtpport= +65535 ",
         [](MailSettings &s) {
             s.port = 65535;
         }},
        {"smtpport=0", nothing},
        {"smtpport=65536", nothing},
        {"smtpport=-25", nothing},
        {"smtpport=99999999999", nothing},
        {"smtpport=2 5", nothing},
        {"smtpport=0x19", nothing},
        {"smtpport=", nothing},
        {"smtpsecurity=2",
         [](MailSettings &s) {
             s.security = Security::Tls;
         }},
        {"smtpsecurity=3", nothing},
        {"smtpsecurity=-1", nothing},
        {"missedruns=2",
         [](MailSettings &s) {
             s.missedRuns = MissedRunPolicy::Skip;
         }},
        {"missedruns=3", nothing},
        {"missedruns=-1", nothing},
        {"signin=2",
         [](MailSettings &s) {
             s.signIn = SignInKind::TokenCommand;
         }},
        {"signin=3", nothing},
        {"signin=-1", nothing},
        // A flag is any number: other than 0 is on.
        {"ifauth=-7",
         [](MailSettings &s) {
             s.needsLogin = true;
         }},
        {"ifauth=yes", nothing},
        {"winrun=0",
         [](MailSettings &s) {
             s.startWithSession = false;
         }},
        {"taskco=2147483647", nothing, 2147483647},
        {"taskco=2147483648", nothing},
        {"taskco=-1", nothing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        TestFiles::write(path(), "[smtpconfig]\r\n" + QByteArray(c.line) + "\r\n");
        const AccountFile::Content read = loadAfresh();
        MailSettings expected;
        c.change(expected);
        EXPECT_EQ(read.settings, expected);
        EXPECT_EQ(read.counter, c.counter);
    }
}

} // namespace

namespace {

// What the windows keep lives in its own section: the account's saves keep it, its saves
// keep the account, and it is not written into a file that has no account yet (that file
// would read as one whose account was lost).
TEST_F(AccountFileTest, ViewValuesAndTheAccountKeepEachOther)
{
    AccountFile file(path(), protector.get());
    QString error;
    ASSERT_TRUE(file.saveViewValue(u"columnsListView1"_s, u"1,2,3"_s, &error));
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(file.viewValue(u"columnsListView1"_s), std::nullopt);

    const MailSettings settings = everySettingChanged();
    ASSERT_TRUE(file.save(settings, 4, &error)) << error.toStdString();
    ASSERT_TRUE(file.saveViewValue(u"columnsListView1"_s, u"1,2,3"_s, &error));
    ASSERT_TRUE(file.saveViewValue(u"columnsListView2"_s, u"4,5,6"_s, &error));
    ASSERT_TRUE(file.saveViewValue(u"columnsListView1"_s, u"7,8,9"_s, &error));
    ASSERT_TRUE(file.save(settings, 5, &error)) << error.toStdString();

    const AccountFile::Content loaded = loadAfresh();
    EXPECT_EQ(loaded.settings, settings);
    EXPECT_EQ(loaded.counter, 5);
    EXPECT_FALSE(loaded.sectionMissing);
    EXPECT_EQ(file.viewValue(u"columnsListView1"_s), u"7,8,9"_s);
    EXPECT_EQ(file.viewValue(u"columnsListView2"_s), u"4,5,6"_s);
    EXPECT_EQ(file.viewValue(u"columnsListView3"_s), std::nullopt);
}

} // namespace
