#include "poweroff.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

class LogindPowerOff final : public PowerOff
{
public:
    bool powerOff(QString *error) override
    {
        QString reason = askLogind();
        if (reason.isEmpty())
            return true;
        // No logind (a container, another init system): systemctl may still reach the
        // service manager.
        const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
        if (!systemctl.isEmpty() &&
            QProcess::startDetached(systemctl, {QStringLiteral("poweroff")}))
            return true;
        if (error)
            *error = QStringLiteral("无法关闭计算机：%1").arg(reason);
        return false;
    }

private:
    // Empty when logind took the request, else why not.
    static QString askLogind()
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return bus.lastError().message();
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
        // Not interactive: nobody may be at the machine to answer an authentication prompt.
        call << false;
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            return reply.errorMessage();
        return {};
    }
};

} // namespace

std::unique_ptr<PowerOff> createPlatformPowerOff()
{
    return std::make_unique<LogindPowerOff>();
}

} // namespace platform
