#pragma once

#include <QString>

namespace tasks {

// The mail account and the autostart choice, section "smtpconfig" of "Vantoreshel.tim".
struct MailSettings
{
    QString frommail;
    QString fromname;
    QString smtphost; // empty: the account is not set up
    QString username;
    QString password; // always the plain password in memory
    bool ifauth = false;
    bool winrun = true;

    friend bool operator==(const MailSettings &, const MailSettings &) = default;
};

} // namespace tasks
