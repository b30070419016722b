#pragma once

#include "account/mailsettings.h"

#include "platform/textfile.h"

#include <QHash>
#include <QString>

#include <optional>

namespace platform {
class SecretProtector;
}

namespace account {

inline const QString kSettingsFileName = QStringLiteral("Vantoreshel.tim");

// The settings file: the mail account, the autostart choice and the task counter in its
// section "smtpconfig". Each setting is one row of the table in accountfile.cpp: its key,
// how it is kept, its default and range, and when it is written; nowhere else names them.
// The password, the OAuth refresh token and the OAuth client secret are kept sealed by the
// secret protector; a value stored in the clear is read as it is and sealed at the next
// write. The keys of the sign-in kinds other than the password are written only once they
// are used, so a file from before them stays as it was.
class AccountFile
{
public:
    // `protector` must not be null and must outlive the file.
    AccountFile(QString path, platform::SecretProtector *protector);

    struct Content
    {
        platform::TextFile::ReadResult read = platform::TextFile::ReadResult::Missing;
        QString readError; // Failed: the sentence that says why
        MailSettings settings;
        std::optional<int> counter; // "taskco" when it is a number that fits
        // Set when the stored password could not be opened (key gone, value damaged).
        bool passwordLost = false;
        // The stored password is in the clear and should be sealed.
        bool passwordInClear = false;
        // The file was UTF-8 and was read as such; the next write makes it GB18030.
        bool readAsUtf8 = false;
        // The file has content but no section "smtpconfig": the account stays empty and
        // autostart off rather than take defaults that act.
        bool sectionMissing = false;
    };
    Content load();

    // Writes `settings` and `counter` into the file, keeping every other line of it.
    // A password the user has not changed since it was loaded keeps its stored bytes, also
    // one that could not be opened (so nothing is destroyed); a new one is sealed, and
    // when it cannot be, nothing is written. False with a readable reason on failure.
    bool save(const MailSettings &settings, int counter, QString *error);

    QString path() const { return m_path; }

    // How the user left the program's windows (a list's column widths, say), in the file's
    // section "view", which no account setting shares: read from the file as it is now,
    // nothing when the key is missing or the file cannot be read.
    std::optional<QString> viewValue(const QString &key) const;
    // Writes one such value, keeping every other line of the file; nothing while the file
    // has no account section yet. False with a readable reason on failure.
    bool saveViewValue(const QString &key, const QString &value, QString *error);

private:
    // One sealed value of the file.
    struct Secret
    {
        // The stored value as read, written back unchanged while the plain value is
        // unchanged (also one that could not be opened, so nothing is destroyed).
        QString stored;
        // The plain value as the load (or the last save) left it; the empty text when
        // the stored one could not be opened.
        QString asLoaded;
    };
    // Opens the stored value; nothing when it cannot be opened.
    std::optional<QString> open(Secret &secret, const QString &stored);
    // What to store for `plain`; nothing when it cannot be sealed.
    std::optional<QString> seal(const Secret &secret, const QString &plain);

    QString m_path;
    platform::SecretProtector *m_protector;
    QHash<QString, Secret> m_secrets; // by key
};

} // namespace account
