#pragma once

// The blocking wrapper, for programs without a window (the command-line sender): starts
// an asynchronous mail operation (the SMTP session's requests, the task mailer's send)
// and runs the calling thread's events in a local loop until the operation's finished()
// signal brings the result. A program with a window must not use it: its timers and
// clicks would run inside the call, and could start another send from there.

#include <QEventLoop>
#include <QObject>

#include <optional>

namespace mail {

// Calls start(), which starts the operation and returns whether it did, then waits for
// `finished` of `operation`. Returns the signal's result; nothing when the operation did
// not start, or when the application asked every event loop to exit before the result
// came (the operation then still runs).
template<typename Operation, typename Result, typename Start>
std::optional<Result> runBlocking(Operation *operation, void (Operation::*finished)(const Result &),
                                  Start &&start)
{
    std::optional<Result> result;
    QEventLoop loop;
    const QMetaObject::Connection connection =
        QObject::connect(operation, finished, &loop, [&](const Result &r) {
            result = r;
            loop.quit();
        });
    if (start() && !result)
        loop.exec();
    QObject::disconnect(connection);
    return result;
}

} // namespace mail
