#pragma once

#include "runjournal.h"
#include "taskdetail.h"
#include "taskentry.h"

#include <QDateTime>

namespace tasks {

// What the user is shown once a task has run: the task as it ran, its content and how the
// run ended. The window decides the wording; nothing here is a caption to be read back.
struct RunReport
{
    enum class Outcome {
        Shown,          // a reminder
        Sent,           // the server took the mail
        Failed,         // the mail did not go
        MayHaveArrived, // the server had the whole mail and did not answer
    };

    TaskEntry entry;
    TaskDetail detail;
    QDateTime due;     // the minute the run was due
    QDateTime started; // when it ran; later than `due` for a missed run made up
    RunReason reason = RunReason::Due;
    Outcome outcome = Outcome::Shown;

    bool isReminder() const { return entry.action == kActionReminder; }
};

} // namespace tasks
