#include "account/accountfile.h"

#include "account/settingsfile.h"

#include "platform/secretprotector.h"

#include <QHash>

#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

namespace account {

namespace {

const QString kSection = QStringLiteral("smtpconfig");
const QString kViewSection = QStringLiteral("view");

using Security = mail::SmtpSession::Security;

// The connection security as the file numbers it, in the order of the settings box.
constexpr Security kSecurityByFileValue[] = {Security::None, Security::StartTls, Security::Tls};

// How the file keeps a setting.
enum class Kind {
    Text,       // as it stands
    Password,   // sealed by the secret protector; one that cannot be opened is reported
    Sealed,     // sealed too; one that cannot be opened only means signing in again
    Flag,       // a number: on when other than 0
    ActingFlag, // a flag that acts outside the program (SettingsFile::actingFlag())
    Number,     // a whole number in [lowest, highest]
    Counter,    // the task counter, kept beside the account rather than in MailSettings
};

// The keys of the sign-in kinds other than the password came later: they are written only
// once they are used (differ from their default) or stand in the file already, so a file
// from before them stays as it was.
enum class Written { Always, WhenUsed };

// Where a setting lives in MailSettings, as the file sees it: text, or a whole number.
struct Field
{
    QString (*text)(const MailSettings &) = nullptr;
    void (*setText)(MailSettings &, const QString &) = nullptr;
    int (*number)(const MailSettings &) = nullptr;
    void (*setNumber)(MailSettings &, int) = nullptr;
};

template<QString MailSettings::*member> constexpr Field textAt()
{
    return {[](const MailSettings &s) { return s.*member; },
            [](MailSettings &s, const QString &value) {
                s.*member = value;
            }};
}

template<QString OAuthSettings::*member> constexpr Field oauthTextAt()
{
    return {[](const MailSettings &s) { return s.oauth.*member; },
            [](MailSettings &s, const QString &value) {
                s.oauth.*member = value;
            }};
}

// A flag, a number or an enumeration, whose values are the file's numbers.
template<auto member> constexpr Field numberAt()
{
    using Value = std::remove_cvref_t<decltype(std::declval<MailSettings &>().*member)>;
    return {.number = [](const MailSettings &s) { return static_cast<int>(s.*member); },
            .setNumber =
                [](MailSettings &s, int value) {
                    s.*member = static_cast<Value>(value);
                }};
}

constexpr Field securityAt()
{
    return {.number =
                [](const MailSettings &s) {
                    const auto *at = std::find(std::begin(kSecurityByFileValue),
                                               std::end(kSecurityByFileValue), s.security);
                    return at == std::end(kSecurityByFileValue)
                               ? 0
                               : int(at - std::begin(kSecurityByFileValue));
                },
            .setNumber =
                [](MailSettings &s, int value) {
                    s.security = kSecurityByFileValue[value];
                }};
}

// One setting of the section: its key, how it is kept, where it lives and, for the
// numbers and flags, the range a stored value must lie in and the default, which is also
// what a missing, unreadable or out-of-range value reads as (a flag's: 0 or 1). Text is
// empty by default.
struct Setting
{
    QStringView key;
    Kind kind = Kind::Text;
    Field field{};
    int lowest = 0;
    int highest = 0;
    int fallback = 0;
    Written written = Written::Always;
};

// Every setting of the section, in the order they are written. Reading, checking and
// writing a setting all go by its row, and so does a new MailSettings' value.
constexpr Setting kSettings[] = {
    {.key = u"frommail", .field = textAt<&MailSettings::senderAddress>()},
    {.key = u"fromname", .field = textAt<&MailSettings::senderName>()},
    {.key = u"smtphost", .field = textAt<&MailSettings::server>()},
    {.key = u"username", .field = textAt<&MailSettings::userName>()},
    {.key = u"password", .kind = Kind::Password, .field = textAt<&MailSettings::password>()},
    {.key = u"ifauth",
     .kind = Kind::Flag,
     .field = numberAt<&MailSettings::needsLogin>(),
     .fallback = 0},
    {.key = u"winrun",
     .kind = Kind::ActingFlag,
     .field = numberAt<&MailSettings::startWithSession>(),
     .fallback = 1},
    {.key = u"taskco",
     .kind = Kind::Counter,
     .lowest = 0,
     .highest = std::numeric_limits<int>::max()},
    {.key = u"smtpport",
     .kind = Kind::Number,
     .field = numberAt<&MailSettings::port>(),
     .lowest = 1,
     .highest = 65535,
     .fallback = 25},
    {.key = u"smtpsecurity",
     .kind = Kind::Number,
     .field = securityAt(),
     .lowest = 0,
     .highest = int(std::size(kSecurityByFileValue)) - 1,
     .fallback = 0},
    {.key = u"missedruns",
     .kind = Kind::Number,
     .field = numberAt<&MailSettings::missedRuns>(),
     .lowest = int(MissedRunPolicy::Ask),
     .highest = int(MissedRunPolicy::Skip),
     .fallback = int(MissedRunPolicy::Ask)},
    {.key = u"smtpcafile", .field = textAt<&MailSettings::caFile>(), .written = Written::WhenUsed},
    {.key = u"signin",
     .kind = Kind::Number,
     .field = numberAt<&MailSettings::signIn>(),
     .lowest = int(SignInKind::Password),
     .highest = int(SignInKind::TokenCommand),
     .fallback = int(SignInKind::Password),
     .written = Written::WhenUsed},
    {.key = u"oauthauthurl",
     .field = oauthTextAt<&OAuthSettings::authorizationUrl>(),
     .written = Written::WhenUsed},
    {.key = u"oauthtokenurl",
     .field = oauthTextAt<&OAuthSettings::tokenUrl>(),
     .written = Written::WhenUsed},
    {.key = u"oauthclientid",
     .field = oauthTextAt<&OAuthSettings::clientId>(),
     .written = Written::WhenUsed},
    {.key = u"oauthclientsecret",
     .kind = Kind::Sealed,
     .field = oauthTextAt<&OAuthSettings::clientSecret>(),
     .written = Written::WhenUsed},
    {.key = u"oauthscope",
     .field = oauthTextAt<&OAuthSettings::scope>(),
     .written = Written::WhenUsed},
    {.key = u"oauthrefreshtoken",
     .kind = Kind::Sealed,
     .field = oauthTextAt<&OAuthSettings::refreshToken>(),
     .written = Written::WhenUsed},
    {.key = u"tokencommand",
     .field = textAt<&MailSettings::tokenCommand>(),
     .written = Written::WhenUsed},
};

bool isSealed(const Setting &setting)
{
    return setting.kind == Kind::Password || setting.kind == Kind::Sealed;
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

// The stored number when it lies in the setting's range; nothing when it is missing, junk
// or out of range.
std::optional<int> numberIn(const Setting &setting, const std::optional<QString> &text)
{
    const auto number = parseSettingsNumber(text);
    if (!number || !number->value || *number->value < setting.lowest ||
        *number->value > setting.highest)
        return std::nullopt;
    return number->value;
}

} // namespace

MailSettings::MailSettings()
{
    for (const Setting &setting : kSettings) {
        if (setting.field.setNumber)
            setting.field.setNumber(*this, setting.fallback);
    }
}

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
    MailSettings &s = content.settings;
    for (const Setting &setting : kSettings) {
        const QString key = setting.key.toString();
        const std::optional<QString> stored = file.value(kSection, key);
        switch (setting.kind) {
        case Kind::Text:
            setting.field.setText(s, stored.value_or(QString()));
            break;
        case Kind::Password:
        case Kind::Sealed: {
            // A refresh token or client secret that cannot be opened any more only means
            // signing in again; a lost password is for the user to hear of.
            Secret &secret = m_secrets[key];
            const std::optional<QString> plain = open(secret, stored.value_or(QString()));
            setting.field.setText(s, secret.asLoaded);
            if (setting.kind == Kind::Password) {
                content.passwordLost = !plain.has_value();
                content.passwordInClear =
                    !secret.stored.isEmpty() && !m_protector->isProtected(secret.stored);
            }
            break;
        }
        case Kind::Flag: {
            const auto number = parseSettingsNumber(stored);
            setting.field.setNumber(s, number ? int(number->nonZero) : setting.fallback);
            break;
        }
        case Kind::ActingFlag:
            // Autostart acts outside the program: a value that cannot be read never turns
            // it on.
            setting.field.setNumber(s, int(file.actingFlag(kSection, key, setting.fallback != 0)));
            break;
        case Kind::Number:
            setting.field.setNumber(s, numberIn(setting, stored).value_or(setting.fallback));
            break;
        case Kind::Counter:
            content.counter = numberIn(setting, stored);
            break;
        }
    }

    content.readAsUtf8 = file.readAsUtf8();
    content.sectionMissing = content.read == platform::TextFile::ReadResult::Ok &&
                             !file.toBytes().trimmed().isEmpty() && !file.hasSection(kSection);
    return content;
}

bool AccountFile::save(const MailSettings &settings, int counter, QString *error)
{
    // Read again rather than reuse what the load saw, so whatever else was put in the file
    // meanwhile survives too.
    SettingsFile file;
    if (file.load(m_path, error) == platform::TextFile::ReadResult::Failed)
        return false;

    // Every secret is sealed before anything is written: one that cannot be leaves the
    // file as it was.
    QHash<QString, Secret> sealed;
    for (const Setting &setting : kSettings) {
        if (!isSealed(setting))
            continue;
        const QString key = setting.key.toString();
        const QString plain = setting.field.text(settings);
        const std::optional<QString> stored = seal(m_secrets.value(key), plain);
        if (!stored) {
            if (error)
                *error = QStringLiteral("无法加密保存邮箱密码，文件 %1 没有写入。").arg(m_path);
            return false;
        }
        sealed.insert(key, {*stored, plain});
    }

    SettingsFile::KeyValues values;
    for (const Setting &setting : kSettings) {
        const QString key = setting.key.toString();
        QString value;
        bool used = true;
        switch (setting.kind) {
        case Kind::Text:
            value = setting.field.text(settings);
            used = !value.isEmpty();
            break;
        case Kind::Password:
        case Kind::Sealed:
            value = sealed.value(key).stored;
            used = !sealed.value(key).asLoaded.isEmpty();
            break;
        case Kind::Flag:
        case Kind::ActingFlag:
        case Kind::Number: {
            const int number = setting.field.number(settings);
            value = QString::number(number);
            used = number != setting.fallback;
            break;
        }
        case Kind::Counter:
            value = QString::number(counter);
            break;
        }
        // A value cleared by the user is written empty, or the old one would come back at
        // the next start.
        if (setting.written == Written::Always || used || file.value(kSection, key))
            values.append({key, value});
    }
    file.setSection(kSection, values);
    if (!file.save(m_path, error))
        return false;
    for (auto it = sealed.cbegin(); it != sealed.cend(); ++it)
        m_secrets.insert(it.key(), it.value());
    return true;
}

std::optional<QString> AccountFile::viewValue(const QString &key) const
{
    SettingsFile file;
    if (file.load(m_path) != platform::TextFile::ReadResult::Ok)
        return std::nullopt;
    return file.value(kViewSection, key);
}

bool AccountFile::saveViewValue(const QString &key, const QString &value, QString *error)
{
    SettingsFile file;
    if (file.load(m_path, error) == platform::TextFile::ReadResult::Failed)
        return false;
    // A file with a view section alone would read at the next start as one whose account
    // was lost; such values wait until the account has been written once.
    if (!file.hasSection(kSection))
        return true;
    file.setSection(kViewSection, {{key, value}});
    return file.save(m_path, error);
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
