/*
 * Hands the address to the Windows shell and passes its immediate verdict to the caller through
 * the event loop; nothing is waited for, so the time limit goes unused.
 */
#include "browser.h"

#include <QTimer>

#include <windows.h>

#include <shellapi.h>

namespace platform {

void openUrlWatched(const QUrl &url, QObject *context, std::function<void(bool opened)> done, int)
{
    // The shell answers at once whether a handler took the address.
    const QString address = url.isLocalFile() ? url.toLocalFile().replace(u'/', u'\\')
                                              : url.toString(QUrl::FullyEncoded);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(address.utf16()), nullptr,
                      nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; lower ones are error codes.
    const bool opened = result > 32;
    QTimer::singleShot(0, context, [done = std::move(done), opened] { done(opened); });
}

} // namespace platform
