#pragma once

#include "mail/smtpsession.h"

#include <QString>

namespace tasks {

inline constexpr int kDefaultSmtpPort = 25;

// What happens to runs that fell due while the program did not run or the machine slept.
// The values are the ones stored in the settings file.
enum class MissedRunPolicy {
    Ask = 0,    // "询问": one dialog lists them
    RunAll = 1, // "全部补做": made up at once
    Skip = 2,   // "跳过": put on record as skipped
};

// The mail account and the autostart choice, as the settings file keeps them.
struct MailSettings
{
    QString senderAddress;
    QString senderName;
    QString server; // empty: the account is not set up
    QString userName;
    QString password; // always the plain password in memory
    bool needsLogin = false;
    bool startWithSession = true;
    int port = kDefaultSmtpPort; // 1..65535
    // How the connection to the server is protected; the account file keeps it as a number.
    mail::SmtpSession::Security security = mail::SmtpSession::Security::None;
    MissedRunPolicy missedRuns = MissedRunPolicy::Ask;
    // A PEM file of certificate authorities trusted besides the system's, for a server
    // whose certificate a private authority issued; empty: the system's alone.
    QString caFile;

    friend bool operator==(const MailSettings &, const MailSettings &) = default;
};

} // namespace tasks
