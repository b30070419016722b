#pragma once

#include <QStringList>

// Addresses that must never reach a command as they stand: each would add to the command or
// start another, hold a list, or is no mailbox at all. The same list goes through every
// door an address comes in by: the sender's flags, the SMTP session, the settings dialog
// and the task editor.
inline const QStringList &hostileAddresses()
{
    static const QStringList list{
        QStringLiteral("you@example.org>\r\nDATA\r\nSubject: injected\r\n\r\nhi\r\n.\r\nQUIT"),
        QStringLiteral("you@example.org\nRSET"),
        QStringLiteral("you@example.org\rRSET"),
        QStringLiteral("x <you3@example.org> NOTIFY=NEVER"),
        QStringLiteral("c@example.org> ORCPT=rfc822;boss@example.org <"),
        QStringLiteral("you@example.org SIZE=1"),
        QString::fromUtf8("you@exam\0ple.org", 16),
        QStringLiteral("a@example.org,b@example.org"),
        QStringLiteral("a@example.org;b@example.org"),
        QString::fromUtf8("测试@example.org"),
        QStringLiteral("<you@example.org>"),
        QStringLiteral("@example.org"),
        QStringLiteral("you@"),
        QStringLiteral("not-an-address"),
    };
    return list;
}
