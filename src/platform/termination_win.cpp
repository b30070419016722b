#include "termination.h"

namespace platform {

// The program is a GUI program without a console, so no console control events reach
// it. Logging off and shutting down arrive as WM_QUERYENDSESSION, which Qt passes on as
// the session manager's commitDataRequest; main() saves there. The watcher therefore
// stays inactive on Windows.
TerminationWatcher::TerminationWatcher(QObject *parent)
    : QObject(parent)
{}

TerminationWatcher::~TerminationWatcher() = default;

} // namespace platform
