#include "platform/notifier.h"

namespace platform {

// The tray's balloon is Windows' notification; the window side shows it.
std::unique_ptr<Notifier> createDesktopNotifier(const QString &)
{
    return nullptr;
}

} // namespace platform
