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
    // Why a mail did not go, or why its fate is unknown, as the check before sending or the
    // mailer found it; empty otherwise.
    QString failure{};
    // When a failed mail is tried again by itself; invalid when it is not, and the user's
    // "重新发送" is its only way out.
    QDateTime retryAt{};
    // For a mail the server took: the recipients it refused, one per line with its answer.
    QString refused{};

    bool isReminder() const { return entry.action == kActionReminder; }
    // Whether the user should look twice: a mail that did not go, that may not have arrived,
    // or that some of its recipients did not get.
    bool wentWrong() const
    {
        return outcome == Outcome::Failed || outcome == Outcome::MayHaveArrived ||
               !refused.isEmpty();
    }
};

} // namespace tasks
