#include "taskrunner.h"

#include "clock.h"
#include "placeholders.h"
#include "schedulerhost.h"
#include "taskbook.h"

#include "platform/filesystem.h"
#include "platform/poweroff.h"

#include <iterator>

namespace tasks {

TaskRunner::TaskRunner(TaskBook *book, SchedulerHost *host, platform::PowerOff *powerOff,
                       const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_book(book)
    , m_record(book)
    , m_host(host)
    , m_powerOff(powerOff)
    , m_clock(clock)
    , m_mailer(clock)
{
    Q_ASSERT(m_book && m_host && m_powerOff && m_clock);
    connect(&m_mailer, &TaskMailer::finished, this, &TaskRunner::mailFinished);
    // A file that cannot be written now keeps the old token, which providers go on taking
    // for a while; the next save writes the new one from memory.
    connect(&m_mailer, &TaskMailer::refreshTokenRenewed, this,
            [this](const QString &previous, const QString &renewed) {
                m_book->renewRefreshToken(previous, renewed, nullptr);
            });
    // After the final "." only the server knows whether it took the mail: the journal must
    // know the end went out, so that a crash before the answer is told for what it is.
    m_mailer.setMessageEndGate([this](QString *why) {
        if (!m_running || m_record->noteMessageEnd(m_running->runId, why))
            return true;
        m_endNotRecorded = true;
        return false;
    });
}

TaskRunner::~TaskRunner() = default;

bool TaskRunner::run(const RunRequest &request, QString *notRecorded)
{
    const std::optional<TaskEntry> entry = ParseTaskLine(request.line);
    if (m_busy || !entry)
        return false;

    QString detailError;
    TaskDetail detail = m_book->loadDetail(entry->number, &detailError);
    const bool detailMissing =
        detailError.isEmpty() &&
        !platform::FileSystem::exists(taskDetailPath(m_book->folder(), entry->number));
    // A reminder still reminds, and its box says why its text cannot be shown rather
    // than showing nothing.
    if (!detailError.isEmpty() && entry->action != kActionMail)
        detail.body = QStringList{detailError};

    // Nothing of the run may happen before it is on record: a crash after this point is
    // known at the next start, a run that cannot be recorded does not start.
    QString error;
    bool refused = false;
    const QString runId = m_record->beginRun(entry->number, request.due, request.line,
                                             request.attempt, request.reason, &error, &refused);
    // A run the journal cannot take does not start, and leaves no trace in memory either:
    // no box, no failure, no row that claims it ran. The caller tells the user.
    const auto notStarted = [&] {
        if (!runId.isEmpty())
            m_record->withdrawRun(runId);
        if (notRecorded)
            *notRecorded = error;
        return false;
    };
    if (refused)
        return false;
    if (runId.isEmpty())
        return notStarted();
    m_running = RunningTask{runId, request, *entry, std::move(detail), m_clock->now()};
    // The subject and text name the day the run was due, also when it is made up later.
    m_running->entry.subject = expandPlaceholders(entry->subject, request.due);
    m_running->detail.body = expandPlaceholders(m_running->detail.body, request.due);

    const RunningTask &task = *m_running;
    bool started = true;
    if (task.entry.action != kActionMail) {
        started = m_record->noteShown(runId, &error);
        if (started)
            QMetaObject::invokeMethod(this, &TaskRunner::completeRun, Qt::QueuedConnection);
    } else if (detailMissing) {
        // A mail without its content would go out empty or nowhere: that is a failure,
        // not a run, and it will not pass by waiting.
        started = failBeforeSending(
            QStringLiteral("任务内容文件 Task%1.ini 不存在，邮件没有发送。").arg(entry->number),
            false, &error);
    } else if (!detailError.isEmpty()) {
        started = failBeforeSending(detailError, false, &error);
    } else if (task.detail.recipient.trimmed().isEmpty()) {
        started = failBeforeSending(QStringLiteral("邮件没有收件人，没有发送。"), false, &error);
    } else if (!m_record->noteSending(runId, &error)) {
        started = false;
    } else {
        m_endNotRecorded = false;
        TaskMail mail{task.detail.recipient, task.detail.cc, task.entry.subject, task.detail.body,
                      task.detail.attachment};
        mail.lastTry = task.request.attempt > int(std::size(kRetryDelayMinutes));
        if (!m_mailer.send(m_book->mailSettings(), mail))
            fail(QStringLiteral("邮件发送器正忙。"), true);
    }
    if (!started) {
        m_running.reset();
        return notStarted();
    }
    m_busy = true;
    return true;
}

// A failure found before anything went to the server is the run's first effect: on record
// at once, or the run does not start. The user hears of it from the event loop.
bool TaskRunner::failBeforeSending(const QString &reason, bool transient, QString *error)
{
    const QDateTime retryAt = retryTime(transient);
    if (!m_record->noteFailedAtOnce(m_running->runId, transient, retryAt, reason, error))
        return false;
    m_running->outcome = RunReport::Outcome::Failed;
    QMetaObject::invokeMethod(
        this,
        [this, reason, retryAt] {
            keepFailure(reason, retryAt);
            completeRun();
        },
        Qt::QueuedConnection);
    return true;
}

// A failure after the mail was on its way (whose sending is on record).
void TaskRunner::fail(const QString &reason, bool transient)
{
    QMetaObject::invokeMethod(
        this,
        [this, reason, transient] {
            noteFailure(reason, transient);
            completeRun();
        },
        Qt::QueuedConnection);
}

// When a failed send is tried again: when it may pass and tries are left; else never.
QDateTime TaskRunner::retryTime(bool transient) const
{
    const int attempt = m_running->request.attempt;
    const bool retry = transient && attempt <= int(std::size(kRetryDelayMinutes));
    return retry ? m_clock->now().addSecs(60 * kRetryDelayMinutes[attempt - 1]) : QDateTime();
}

// Puts a failed send on record, with the time of its next try when it may pass and tries
// are left, and keeps both for the run's report.
void TaskRunner::noteFailure(const QString &reason, bool transient)
{
    m_running->outcome = RunReport::Outcome::Failed;
    const QDateTime retryAt = retryTime(transient);
    m_record->noteFailed(m_running->runId, transient, retryAt, reason);
    keepFailure(reason, retryAt);
}

void TaskRunner::keepFailure(const QString &reason, const QDateTime &retryAt)
{
    m_running->failure = reason;
    m_running->retryAt = retryAt;
    m_host->showMailStatus(u'<' + m_running->detail.recipient + u'>' +
                           QStringLiteral("邮件发送失败..."));
}

void TaskRunner::mailFinished(const TaskMailResult &result)
{
    if (!m_running)
        return;
    const RunningTask &task = *m_running;
    if (result.sent) {
        m_running->outcome = RunReport::Outcome::Sent;
        const QString address = u'<' + task.detail.recipient + u'>';
        // The server took the mail for some of its addresses only: whoever did not get it
        // would otherwise never be known. They are on record with the mail, which is sent,
        // so none of them is tried again.
        QString reply = result.lastReply;
        if (!result.refusedRecipients.isEmpty())
            reply += QStringLiteral("；") + result.refusalText(QStringLiteral("；"));
        m_record->noteSent(task.runId, reply);
        m_host->showMailStatus(address + QStringLiteral("邮件发送成功..."));
        if (!result.refusedRecipients.isEmpty())
            m_running->refused = result.refusalText(QStringLiteral("\n"));
    } else if (result.mayHaveArrived()) {
        noteMayHaveArrived(result.reportText());
    } else if (m_endNotRecorded) {
        // Nothing the server could take went out; the journal may take it later.
        noteFailure(result.reportText(), true);
    } else {
        QString reason = result.reportText();
        if (!result.refusedRecipients.isEmpty())
            reason += u'\n' + result.refusalText(QStringLiteral("\n"));
        noteFailure(reason, result.isTransient());
    }
    completeRun();
}

// The server had the whole message and did not answer: the run stays a mail that may have
// gone, its row waits for the user, and the user is asked at once.
void TaskRunner::noteMayHaveArrived(const QString &reason)
{
    m_running->outcome = RunReport::Outcome::MayHaveArrived;
    m_running->failure = reason;
    const RunningTask &task = *m_running;
    m_record->noteUnknown(task.runId, reason);
    m_record->markUncertain(task.runId);
    m_host->showMailStatus(u'<' + task.detail.recipient + u'>' +
                           QStringLiteral("邮件可能已经发送..."));
    RunDecision decision;
    decision.number = task.entry.number;
    decision.subject = task.entry.subject;
    decision.due = task.request.due;
    decision.runId = task.runId;
    decision.reason = reason;
    decision.messageEnd = RunRecord::MessageEnd::Sent;
    m_host->askAboutUncertainRuns({decision});
}

void TaskRunner::completeRun()
{
    const RunningTask task = std::move(*m_running);
    m_running.reset();

    QString error;
    bool saved = m_record->recordRunOutcome(task.runId, &error);
    // The machine goes off right after: what a tick would save at its end must be on disk.
    if (saved && task.entry.power == kPowerOff)
        saved = m_book->saveUnsaved(&error);
    if (!saved)
        m_host->reportError(error);

    m_host->showWindow();
    m_host->showRunReport(RunReport{task.entry, task.detail, task.request.due, task.started,
                                    task.request.reason, task.outcome, task.failure, task.retryAt,
                                    task.refused});

    if (task.entry.power == kPowerOff && saved) {
        if (!m_powerOff->powerOff(&error))
            m_host->reportError(error);
    }
    QMetaObject::invokeMethod(
        this,
        [this, number = task.entry.number] {
            m_busy = false;
            Q_EMIT finished(number);
        },
        Qt::QueuedConnection);
}

} // namespace tasks
