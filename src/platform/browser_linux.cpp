#include "browser.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace platform {

namespace {

// The openers hang under a holder that is never destroyed: ending the program must not end
// a browser that xdg-open holds in the foreground, and an opener still running then stays
// owned rather than lost.
QObject *openerHolder()
{
    static QObject *const holder = new QObject;
    return holder;
}

} // namespace

void openUrlWatched(const QUrl &url, QObject *context, std::function<void(bool opened)> done,
                    int answerMs)
{
    // Not a child of the asker: a browser that xdg-open holds in the foreground outlives the
    // window that asked for it, and deleting the process object would end it.
    auto *opener = new QProcess(openerHolder());
    auto answered = std::make_shared<bool>(false);
    const QPointer<QObject> asker(context);
    const auto answer = [answered, asker, done](bool opened) {
        if (*answered)
            return;
        *answered = true;
        if (asker)
            done(opened);
    };
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, answer](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         answer(false);
                         opener->deleteLater();
                     });
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, answer](int exitCode, QProcess::ExitStatus status) {
                         answer(status == QProcess::NormalExit && exitCode == 0);
                         opener->deleteLater();
                     });
    QTimer::singleShot(answerMs, opener, [answer] { answer(true); });
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    opener->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace platform
