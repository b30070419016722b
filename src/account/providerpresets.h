#pragma once

// The server settings of common mail providers, offered by the settings dialog from the
// sender address's domain and filled in only when the user accepts. One table, in
// providerpresets.cpp; README's "Provider presets" lists its rows and where each came from.

#include "account/mailsettings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace account {

struct ProviderPreset
{
    QString name;        // as the dialog shows it: "QQ邮箱", "Gmail"
    QStringList domains; // lower case; a sub-domain of one matches too
    QString server;
    int port = 0; // every row names its own
    mail::SmtpSession::Security security = mail::SmtpSession::Security::None;
    SignInKind signIn = SignInKind::Password;
    // For OAuth: the provider's endpoints and the scope an SMTP login needs. The client id
    // is the user's own registration and never part of a preset.
    QString authorizationUrl;
    QString tokenUrl;
    QString scope;
    // How the password is obtained, for the dialog's hint ("授权码", "应用专用密码").
    QString passwordHint;
    // What the password field takes instead of the account's own password, in a word or
    // two ("授权码"); empty where the account's own password is the one.
    QString passwordName;
};

const QList<ProviderPreset> &providerPresets();

// The preset whose domain the address's domain is (or lies under); nothing for an address
// without "@" or a domain no preset knows. Case does not matter.
std::optional<ProviderPreset> presetForAddress(const QString &address);

// The preset whose SMTP server `host` is; case and blanks around it do not matter.
std::optional<ProviderPreset> presetForServer(const QString &host);

} // namespace account
