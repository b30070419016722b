#include "account/accountfile.h"

#include "account/settingsfile.h"

#include "platform/secretprotector.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace account {

namespace {

const QString kSection = QStringLiteral("smtpconfig");
const QString kFromMail = QStringLiteral("frommail");
const QString kFromName = QStringLiteral("fromname");
const QString kSmtpHost = QStringLiteral("smtphost");
const QString kUserName = QStringLiteral("username");
const QString kPassword = QStringLiteral("password");
const QString kIfAuth = QStringLiteral("ifauth");
const QString kWinRun = QStringLiteral("winrun");
const QString kTaskCo = QStringLiteral("taskco");
const QString kSmtpPort = QStringLiteral("smtpport");
const QString kSmtpSecurity = QStringLiteral("smtpsecurity");
const QString kMissedRuns = QStringLiteral("missedruns");
const QString kSmtpCaFile = QStringLiteral("smtpcafile");
const QString kSignIn = QStringLiteral("signin");
const QString kOAuthAuthorizationUrl = QStringLiteral("oauthauthurl");
const QString kOAuthTokenUrl = QStringLiteral("oauthtokenurl");
const QString kOAuthClientId = QStringLiteral("oauthclientid");
const QString kOAuthClientSecret = QStringLiteral("oauthclientsecret");
const QString kOAuthScope = QStringLiteral("oauthscope");
const QString kOAuthRefreshToken = QStringLiteral("oauthrefreshtoken");
const QString kTokenCommand = QStringLiteral("tokencommand");

using Security = mail::SmtpSession::Security;

// The connection security as the file numbers it, in the order of the settings box.
constexpr Security kSecurityByFileValue[] = {Security::None, Security::StartTls, Security::Tls};

int fileValueOf(Security security)
{
    const auto *at =
        std::find(std::begin(kSecurityByFileValue), std::end(kSecurityByFileValue), security);
    return at == std::end(kSecurityByFileValue) ? 0 : int(at - std::begin(kSecurityByFileValue));
}

// An integer as a settings value: blanks around it and a sign are allowed. Anything else
// is not a number and leaves the key at its default.
struct SettingsNumber
{
    bool nonZero = false;
    std::optional<int> value; // set when the number also fits an int
};

std::optional<SettingsNumber> parseSettingsNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QStringView digits = QStringView(*text).trimmed();
    bool negative = false;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    SettingsNumber number;
    qint64 magnitude = 0;
    bool fits = true;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        if (c != u'0')
            number.nonZero = true;
        if (fits) {
            magnitude = magnitude * 10 + (c.unicode() - u'0');
            fits = magnitude <= std::numeric_limits<int>::max();
        }
    }
    if (fits)
        number.value = static_cast<int>(negative ? -magnitude : magnitude);
    return number;
}

bool readFlag(const SettingsFile &file, const QString &key, bool fallback)
{
    const auto number = parseSettingsNumber(file.value(kSection, key));
    return number ? number->nonZero : fallback;
}

// A number in [lowest, highest]; missing, junk or out of range gives `fallback`.
int readNumberIn(const SettingsFile &file, const QString &key, int lowest, int highest,
                 int fallback)
{
    const auto number = parseSettingsNumber(file.value(kSection, key));
    if (!number || !number->value || *number->value < lowest || *number->value > highest)
        return fallback;
    return *number->value;
}

} // namespace

AccountFile::AccountFile(QString path, platform::SecretProtector *protector)
    : m_path(std::move(path))
    , m_protector(protector)
{
    Q_ASSERT(m_protector);
}

AccountFile::Content AccountFile::load()
{
    Content content;
    SettingsFile file;
    content.read = file.load(m_path, &content.readError);
    const auto text = [&file](const QString &key) {
        return file.value(kSection, key).value_or(QString());
    };
    MailSettings &s = content.settings;
    s.senderAddress = text(kFromMail);
    s.senderName = text(kFromName);
    s.server = text(kSmtpHost);
    s.userName = text(kUserName);
    s.caFile = text(kSmtpCaFile);
    s.needsLogin = readFlag(file, kIfAuth, false);
    // Autostart acts outside the program: a value that cannot be read never turns it on.
    s.startWithSession = file.actingFlag(kSection, kWinRun, true);
    s.port = readNumberIn(file, kSmtpPort, 1, 65535, kDefaultSmtpPort);
    s.security = kSecurityByFileValue[readNumberIn(file, kSmtpSecurity, 0,
                                                   int(std::size(kSecurityByFileValue)) - 1, 0)];
    s.missedRuns = static_cast<MissedRunPolicy>(readNumberIn(
        file, kMissedRuns, static_cast<int>(MissedRunPolicy::Ask),
        static_cast<int>(MissedRunPolicy::Skip), static_cast<int>(MissedRunPolicy::Ask)));

    s.signIn = static_cast<SignInKind>(readNumberIn(
        file, kSignIn, static_cast<int>(SignInKind::Password),
        static_cast<int>(SignInKind::TokenCommand), static_cast<int>(SignInKind::Password)));
    s.oauth.authorizationUrl = text(kOAuthAuthorizationUrl);
    s.oauth.tokenUrl = text(kOAuthTokenUrl);
    s.oauth.clientId = text(kOAuthClientId);
    s.oauth.scope = text(kOAuthScope);
    s.tokenCommand = text(kTokenCommand);

    const std::optional<QString> plain = open(m_password, text(kPassword));
    content.passwordLost = !plain.has_value();
    content.passwordInClear =
        !m_password.stored.isEmpty() && !m_protector->isProtected(m_password.stored);
    s.password = m_password.asLoaded;
    // A refresh token that cannot be opened any more only means signing in again.
    open(m_refreshToken, text(kOAuthRefreshToken));
    s.oauth.refreshToken = m_refreshToken.asLoaded;
    open(m_clientSecret, text(kOAuthClientSecret));
    s.oauth.clientSecret = m_clientSecret.asLoaded;

    content.readAsUtf8 = file.readAsUtf8();
    content.sectionMissing = content.read == platform::TextFile::ReadResult::Ok &&
                             !file.toBytes().trimmed().isEmpty() && !file.hasSection(kSection);

    const auto counter = parseSettingsNumber(file.value(kSection, kTaskCo));
    if (counter && counter->value && *counter->value >= 0)
        content.counter = counter->value;
    return content;
}

bool AccountFile::save(const MailSettings &settings, int counter, QString *error)
{
    // Read again rather than reuse what the load saw, so whatever else was put in the file
    // meanwhile survives too.
    SettingsFile file;
    if (file.load(m_path, error) == platform::TextFile::ReadResult::Failed)
        return false;

    const std::optional<QString> storedPassword = seal(m_password, settings.password);
    const std::optional<QString> storedRefreshToken =
        seal(m_refreshToken, settings.oauth.refreshToken);
    const std::optional<QString> storedClientSecret =
        seal(m_clientSecret, settings.oauth.clientSecret);
    if (!storedPassword || !storedRefreshToken || !storedClientSecret) {
        if (error)
            *error = QStringLiteral("无法加密保存邮箱密码，文件 %1 没有写入。").arg(m_path);
        return false;
    }

    const auto flag = [](bool on) {
        return on ? QStringLiteral("1") : QStringLiteral("0");
    };
    QList<QPair<QString, QString>> values{
        {kFromMail, settings.senderAddress},
        {kFromName, settings.senderName},
        {kSmtpHost, settings.server},
        {kUserName, settings.userName},
        {kPassword, *storedPassword},
        {kIfAuth, flag(settings.needsLogin)},
        {kWinRun, flag(settings.startWithSession)},
        {kTaskCo, QString::number(counter)},
        {kSmtpPort, QString::number(settings.port)},
        {kSmtpSecurity, QString::number(fileValueOf(settings.security))},
        {kMissedRuns, QString::number(static_cast<int>(settings.missedRuns))},
    };
    // Written only when set, so that a file without one stays as it was; a value cleared
    // by the user is written empty, or the old one would come back at the next start.
    const auto addWhenUsed = [&](const QString &key, const QString &value, bool used) {
        if (used || file.value(kSection, key))
            values.append({key, value});
    };
    addWhenUsed(kSmtpCaFile, settings.caFile, !settings.caFile.isEmpty());
    addWhenUsed(kSignIn, QString::number(static_cast<int>(settings.signIn)),
                settings.signIn != SignInKind::Password);
    const OAuthSettings &oauth = settings.oauth;
    addWhenUsed(kOAuthAuthorizationUrl, oauth.authorizationUrl, !oauth.authorizationUrl.isEmpty());
    addWhenUsed(kOAuthTokenUrl, oauth.tokenUrl, !oauth.tokenUrl.isEmpty());
    addWhenUsed(kOAuthClientId, oauth.clientId, !oauth.clientId.isEmpty());
    addWhenUsed(kOAuthClientSecret, *storedClientSecret, !oauth.clientSecret.isEmpty());
    addWhenUsed(kOAuthScope, oauth.scope, !oauth.scope.isEmpty());
    addWhenUsed(kOAuthRefreshToken, *storedRefreshToken, !oauth.refreshToken.isEmpty());
    addWhenUsed(kTokenCommand, settings.tokenCommand, !settings.tokenCommand.isEmpty());
    file.setSection(kSection, values);
    if (!file.save(m_path, error))
        return false;
    m_password = {*storedPassword, settings.password};
    m_refreshToken = {*storedRefreshToken, oauth.refreshToken};
    m_clientSecret = {*storedClientSecret, oauth.clientSecret};
    return true;
}

std::optional<QString> AccountFile::open(Secret &secret, const QString &stored)
{
    secret.stored = stored;
    const std::optional<QString> plain = m_protector->unprotect(stored);
    secret.asLoaded = plain.value_or(QString());
    return plain;
}

std::optional<QString> AccountFile::seal(const Secret &secret, const QString &plain)
{
    // Still the value that was loaded (or one that could not be opened and that the user
    // has not replaced): keep its bytes rather than encrypt it again or lose it.
    if (plain == secret.asLoaded && m_protector->isProtected(secret.stored))
        return secret.stored;
    return m_protector->protect(plain);
}

} // namespace account
