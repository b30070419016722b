#pragma once

#include <QStringList>

// Addresses that must never reach a command as they stand: each would add to the command or
// start another, or is no mailbox at all. The same list goes through every door an address
// comes in by: the sender's flags, the SMTP session, the settings dialog, the task editor
// and a stored task; where a field takes a list, also in the middle of one.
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
        QString::fromUtf8("测试@example.org"),
        QStringLiteral("<you@example.org>"),
        QStringLiteral("@example.org"),
        QStringLiteral("you@"),
        QStringLiteral("not-an-address"),
    };
    return list;
}

// Lists of good addresses: refused where one address is taken (the sender, an address of
// the envelope), taken where recipients and copies are.
inline const QStringList &addressLists()
{
    static const QStringList list{
        QStringLiteral("a@example.org,b@example.org"),
        QStringLiteral("a@example.org;b@example.org"),
        QString::fromUtf8("a@example.org；b@example.org"),
    };
    return list;
}

// Each hostile address between two good ones, as a recipient or copy field holds them.
inline QStringList hostileAddressesInLists()
{
    QStringList out;
    for (const QString &bad : hostileAddresses())
        out << QStringLiteral("a@example.org; ") + bad + QStringLiteral(", b@example.org");
    return out;
}
