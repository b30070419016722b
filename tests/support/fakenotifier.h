/*
 * Keeps notifications in memory in the order they come and lets a test answer one by its index,
 * through the signal the program listens to.
 */
#pragma once

#include "platform/notifier.h"

// Records each notification; a test plays the user's click with actionInvoked().
class FakeNotifier final : public platform::Notifier
{
public:
    struct Shown
    {
        QString tag;
        QString title;
        QString body;
        QStringList actionKeys;
    };

    bool supportsActions() const override { return actions; }
    void notify(const QString &tag, const QString &title, const QString &body,
                const QList<Action> &offered) override
    {
        Shown shown{tag, title, body, {}};
        for (const Action &action : offered)
            shown.actionKeys << action.key;
        notifications << shown;
    }
    // The index counts from 0 and must exist; the key is sent as given, without a check against
    // that notification's actionKeys.
    void click(int index, const QString &key)
    {
        Q_EMIT actionInvoked(notifications.at(index).tag, key);
    }

    bool actions = true;
    QList<Shown> notifications;
};
