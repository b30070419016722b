#pragma once

#include <QtGlobal>

namespace platform {

// How large each kind of file the program or the sender reads may be. A file beyond its
// limit is refused instead of read: /dev/zero or a disk image named by mistake would
// otherwise fill the memory. One value per kind, so the settings dialog, the task mailer
// and the sender cannot disagree about the same file.
namespace FileLimits {

// The lists, the detail files and the settings: far beyond any real use (100,000 tasks
// take about 10 MiB), so a larger file is not one the program wrote.
inline constexpr qint64 kTaskFile = 64 * 1024 * 1024;
// A bundle of certificate authorities (PEM); a system's whole bundle takes well under 1 MiB.
inline constexpr qint64 kCaFile = 4 * 1024 * 1024;
// The first line of a password file, the password itself.
inline constexpr qint64 kPasswordLine = 4 * 1024;
// The text of a mail given to the sender as a file.
inline constexpr qint64 kMailText = 16 * 1024 * 1024;
// The per-user key that seals the mail password.
inline constexpr qint64 kKeyFile = 4 * 1024;

} // namespace FileLimits

} // namespace platform
