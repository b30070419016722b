#pragma once

#include "platform/notifier.h"

#include <QDBusConnection>

namespace platform {

// The freedesktop notification service on `bus`; null when the bus has none.
// createDesktopNotifier() uses it with the session bus; tests pass a bus of their own.
std::unique_ptr<Notifier> createDBusNotifier(const QDBusConnection &bus, const QString &appName);

} // namespace platform
