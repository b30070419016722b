#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// Shows a short message outside the program's windows, so that a run is seen when none
// of them is in view. A notification may offer actions; the user's choice comes back
// through actionInvoked() with the tag the notification was shown with.
class Notifier : public QObject
{
    Q_OBJECT
public:
    struct Action
    {
        QString key;   // what actionInvoked() reports
        QString label; // what the user sees
    };
    // Reported when the user clicks the notification itself.
    static inline const QString kDefaultAction = QStringLiteral("default");

    using QObject::QObject;

    // Whether notify() can offer actions; where it cannot, the program's own windows offer
    // them.
    virtual bool supportsActions() const = 0;
    // Shows `title` and `body` and returns at once; nothing is reported when it cannot.
    // Where the desktop can, it replaces the notification last shown under the same tag.
    virtual void notify(const QString &tag, const QString &title, const QString &body,
                        const QList<Action> &actions) = 0;

Q_SIGNALS:
    void actionInvoked(const QString &tag, const QString &key);
};

// The desktop's own notification service: on Linux the freedesktop notification service on
// the session bus, with actions where the server has them. Null when there is none (no
// session bus, no service, or Windows, where the tray's balloon stands in).
std::unique_ptr<Notifier> createDesktopNotifier(const QString &appName);

} // namespace platform
