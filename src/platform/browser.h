#pragma once

#include <QUrl>

#include <functional>

class QObject;

namespace platform {

// Opens `url` with the desktop's handler for it (the browser for a web page or a local
// file, the mail program for mailto:) and says once, through `done`, whether it opened.
// On Linux xdg-open does the opening, and only its end tells: it may start, find no
// browser and fail a moment later. One still running after `answerMs` is taken to hold the
// browser it started. `done` runs from the event loop, never inside this call, and not at
// all once `context` is gone.
void openUrlWatched(const QUrl &url, QObject *context, std::function<void(bool opened)> done,
                    int answerMs = 5000);

} // namespace platform
