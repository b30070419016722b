// The desktop notifier against a notification server of the test's own on a private
// session bus: what goes out on the wire, and which clicks come back.
#ifndef _WIN32

#include "platform/dbusnotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using platform::Notifier;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// A notification server as a desktop runs one: answers GetCapabilities and Notify and
// remembers each Notify. It runs in a thread of its own, so that the notifier's blocking
// capability question, made from the test's thread, gets its answer.
class FakeNotificationServer final : public QDBusVirtualObject
{
public:
    struct Notification
    {
        uint id = 0;
        uint replaces = 0;
        QString signature;
        QString appName;
        QString title;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit FakeNotificationServer(QStringList capabilities)
        : m_capabilities(std::move(capabilities))
    {}

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != kInterface)
            return false;
        if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QVariant(m_capabilities)));
            return true;
        }
        if (message.member() != QLatin1String("Notify"))
            return false;
        const QList<QVariant> args = message.arguments();
        Notification shown;
        shown.signature = message.signature();
        // A notification that replaces another keeps its id.
        shown.replaces = args.value(1).toUInt();
        shown.id = shown.replaces != 0 ? shown.replaces : ++m_lastId;
        if (args.size() == 8) {
            shown.appName = args.at(0).toString();
            shown.title = args.at(3).toString();
            shown.body = args.at(4).toString();
            shown.actions = args.at(5).toStringList();
            shown.hints = qdbus_cast<QVariantMap>(args.at(6));
            shown.expireTimeout = args.at(7).toInt();
        }
        // The id is on its way before the test can see the notification and play a click.
        connection.send(message.createReply(QVariant::fromValue(shown.id)));
        QMutexLocker lock(&m_mutex);
        m_shown << shown;
        return true;
    }

    QList<Notification> shown() const
    {
        QMutexLocker lock(&m_mutex);
        return m_shown;
    }

private:
    const QStringList m_capabilities;
    std::atomic<uint> m_lastId = 40;
    mutable QMutex m_mutex;
    QList<Notification> m_shown;
};

// A session bus of the test's own, so that nothing reaches the desktop of whoever runs the
// tests and nothing there answers in the fake server's place.
class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--nosyslog"), QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateSessionBus()
    {
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    QString address() const { return m_address; }

    // A connection of its own, as another program on the bus has.
    QDBusConnection connect(const QString &role)
    {
        static int count = 0;
        const QString name = QStringLiteral("notifier-test-%1-%2").arg(role).arg(++count);
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

class DesktopNotifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            << "dbus-daemon is missing: scripts/deps installs it";
        ASSERT_FALSE(m_bus.address().isEmpty()) << "dbus-daemon gave no address";
        m_serverBus = m_bus.connect(QStringLiteral("server"));
        ASSERT_TRUE(m_serverBus.isConnected()) << m_serverBus.lastError().message().toStdString();
        m_programBus = m_bus.connect(QStringLiteral("program"));
        ASSERT_TRUE(m_programBus.isConnected());
    }
    void TearDown() override
    {
        if (m_server) {
            m_serverBus.unregisterObject(kPath);
            m_serverBus.unregisterService(kService);
        }
        m_serverThread.quit();
        m_serverThread.wait();
    }

    void startServer(const QStringList &capabilities)
    {
        m_server = std::make_unique<FakeNotificationServer>(capabilities);
        m_server->moveToThread(&m_serverThread);
        m_serverThread.start();
        ASSERT_TRUE(m_serverBus.registerVirtualObject(kPath, m_server.get()));
        ASSERT_TRUE(m_serverBus.registerService(kService));
    }

    // Waits until the server has shown `count` notifications.
    QList<FakeNotificationServer::Notification> waitForShown(int count) const
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_server->shown().size() >= count; }, 5000));
        return m_server->shown();
    }

    // A signal of the notification interface, sent as `from` sends it.
    static void sendSignal(QDBusConnection from, const QString &name, const QVariantList &args)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
        signal.setArguments(args);
        ASSERT_TRUE(from.send(signal));
    }

    PrivateSessionBus m_bus;
    QDBusConnection m_serverBus{QString()};
    QDBusConnection m_programBus{QString()};
    QThread m_serverThread;
    std::unique_ptr<FakeNotificationServer> m_server;
};

TEST_F(DesktopNotifierTest, NoNotifierWhereTheBusHasNoNotificationService)
{
    EXPECT_EQ(platform::createDBusNotifier(m_programBus, QStringLiteral("Vantoreshel")), nullptr);
}

TEST_F(DesktopNotifierTest, AsksTheServerWhetherItHasActions)
{
    startServer({QStringLiteral("body")});
    const std::unique_ptr<Notifier> notifier =
        platform::createDBusNotifier(m_programBus, QStringLiteral("Vantoreshel"));
    ASSERT_NE(notifier, nullptr);
    EXPECT_FALSE(notifier->supportsActions());
}

TEST_F(DesktopNotifierTest, ShowsPlainTextWithActionsAndReportsTheClickByTag)
{
    startServer({QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")});
    const std::unique_ptr<Notifier> notifier =
        platform::createDBusNotifier(m_programBus, QStringLiteral("Vantoreshel V1.0"));
    ASSERT_NE(notifier, nullptr);
    EXPECT_TRUE(notifier->supportsActions());
    QSignalSpy clicks(notifier.get(), &Notifier::actionInvoked);

    notifier->notify(QStringLiteral("run-7"), QStringLiteral("定时提醒：周会"),
                     QStringLiteral("<b>A&B</b> 会议室 <3"),
                     {{Notifier::kDefaultAction, QStringLiteral("显示")},
                      {QStringLiteral("snooze-10"), QStringLiteral("10分钟后提醒")}});
    notifier->notify(QStringLiteral("run-8"), QStringLiteral("邮件已发送"), QString(), {});
    const auto shown = waitForShown(2);
    ASSERT_EQ(shown.size(), 2);
    const FakeNotificationServer::Notification &first = shown.at(0);
    EXPECT_EQ(first.signature, QStringLiteral("susssasa{sv}i"));
    EXPECT_EQ(first.appName, QStringLiteral("Vantoreshel V1.0"));
    EXPECT_EQ(first.title, QStringLiteral("定时提醒：周会"));
    // Servers with body markup would otherwise read the user's text as tags.
    EXPECT_EQ(first.body, QStringLiteral("&lt;b&gt;A&amp;B&lt;/b&gt; 会议室 &lt;3"));
    EXPECT_EQ(first.actions,
              QStringList({QStringLiteral("default"), QStringLiteral("显示"),
                           QStringLiteral("snooze-10"), QStringLiteral("10分钟后提醒")}));
    EXPECT_EQ(first.hints.value(QStringLiteral("urgency")).toInt(), 1);
    EXPECT_EQ(first.expireTimeout, -1);
    EXPECT_TRUE(shown.at(1).actions.isEmpty());

    sendSignal(m_serverBus, QStringLiteral("ActionInvoked"),
               {first.id, QStringLiteral("snooze-10")});
    sendSignal(m_serverBus, QStringLiteral("ActionInvoked"),
               {shown.at(1).id, Notifier::kDefaultAction});
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicks.size() >= 2; }, 5000));
    EXPECT_EQ(clicks.at(0), QVariantList({QStringLiteral("run-7"), QStringLiteral("snooze-10")}));
    EXPECT_EQ(clicks.at(1),
              QVariantList({QStringLiteral("run-8"), QString(Notifier::kDefaultAction)}));
}

// A notification shown again under its tag replaces the one before, as a summary that grows
// does; another tag, or one whose notification the server has closed, gets a new one.
TEST_F(DesktopNotifierTest, ANotificationUnderTheSameTagReplacesTheOneBefore)
{
    startServer({QStringLiteral("actions")});
    const std::unique_ptr<Notifier> notifier =
        platform::createDBusNotifier(m_programBus, QStringLiteral("Vantoreshel"));
    ASSERT_NE(notifier, nullptr);
    QSignalSpy clicks(notifier.get(), &Notifier::actionInvoked);
    notifier->notify(QStringLiteral("burst"), QStringLiteral("邮件:周报"), QString(), {});
    ASSERT_EQ(waitForShown(1).size(), 1);
    const uint first = m_server->shown().at(0).id;
    // The program learns the id from the server's answer: once a click on it is reported,
    // the answer is in.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sendSignal(m_serverBus, QStringLiteral("ActionInvoked"),
                       {first, Notifier::kDefaultAction});
            return !clicks.isEmpty();
        },
        5000));
    notifier->notify(QStringLiteral("burst"), QStringLiteral("2 个任务已执行"), QString(), {});
    notifier->notify(QStringLiteral("other"), QStringLiteral("提醒:喝水"), QString(), {});
    auto shown = waitForShown(3);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown.at(1).title, QStringLiteral("2 个任务已执行"));
    EXPECT_EQ(shown.at(1).replaces, first);
    EXPECT_EQ(shown.at(2).replaces, 0u);

    // Once the server has closed it, the tag shows anew. The close has arrived when a click
    // on a notification signalled after it is reported.
    clicks.clear();
    sendSignal(m_serverBus, QStringLiteral("NotificationClosed"), {first, uint(2)});
    sendSignal(m_serverBus, QStringLiteral("ActionInvoked"),
               {shown.at(2).id, Notifier::kDefaultAction});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clicks.isEmpty(); }, 5000));
    notifier->notify(QStringLiteral("burst"), QStringLiteral("3 个任务已执行"), QString(), {});
    shown = waitForShown(4);
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown.at(3).replaces, 0u);
}

// A click reaches the program only from the server it asked, for a notification of its own
// that is still open: a snooze is a new task, which no other program on the bus may add.
TEST_F(DesktopNotifierTest, IgnoresClicksItDidNotAskFor)
{
    startServer({QStringLiteral("actions")});
    const std::unique_ptr<Notifier> notifier =
        platform::createDBusNotifier(m_programBus, QStringLiteral("Vantoreshel"));
    ASSERT_NE(notifier, nullptr);
    QSignalSpy clicks(notifier.get(), &Notifier::actionInvoked);
    notifier->notify(QStringLiteral("closed"), QStringLiteral("a"), QString(), {});
    notifier->notify(QStringLiteral("spoofed"), QStringLiteral("b"), QString(), {});
    notifier->notify(QStringLiteral("last"), QStringLiteral("c"), QString(), {});
    const auto shown = waitForShown(3);
    ASSERT_EQ(shown.size(), 3);

    // Another program's notification.
    sendSignal(m_serverBus, QStringLiteral("ActionInvoked"),
               {uint(shown.at(2).id + 100), QStringLiteral("snooze-5")});
    // One of ours that the server has closed since.
    sendSignal(m_serverBus, QStringLiteral("NotificationClosed"), {shown.at(0).id, uint(2)});
    sendSignal(m_serverBus, QStringLiteral("ActionInvoked"),
               {shown.at(0).id, QStringLiteral("snooze-5")});
    // The right id, from a program that is not the notification server.
    QDBusConnection other = m_bus.connect(QStringLiteral("other"));
    ASSERT_TRUE(other.isConnected());
    sendSignal(other, QStringLiteral("ActionInvoked"),
               {shown.at(1).id, QStringLiteral("snooze-60")});
    // A round trip to the bus, so that its signal has been passed on before the last one.
    ASSERT_TRUE(other.interface()->isServiceRegistered(kService).value());

    sendSignal(m_serverBus, QStringLiteral("ActionInvoked"),
               {shown.at(2).id, Notifier::kDefaultAction});
    // The bus passes signals on in order: a click for any signal before the last one
    // would have come before the last one's.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(clicks.cbegin(), clicks.cend(), [](const QList<QVariant> &click) {
                return click.at(0).toString() == QLatin1String("last");
            });
        },
        5000));
    ASSERT_EQ(clicks.size(), 1);
}

} // namespace

#endif
