#include "termination.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kSignalCount = std::size(kSignals);

// The self-pipe: the handler may only do async-signal-safe things, so it writes a byte
// and the event loop does the rest when the read end becomes readable.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount] = {};

void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    // A full pipe already holds a request that has not been read; losing this one is fine.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

bool isIgnored(int signalNumber)
{
    struct sigaction current = {};
    if (::sigaction(signalNumber, nullptr, &current) != 0)
        return false;
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
}

} // namespace

TerminationWatcher::TerminationWatcher(QObject *parent)
    : QObject(parent)
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        // A signal ignored by whoever started us stays ignored: "nohup vantoreshel" must
        // survive the terminal's hang-up, and a background job started by a script does
        // not take the script's Ctrl+C.
        if (isIgnored(kSignals[i]))
            continue;
        g_installed[i] = ::sigaction(kSignals[i], &action, &g_previous[i]) == 0;
    }

    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationWatcher::deliver);
    m_active = true;
}

TerminationWatcher::~TerminationWatcher()
{
    if (!m_active)
        return;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (g_installed[i])
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationWatcher::deliver()
{
    char drained[64];
    while (::read(g_pipe[0], drained, sizeof drained) > 0) {
    }
    if (m_delivering)
        return;
    m_delivering = true;
    Q_EMIT terminationRequested();
    m_delivering = false;
}

} // namespace platform
