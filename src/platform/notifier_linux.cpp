/*
 * Shows messages through the desktop's notification service over D-Bus and passes the user's
 * clicks back. The factory first asks the service what it can do and gives a notifier only if it
 * answers. notify() sends without waiting, and the id in the reply is stored in two maps. Incoming
 * signals carry an id, which one map turns back into a tag; the other lets a later message replace
 * the earlier one.
 */
#include "platform/dbusnotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The freedesktop notification service (org.freedesktop.Notifications, version 1.2): Notify
// with the actions as key/label pairs; ActionInvoked and NotificationClosed name the
// notification by the id Notify returned.
class DBusNotifier final : public Notifier
{
    Q_OBJECT
public:
    DBusNotifier(QDBusConnection bus, QString appName, bool actions)
        : m_bus(std::move(bus))
        , m_appName(std::move(appName))
        , m_actions(actions)
    {
        // The slots are found by their text signatures, so their parameter types must match the
        // arguments of the D-Bus signals.
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onClosed(uint, uint)));
    }

    bool supportsActions() const override { return m_actions; }

    void notify(const QString &tag, const QString &title, const QString &body,
                const QList<Action> &actions) override
    {
        QStringList pairs;
        for (const Action &action : actions)
            pairs << action.key << action.label;
        // Id 0 asks for a new notification, a known id replaces that one. The uchar and int casts
        // fix the D-Bus types of urgency and timeout; -1 leaves the duration to the server.
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // The body is markup to many servers: plain text must not be read as tags.
        QString plainBody = body.toHtmlEscaped();
        // A notification shown again under its tag takes the place of the one before.
        call << m_appName << m_ids.value(tag, 0) << QString() << title << plainBody << pairs
             << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}} << int(-1);
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        // The id is known only once the reply arrives. With `this` as context, the lambda does not
        // run after the notifier is gone.
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, tag](QDBusPendingCallWatcher *finished) {
                    finished->deleteLater();
                    const QDBusPendingReply<uint> reply = *finished;
                    if (reply.isValid()) {
                        m_tags.insert(reply.value(), tag);
                        m_ids.insert(tag, reply.value());
                    }
                });
    }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &key)
    {
        // An id that is not in the map, such as one from another program's notification, is
        // ignored.
        if (const auto found = m_tags.constFind(id); found != m_tags.constEnd())
            Q_EMIT actionInvoked(*found, key);
    }
    void onClosed(uint id, uint)
    {
        if (const auto found = m_tags.constFind(id); found != m_tags.constEnd()) {
            // If a tag was shown as 7 and later as 9, closing 7 must leave the tag's entry for 9
            // in place.
            if (m_ids.value(*found) == id)
                m_ids.remove(*found);
            m_tags.erase(found);
        }
    }

private:
    QDBusConnection m_bus;
    QString m_appName;
    bool m_actions;
    QHash<uint, QString> m_tags; // notification id → the tag it was shown with
    QHash<QString, uint> m_ids;  // tag → the id of its latest notification
};

} // namespace

std::unique_ptr<Notifier> createDesktopNotifier(const QString &appName)
{
    return createDBusNotifier(QDBusConnection::sessionBus(), appName);
}

std::unique_ptr<Notifier> createDBusNotifier(const QDBusConnection &bus, const QString &appName)
{
    if (!bus.isConnected() || !bus.interface())
        return nullptr;
    // A service that is not running but can be activated is accepted too: the call below starts
    // it.
    if (!bus.interface()->isServiceRegistered(kService).value() &&
        !bus.interface()->activatableServiceNames().value().contains(kService))
        return nullptr;
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                      QStringLiteral("GetCapabilities"));
    // Blocks the caller for up to three seconds; a timeout, an error or an empty reply means no
    // notifier.
    const QDBusMessage reply = bus.call(ask, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return nullptr;
    const bool actions =
        reply.arguments().constFirst().toStringList().contains(QStringLiteral("actions"));
    return std::make_unique<DBusNotifier>(bus, appName, actions);
}

} // namespace platform

#include "notifier_linux.moc"
