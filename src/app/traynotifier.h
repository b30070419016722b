#pragma once

#include "platform/notifier.h"

#include <QSystemTrayIcon>

// Where the desktop has no notification service: the tray icon's message. It offers no
// actions (the reminder's box does); a click on it reports the default action.
class TrayNotifier final : public platform::Notifier
{
public:
    explicit TrayNotifier(QSystemTrayIcon *tray)
        : Notifier(nullptr)
        , m_tray(tray)
    {
        connect(tray, &QSystemTrayIcon::messageClicked, this,
                [this] { Q_EMIT actionInvoked(m_lastTag, kDefaultAction); });
    }

    bool supportsActions() const override { return false; }
    void notify(const QString &tag, const QString &title, const QString &body,
                const QList<Action> &) override
    {
        m_lastTag = tag;
        m_tray->showMessage(title, body, QSystemTrayIcon::Information, 15000);
    }

private:
    QSystemTrayIcon *m_tray;
    QString m_lastTag;
};
