#pragma once

#include "mail/smtpsession.h"

#include <QString>

namespace account {

// What happens to runs that fell due while the program did not run or the machine slept.
// The values are the ones stored in the settings file.
enum class MissedRunPolicy {
    Ask = 0,    // "询问": one dialog lists them
    RunAll = 1, // "全部补做": made up at once
    Skip = 2,   // "跳过": put on record as skipped
};

// How the login proves who the user is. The values are the ones stored in the settings
// file; a file without the key means a password, as before the other ways existed.
enum class SignInKind {
    Password = 0,     // the password (or a provider's authorisation code)
    OAuth = 1,        // an OAuth 2.0 access token from the program's own sign-in
    TokenCommand = 2, // an OAuth 2.0 access token printed by a command of the user's
};

// The OAuth 2.0 client the program signs in as, for one provider: nothing of it is built
// into the program. The addresses come from a provider preset or the user.
struct OAuthSettings
{
    QString authorizationUrl;
    QString tokenUrl;
    QString clientId;
    QString clientSecret; // only where the provider wants one for desktop programs
    QString scope;        // blank-separated
    // What the sign-in left: kept sealed in the settings file, always plain in memory.
    QString refreshToken;

    friend bool operator==(const OAuthSettings &, const OAuthSettings &) = default;
};

// The mail account and the autostart choice, as the settings file keeps them.
struct MailSettings
{
    // Every setting at its default, as the account file's table (accountfile.cpp) gives it
    // beside the setting's key and range.
    MailSettings();

    QString senderAddress;
    QString senderName;
    QString server; // empty: the account is not set up
    QString userName;
    QString password; // always the plain password in memory
    bool needsLogin;
    bool startWithSession;
    int port;
    // How the connection to the server is protected; the account file keeps it as a number.
    mail::SmtpSession::Security security;
    MissedRunPolicy missedRuns;
    // A PEM file of certificate authorities trusted besides the system's, for a server
    // whose certificate a private authority issued; empty: the system's alone.
    QString caFile;
    // Used when needsLogin is set; userName is the login name for every kind.
    SignInKind signIn;
    OAuthSettings oauth;
    QString tokenCommand; // a command line, run without a shell

    friend bool operator==(const MailSettings &, const MailSettings &) = default;
};

} // namespace account
