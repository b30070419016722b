/*
 * Keeps one fixed table of mail providers' server and sign-in settings and finds a row in it by
 * sender address or by server name. Two small builders, one for password logins and one for OAuth,
 * make the rows, and the table is put together once, on first use. Both lookups walk it from the
 * top and give back a copy of the first row that fits, so a caller may change its copy freely, or
 * nothing when no row does.
 */
#include "account/providerpresets.h"

namespace account {

namespace {

// The providers' endpoints for the OAuth rows.
const QString MicrosoftScope =
    QStringLiteral("https://outlook.office.com/SMTP.Send offline_access");

// The sign-in kind stays at the struct's default, Password, and the OAuth fields stay empty.
// Display texts come as UTF-16 because they may hold Chinese.
ProviderPreset passwordRow(const char16_t *name, QStringList domains, const char *server, int port,
                           mail::SmtpSession::Security security, const char16_t *hint,
                           const char16_t *passwordName = u"")
{
    ProviderPreset row;
    row.name = QString::fromUtf16(name);
    row.domains = std::move(domains);
    row.server = QString::fromLatin1(server);
    row.port = port;
    row.security = security;
    row.passwordHint = QString::fromUtf16(hint);
    row.passwordName = QString::fromUtf16(passwordName);
    return row;
}

// Sets the OAuth kind explicitly and leaves both password texts empty. Server and URLs are read as
// Latin-1, which is enough while they are plain ASCII.
ProviderPreset oauthRow(const char16_t *name, QStringList domains, const char *server, int port,
                        mail::SmtpSession::Security security, const char *authorizationUrl,
                        const char *tokenUrl, QString scope)
{
    ProviderPreset row;
    row.name = QString::fromUtf16(name);
    row.domains = std::move(domains);
    row.server = QString::fromLatin1(server);
    row.port = port;
    row.security = security;
    row.signIn = SignInKind::OAuth;
    row.authorizationUrl = QString::fromLatin1(authorizationUrl);
    row.tokenUrl = QString::fromLatin1(tokenUrl);
    row.scope = std::move(scope);
    return row;
}

// Each row as the provider publishes it on its help pages (README names the pages).
QList<ProviderPreset> makePresets()
{
    using enum mail::SmtpSession::Security;
    // Shared by the first six rows, so that their hint and field name stay worded alike.
    const char16_t *const authCode = u"在邮箱网页的设置中开启 SMTP 服务后得到的授权码";
    const char16_t *const authCodeName = u"授权码";
    // Domains must be written in lower case here, since presetForAddress() lowers only the address
    // before comparing. Port and security go together: 465 with Tls, 587 with StartTls. A provider
    // whose server differs by domain needs a row for each, as sina.com and sina.cn have.
    return {
        passwordRow(u"QQ邮箱", {QStringLiteral("qq.com"), QStringLiteral("foxmail.com")},
                    "smtp.qq.com", 465, Tls, authCode, authCodeName),
        passwordRow(u"网易163邮箱", {QStringLiteral("163.com")}, "smtp.163.com", 465, Tls, authCode,
                    authCodeName),
        passwordRow(u"网易126邮箱", {QStringLiteral("126.com")}, "smtp.126.com", 465, Tls, authCode,
                    authCodeName),
        passwordRow(u"网易yeah.net邮箱", {QStringLiteral("yeah.net")}, "smtp.yeah.net", 465, Tls,
                    authCode, authCodeName),
        passwordRow(u"新浪邮箱", {QStringLiteral("sina.com")}, "smtp.sina.com", 465, Tls, authCode,
                    authCodeName),
        passwordRow(u"新浪邮箱", {QStringLiteral("sina.cn")}, "smtp.sina.cn", 465, Tls, authCode,
                    authCodeName),
        passwordRow(u"阿里邮箱", {QStringLiteral("aliyun.com")}, "smtp.aliyun.com", 465, Tls,
                    u"阿里邮箱的登录密码"),
        oauthRow(u"Outlook.com",
                 {QStringLiteral("outlook.com"), QStringLiteral("hotmail.com"),
                  QStringLiteral("live.com"), QStringLiteral("msn.com")},
                 "smtp-mail.outlook.com", 587, StartTls,
                 "https://login.microsoftonline.com/consumers/oauth2/v2.0/authorize",
                 "https://login.microsoftonline.com/consumers/oauth2/v2.0/token", MicrosoftScope),
        oauthRow(u"Microsoft 365", {QStringLiteral("onmicrosoft.com")}, "smtp.office365.com", 587,
                 StartTls, "https://login.microsoftonline.com/organizations/oauth2/v2.0/authorize",
                 "https://login.microsoftonline.com/organizations/oauth2/v2.0/token",
                 MicrosoftScope),
        oauthRow(u"Gmail", {QStringLiteral("gmail.com"), QStringLiteral("googlemail.com")},
                 "smtp.gmail.com", 587, StartTls, "https://accounts.google.com/o/oauth2/v2/auth",
                 "https://oauth2.googleapis.com/token", QStringLiteral("https://mail.google.com/")),
        passwordRow(u"Yahoo Mail",
                    {QStringLiteral("yahoo.com"), QStringLiteral("ymail.com"),
                     QStringLiteral("rocketmail.com")},
                    "smtp.mail.yahoo.com", 465, Tls, u"在 Yahoo 账户安全设置中生成的应用密码",
                    u"应用密码"),
        passwordRow(
            u"iCloud 邮件",
            {QStringLiteral("icloud.com"), QStringLiteral("me.com"), QStringLiteral("mac.com")},
            "smtp.mail.me.com", 587, StartTls, u"在 Apple 账户中生成的应用专用密码",
            u"应用专用密码"),
    };
}

} // namespace

const QList<ProviderPreset> &providerPresets()
{
    // Built at the first call and kept until the program ends, so the returned reference may be
    // held.
    static const QList<ProviderPreset> presets = makePresets();
    return presets;
}

std::optional<ProviderPreset> presetForAddress(const QString &address)
{
    // The last "@" counts, because a quoted local part may hold one too: "a@b"@qq.com still gives
    // qq.com.
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return std::nullopt;
    // Expects a bare address: with a closing ">" left on, the domain would match no row.
    const QString domain = address.mid(at + 1).trimmed().toLower();
    if (domain.isEmpty())
        return std::nullopt;
    for (const ProviderPreset &preset : providerPresets()) {
        for (const QString &known : preset.domains) {
            // The added dot keeps the match on a label boundary: mail.qq.com ends with ".qq.com"
            // and matches, notqq.com does not.
            if (domain == known || domain.endsWith(u'.' + known))
                return preset;
        }
    }
    return std::nullopt;
}

std::optional<ProviderPreset> presetForServer(const QString &host)
{
    // Trimmed before the test, so a host of blanks alone counts as empty.
    const QString name = host.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    for (const ProviderPreset &preset : providerPresets()) {
        // The whole host name has to agree; unlike a mail domain, a name below a known server does
        // not match. Port and security play no part.
        if (name.compare(preset.server, Qt::CaseInsensitive) == 0)
            return preset;
    }
    return std::nullopt;
}

} // namespace account
