#include "taskbook.h"

#include "schedule.h"

#include "platform/durablefile.h"
#include "platform/filesystem.h"
#include "platform/textfile.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace tasks {

namespace {

int highestNumber(const TaskList &list)
{
    int highest = -1;
    for (const TaskRow &row : list.rows()) {
        if (row.entry)
            highest = std::max(highest, row.entry->number);
    }
    return highest;
}

int highestDetailFileNumber(const QString &folder)
{
    int highest = -1;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("Task*.ini")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QStringView middle = QStringView(name).mid(4, name.size() - 8);
        if (const auto number = parseTaskNumber(middle))
            highest = std::max(highest, *number);
    }
    return highest;
}

TaskStatus statusOf(RunRecord::Outcome outcome)
{
    switch (outcome) {
    case RunRecord::Outcome::Sent:
    case RunRecord::Outcome::MarkedSent:
        return TaskStatus::Sent;
    case RunRecord::Outcome::Failed:
        return TaskStatus::Failed;
    case RunRecord::Outcome::Shown:
        return TaskStatus::Reminded;
    case RunRecord::Outcome::Skipped:
        return TaskStatus::Skipped;
    case RunRecord::Outcome::Sending:
        return TaskStatus::Uncertain;
    case RunRecord::Outcome::None:
        break;
    }
    return TaskStatus::Completed;
}

// The try a completed row stands for: one whose outcome is known and after which no
// further try follows by itself. A try that failed in a way that may pass and waits for
// the next has no row: the run's row comes with its last try.
bool isLastTry(const RunRecord &run)
{
    return run.isFinished() &&
           !(run.outcome == RunRecord::Outcome::Failed && run.retryAt.isValid());
}

// One past `highest`, kept inside int for a list that already holds the largest number.
int after(int highest)
{
    return highest < std::numeric_limits<int>::max() ? highest + 1 : highest;
}

} // namespace

bool isTaskFileName(const QString &name)
{
    return name == kPendingFileName || name == kCompletedFileName ||
           name == account::kSettingsFileName || isTaskDetailFileName(name);
}

bool isBookFileName(const QString &name)
{
    return isTaskFileName(name) || name == kJournalFileName;
}

TaskBook::TaskBook(QString folder, platform::SecretProtector *protector, const Clock *clock,
                   QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_account(filePath(account::kSettingsFileName), protector)
    , m_journal(filePath(kJournalFileName), clock)
{}

QString TaskBook::filePath(const QString &name) const
{
    return m_folder + u'/' + name;
}

TaskBook::LoadReport TaskBook::load()
{
    LoadReport report;
    m_protectedFiles.clear();
    m_unsaved = 0;
    removeInterruptedSaves();

    const account::AccountFile::Content stored = m_account.load();
    const auto protect = [&](const QString &name, const QString &why) {
        report.unreadableFiles.append({name, why});
        m_protectedFiles.insert(name, why);
    };
    if (stored.read == platform::TextFile::ReadResult::Failed)
        protect(account::kSettingsFileName, stored.readError);
    m_settings = stored.settings;
    report.passwordLost = stored.passwordLost;
    report.settingsSectionMissing = stored.sectionMissing;

    const auto loadList = [&](const QString &name, TaskList &list, TaskStatus status) {
        QStringList lines;
        platform::TextCodec::FileEncoding encoding{};
        QString why;
        const auto read = platform::TextFile::readLines(filePath(name), &lines, &why, &encoding);
        if (read == platform::TextFile::ReadResult::Ok &&
            encoding == platform::TextCodec::FileEncoding::Utf8) {
            report.utf8Files << name;
            m_unsaved |= name == kPendingFileName ? PendingListFile : CompletedListFile;
        }
        if (read == platform::TextFile::ReadResult::Failed)
            protect(name, why);
        const int unreadable = list.setLines(lines, status);
        if (unreadable > 0)
            report.unreadableLines.append({name, unreadable});
    };
    loadList(kPendingFileName, m_pending, TaskStatus::Waiting);
    loadList(kCompletedFileName, m_completed, TaskStatus::Completed);
    if (stored.readAsUtf8) {
        report.utf8Files << account::kSettingsFileName;
        m_unsaved |= AccountSettingsFile;
    }

    // The counter must stay above every number in use, or a new task would take over
    // another task's detail file.
    const int inLists = std::max(highestNumber(m_pending), highestNumber(m_completed));
    if (stored.counter) {
        m_counter = std::max(*stored.counter, after(inLists));
    } else {
        // Missing or junk: the detail files tell which numbers were handed out before.
        m_counter = after(std::max(inLists, highestDetailFileNumber(m_folder)));
    }
    m_judgedDay = QDate();
    report.counterAtLimit = m_counter == std::numeric_limits<int>::max();

    QString journalError;
    if (!m_journal.load(&journalError))
        report.journalError = journalError;
    else
        recoverRuns(&report);

    // A password in the clear does not stay on disk a moment longer than it must, and a
    // file read as UTF-8 goes back in the program's own encoding; when a file cannot be
    // written now, the next save tries again.
    if (stored.passwordInClear)
        m_unsaved |= AccountSettingsFile;
    if (m_unsaved) {
        QString ignored;
        saveUnsaved(&ignored);
    }
    return report;
}

bool TaskBook::refuseProtected(const QString &name, QString *error) const
{
    const auto found = m_protectedFiles.constFind(name);
    if (found == m_protectedFiles.constEnd())
        return false;
    if (error) {
        *error = QStringLiteral("启动时%1为了不丢失其中的内容，本次不会覆盖这个文件。").arg(*found);
    }
    return true;
}

// Writes `files` and whatever earlier saves left unwritten, in the order pending list,
// completed list, settings, stopping at the first that fails. The lists may show a run's
// outcome only once the journal has it on disk, so the journal's waiting events go first.
bool TaskBook::save(unsigned files, QString *error)
{
    m_unsaved |= files;
    const unsigned lists = PendingListFile | CompletedListFile;
    if ((m_unsaved & lists) && !m_journal.flush(error))
        return false;
    const auto writeList = [&](unsigned bit, const QString &name, const TaskList &list) {
        if (!(m_unsaved & bit))
            return true;
        if (refuseProtected(name, error) ||
            !platform::TextFile::writeLines(filePath(name), list.lines(), error))
            return false;
        m_unsaved &= ~bit;
        return true;
    };
    if (!writeList(PendingListFile, kPendingFileName, m_pending) ||
        !writeList(CompletedListFile, kCompletedFileName, m_completed))
        return false;
    noteRecordedRuns();
    if (m_unsaved & AccountSettingsFile) {
        if (refuseProtected(account::kSettingsFileName, error) ||
            !m_account.save(m_settings, m_counter, error))
            return false;
        m_unsaved &= ~AccountSettingsFile;
    }
    return true;
}

bool TaskBook::writeRecoveryCopy(const QString &folder, QString *error)
{
    if (!platform::FileSystem::makeFolder(folder)) {
        if (error)
            *error = QStringLiteral("无法创建文件夹 %1").arg(folder);
        return false;
    }
    if (!platform::TextFile::writeLines(folder + u'/' + kPendingFileName, m_pending.lines(),
                                        error) ||
        !platform::TextFile::writeLines(folder + u'/' + kCompletedFileName, m_completed.lines(),
                                        error))
        return false;
    // The copy is made; a journal that cannot say so does not make it less good.
    m_journal.noteRecoveryCopy(folder);
    return true;
}

bool TaskBook::saveUnsaved(QString *error)
{
    return save(0, error) && m_journal.flush(error);
}

bool TaskBook::setMailSettings(const account::MailSettings &settings, QString *error)
{
    m_settings = settings;
    const bool saved = save(AccountSettingsFile, error);
    Q_EMIT mailSettingsChanged();
    return saved;
}

QString TaskBook::viewSetting(const QString &key) const
{
    if (m_protectedFiles.contains(account::kSettingsFileName))
        return {};
    return m_account.viewValue(key).value_or(QString());
}

bool TaskBook::setViewSetting(const QString &key, const QString &value, QString *error)
{
    if (refuseProtected(account::kSettingsFileName, error))
        return false;
    return m_account.saveViewValue(key, value, error);
}

bool TaskBook::renewRefreshToken(const QString &previous, const QString &renewed, QString *error)
{
    if (m_settings.oauth.refreshToken != previous || previous == renewed)
        return true;
    account::MailSettings settings = m_settings;
    settings.oauth.refreshToken = renewed;
    return setMailSettings(settings, error);
}

TaskDetail TaskBook::loadDetail(int number, QString *error) const
{
    return LoadTaskDetail(m_folder, number, error);
}

void TaskBook::judgeRow(int row)
{
    if (!m_judgedDay.isValid())
        return;
    const TaskRow &r = m_pending.row(row);
    if (r.entry)
        m_pending.setStatus(row, statusForDay(r.status, r.schedule, m_judgedDay));
}

TaskBook::WriteResult TaskBook::addTask(TaskEntry entry, const TaskDetail &detail, int *number,
                                        QString *error)
{
    // At the counter's end a new task takes the lowest number nothing uses, so a number
    // that a hand edit pushed to the limit never locks the user out.
    const bool atLimit = m_counter == std::numeric_limits<int>::max();
    entry.number = atLimit ? lowestFreeNumber() : m_counter;
    if (entry.number < 0) {
        if (error)
            *error = QStringLiteral("任务编号已经用完，不能再新增任务。");
        return WriteResult::DetailNotWritten;
    }
    if (number)
        *number = entry.number;
    if (!SaveTaskDetail(m_folder, entry.number, detail, error))
        return WriteResult::DetailNotWritten;
    m_pending.append(FormatTaskLine(entry), TaskStatus::Waiting);
    judgeRow(m_pending.count() - 1);
    if (!atLimit)
        ++m_counter;
    return save(PendingListFile | AccountSettingsFile, error) ? WriteResult::Saved
                                                              : WriteResult::NotSaved;
}

TaskBook::WriteResult TaskBook::replaceTask(const TaskEntry &entry, const TaskDetail &detail,
                                            QString *error)
{
    const int row = m_pending.rowOfNumber(entry.number);
    if (row < 0)
        return WriteResult::TaskGone;
    if (!SaveTaskDetail(m_folder, entry.number, detail, error))
        return WriteResult::DetailNotWritten;
    m_pending.replace(row, FormatTaskLine(entry), TaskStatus::Waiting);
    judgeRow(row);
    return save(PendingListFile, error) ? WriteResult::Saved : WriteResult::NotSaved;
}

int TaskBook::lowestFreeNumber() const
{
    QSet<int> used;
    for (const TaskList *list : {&m_pending, &m_completed}) {
        for (const TaskRow &row : list->rows()) {
            if (row.entry)
                used.insert(row.entry->number);
        }
    }
    for (int number = 0; number < std::numeric_limits<int>::max(); ++number) {
        if (!used.contains(number) &&
            !platform::FileSystem::exists(taskDetailPath(m_folder, number)))
            return number;
    }
    return -1;
}

bool TaskBook::numberInUse(int number) const
{
    return m_pending.rowOfNumber(number) >= 0 || m_completed.rowOfNumber(number) >= 0;
}

void TaskBook::removeDetailIfUnused(int number) const
{
    if (!numberInUse(number))
        platform::FileSystem::remove(taskDetailPath(m_folder, number));
}

bool TaskBook::removeRow(TaskList &list, unsigned file, quint64 key, QString *error)
{
    const int row = list.rowOfKey(key);
    if (row < 0)
        return true;
    const std::optional<TaskEntry> entry = list.entry(row);
    list.remove(row);
    // The detail file goes only once no file on disk names its number any more: a list
    // that could not be saved would otherwise keep lines whose content is gone.
    const bool saved = save(file, error);
    if (saved && entry)
        removeDetailIfUnused(entry->number);
    return saved;
}

bool TaskBook::removePendingRow(quint64 key, QString *error)
{
    return removeRow(m_pending, PendingListFile, key, error);
}

bool TaskBook::removeCompletedRow(quint64 key, QString *error)
{
    return removeRow(m_completed, CompletedListFile, key, error);
}

bool TaskBook::removeRowUndoably(bool pending, quint64 key, RemovedRow *removed, QString *error)
{
    TaskList &list = pending ? m_pending : m_completed;
    const int row = list.rowOfKey(key);
    *removed = RemovedRow{};
    if (row < 0)
        return true;
    const TaskRow &r = list.row(row);
    RemovedRow taken{pending,     row,   r.line, r.status, r.note, r.retryAt,
                     m_judgedDay, false, {},     r.ranAt,  r.tries};
    const std::optional<TaskEntry> entry = r.entry;
    const QString detailPath = entry ? taskDetailPath(m_folder, entry->number) : QString();
    if (entry && platform::FileSystem::exists(detailPath))
        taken.detail = loadDetail(entry->number);
    const bool saved = pending ? removePendingRow(key, error) : removeCompletedRow(key, error);
    taken.detailRemoved = taken.detail && !platform::FileSystem::exists(detailPath);
    *removed = taken;
    return saved;
}

TaskBook::WriteResult TaskBook::restoreRow(const RemovedRow &removed, QString *error)
{
    if (removed.position < 0)
        return WriteResult::Saved;
    const std::optional<TaskEntry> entry = ParseTaskLine(removed.line);
    if (entry) {
        const bool fileThere =
            platform::FileSystem::exists(taskDetailPath(m_folder, entry->number));
        // Once its file went, a number is free for a new task at the counter's end: the
        // row must not come back to another task's content.
        if (removed.detailRemoved && (numberInUse(entry->number) || fileThere)) {
            if (error)
                *error = QStringLiteral("任务编号 %1 已经给了新的任务，不能撤销删除。")
                             .arg(entry->number);
            return WriteResult::DetailNotWritten;
        }
        if (!fileThere && removed.detail &&
            !SaveTaskDetail(m_folder, entry->number, *removed.detail, error))
            return WriteResult::DetailNotWritten;
    }
    TaskList &list = removed.pending ? m_pending : m_completed;
    const int row = std::min(removed.position, list.count());
    list.insert(row, removed.line, removed.status);
    list.setOutcome(row, removed.status, removed.note, removed.retryAt);
    if (removed.ranAt.isValid() || removed.tries > 0)
        list.setRunTime(row, removed.ranAt, removed.tries);
    if (removed.pending && removed.judgedDay != m_judgedDay)
        judgeRow(row);
    return save(removed.pending ? PendingListFile : CompletedListFile, error)
               ? WriteResult::Saved
               : WriteResult::NotSaved;
}

bool TaskBook::clearCompleted(QString *error)
{
    QList<int> numbers;
    for (const TaskRow &row : m_completed.rows()) {
        if (row.entry && !numbers.contains(row.entry->number))
            numbers << row.entry->number;
    }
    m_completed.clear();
    const bool saved = save(CompletedListFile, error);
    for (const int number : std::as_const(numbers)) {
        if (saved)
            removeDetailIfUnused(number);
    }
    return saved;
}

void TaskBook::judgeDay(const QDate &day)
{
    m_judgedDay = day;
    for (int row = 0; row < m_pending.count(); ++row)
        judgeRow(row);
}

// The pending row that still holds the line that ran, or -1: a row edited or deleted
// during the run is the user's, not the run's.
int TaskBook::ownRowOf(int number, const QString &line) const
{
    const int first = m_pending.rowOfNumber(number);
    for (int row = std::max(first, 0); first >= 0 && row < m_pending.count(); ++row) {
        if (m_pending.line(row) == line)
            return row;
    }
    return -1;
}

// The row of a task that ran: rewritten for its next run, or gone for a once-only task.
void TaskBook::advance(int ownRow, const QString &ranLine)
{
    const std::optional<TaskEntry> ran = ParseTaskLine(ranLine);
    if (ownRow < 0 || !ran)
        return;
    if (const std::optional<TaskEntry> next = entryAfterRun(*ran)) {
        const QString line = FormatTaskLine(*next);
        if (line != ranLine)
            m_pending.replace(ownRow, line, TaskStatus::HasRun);
        else
            m_pending.setOutcome(ownRow, TaskStatus::HasRun, {}, {});
    } else {
        m_pending.remove(ownRow);
    }
}

QString TaskBook::beginRun(int number, const QDateTime &due, const QString &line, int attempt,
                           RunReason reason, QString *error, bool *refused)
{
    const std::optional<TaskEntry> entry = ParseTaskLine(line);
    return m_journal.beginRun(number, due, entry ? entry->action : QString(), line, attempt,
                              m_completed.count(), reason, error, refused);
}

bool TaskBook::noteShown(const QString &runId, QString *error)
{
    return m_journal.noteShown(runId, error);
}

bool TaskBook::noteSending(const QString &runId, QString *error)
{
    return m_journal.noteSending(runId, error);
}

bool TaskBook::noteSkipped(const QString &runId, QString *error)
{
    return m_journal.noteSkipped(runId, error);
}

bool TaskBook::noteMarkedSent(const QString &runId, QString *error)
{
    return m_journal.noteMarkedSent(runId, error);
}

void TaskBook::noteSent(const QString &runId, const QString &reply)
{
    m_journal.noteSent(runId, reply);
    m_journal.flush();
}

void TaskBook::noteFailed(const QString &runId, bool transient, const QDateTime &retryAt,
                          const QString &reason)
{
    m_journal.noteFailed(runId, transient, retryAt, reason);
    m_journal.flush();
}

void TaskBook::noteUnknown(const QString &runId, const QString &reason)
{
    m_journal.noteUnknown(runId, reason);
    m_journal.flush();
}

bool TaskBook::noteMessageEnd(const QString &runId, QString *error)
{
    return m_journal.noteMessageEnd(runId, error);
}

bool TaskBook::noteFailedAtOnce(const QString &runId, bool transient, const QDateTime &retryAt,
                                const QString &reason, QString *error)
{
    return m_journal.noteFailedAtOnce(runId, transient, retryAt, reason, error);
}

void TaskBook::withdrawRun(const QString &runId)
{
    m_journal.withdrawRun(runId);
}

bool TaskBook::noteMissed(const QList<MissedRun> &runs, QString *error)
{
    return m_journal.noteMissed(runs, error);
}

bool TaskBook::reviveJournal(bool *reloaded, QString *error)
{
    *reloaded = false;
    if (!m_journal.isLoaded()) {
        if (!m_journal.load(error))
            return false;
        LoadReport report;
        recoverRuns(&report);
        *reloaded = true;
    }
    return m_journal.probe(error);
}

bool TaskBook::noteTested(const QDateTime &minute, bool force, QString *error)
{
    return m_journal.noteTested(minute, force, error);
}

bool TaskBook::noteClockBehind(const QDateTime &now, const QDateTime &latest, QString *error)
{
    return m_journal.noteClockBehind(now, latest, error);
}

void TaskBook::applyRun(const RunRecord &run, bool appendCompleted)
{
    const TaskStatus status = statusOf(run.outcome);
    if (appendCompleted && isLastTry(run)) {
        m_completed.append(run.line, TaskStatus::Completed);
        m_completed.setOutcome(m_completed.count() - 1, status, run.detail, {});
        m_completed.setRunTime(m_completed.count() - 1, run.happened(), run.attempt);
    }
    const int ownRow = ownRowOf(run.number, run.line);
    const bool onceOnly = ParseTaskLine(run.line).has_value() &&
                          frequencyOf(ParseTaskLine(run.line)->frequency) == Frequency::Once;
    // A repeating task's missed run that was skipped leaves the task as it is: its next
    // run is still ahead.
    if (run.outcome == RunRecord::Outcome::Skipped && !onceOnly)
        return;
    if (run.outcome == RunRecord::Outcome::Failed && onceOnly) {
        // The mail did not go: the task stays, marked, until a retry or the user sends it.
        if (ownRow >= 0)
            m_pending.setOutcome(ownRow, TaskStatus::Failed, run.detail,
                                 run.transient ? run.retryAt : QDateTime());
        return;
    }
    advance(ownRow, run.line);
}

bool TaskBook::recordRunOutcome(const QString &runId, QString *error)
{
    const RunRecord *run = m_journal.run(runId);
    if (!run || !run->isFinished())
        return true;
    applyRun(*run, true);
    if (m_runSavesDeferred) {
        m_unsaved |= PendingListFile | CompletedListFile;
        m_deferredRuns = true;
        return true;
    }
    return save(PendingListFile | CompletedListFile, error);
}

void TaskBook::deferRunSaves()
{
    m_runSavesDeferred = true;
}

bool TaskBook::saveDeferredRuns(QString *error)
{
    m_runSavesDeferred = false;
    // A tick without runs leaves a save that failed earlier to the next operation, as
    // before: it is not retried, and reported, every 30 seconds.
    if (!m_deferredRuns && !m_journal.hasWaitingEvents())
        return true;
    m_deferredRuns = false;
    return saveUnsaved(error);
}

QList<const RunRecord *> TaskBook::uncertainRuns() const
{
    QList<const RunRecord *> uncertain;
    for (const RunRecord *run : m_journal.unrecordedRuns()) {
        if (run->isUncertain())
            uncertain << run;
    }
    return uncertain;
}

const RunRecord *TaskBook::latestRunOf(int number, const QString &line) const
{
    const QList<const RunRecord *> runs = m_journal.runs();
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
        if ((*it)->number == number && (*it)->line == line)
            return *it;
    }
    return nullptr;
}

void TaskBook::markUncertain(const QString &runId)
{
    const RunRecord *run = m_journal.run(runId);
    if (!run)
        return;
    if (const int row = ownRowOf(run->number, run->line); row >= 0)
        m_pending.setOutcome(row, TaskStatus::Uncertain, {}, {});
}

// Once both lists are on disk, every finished run in memory is in them: one journal
// write says so for all of them.
void TaskBook::noteRecordedRuns()
{
    if (m_unsaved & (PendingListFile | CompletedListFile))
        return;
    QStringList ids;
    for (const RunRecord *run : m_journal.unrecordedRuns()) {
        if (run->isFinished())
            ids << run->id;
    }
    if (!ids.isEmpty())
        m_journal.noteRecorded(ids);
}

// After a crash the journal may know of runs the lists do not show, or show only half
// (the pending list written, the completed list not). Each is applied once: the completed
// list had `completedBefore` rows when the run began, so more rows mean its copy is there,
// and the pending row of a run is found by its line, which is gone once it was rewritten.
void TaskBook::recoverRuns(LoadReport *report)
{
    report->unreadableJournalLines = m_journal.unreadableLines();
    bool changed = false;
    for (const RunRecord *run : m_journal.unrecordedRuns()) {
        if (run->outcome == RunRecord::Outcome::Sending) {
            markUncertain(run->id);
            report->uncertainRuns << run->id;
            continue;
        }
        if (!run->isFinished())
            continue;
        // A run of a task that neither list nor a content file knows is no run of this
        // book's (a journal carried over from elsewhere, or edited by hand): it is told, not
        // added to the lists. A kill between the two list files leaves the content file.
        if (!numberInUse(run->number) &&
            !platform::FileSystem::exists(taskDetailPath(m_folder, run->number))) {
            if (!report->runsOfUnknownTasks.contains(run->number))
                report->runsOfUnknownTasks << run->number;
            m_journal.noteRecorded(run->id);
            continue;
        }
        applyRun(*run, m_completed.count() <= run->completedBefore);
        changed = true;
    }
    showOutcomesOfCompletedRows();
    // The pending rows of once-only mails that failed stay marked across starts.
    const QList<const RunRecord *> runs = m_journal.runs();
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
        const RunRecord *run = *it; // the latest attempt counts
        if (run->outcome != RunRecord::Outcome::Failed || !run->recorded)
            continue;
        const int row = ownRowOf(run->number, run->line);
        if (row >= 0 && m_pending.status(row) == TaskStatus::Waiting)
            m_pending.setOutcome(row, TaskStatus::Failed, run->detail,
                                 run->transient ? run->retryAt : QDateTime());
    }
    if (changed) {
        QString ignored;
        save(PendingListFile | CompletedListFile, &ignored);
    }
}

// The completed list's file holds only lines; what became of each run is in the journal.
// Both grow at the end in the same order, so they are matched from the end by line. The
// runs are looked up by line, not scanned for each row: a start with ten thousand
// completed rows and a full journal would otherwise compare every row with every run.
void TaskBook::showOutcomesOfCompletedRows()
{
    const QList<const RunRecord *> runs = m_journal.runs();
    QHash<QString, QList<qsizetype>> lastTries; // line → positions in `runs`, ascending
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (isLastTry(*runs.at(i)))
            lastTries[runs.at(i)->line].append(i);
    }
    if (lastTries.isEmpty())
        return;
    qsizetype r = runs.size() - 1;
    for (int row = m_completed.count() - 1; row >= 0 && r >= 0; --row) {
        const auto found = lastTries.find(m_completed.line(row));
        if (found == lastTries.end())
            continue;
        // Runs past `r` are matched already or lie after a matched one; `r` only goes down.
        QList<qsizetype> &positions = *found;
        while (!positions.isEmpty() && positions.constLast() > r)
            positions.removeLast();
        if (positions.isEmpty())
            continue;
        const qsizetype match = positions.takeLast();
        const RunRecord *run = runs.at(match);
        m_completed.setOutcome(row, statusOf(run->outcome), run->detail, {});
        m_completed.setRunTime(row, run->happened(), run->attempt);
        r = match - 1;
    }
}

// A save interrupted between writing its temporary file and the rename leaves that file
// behind; it holds nothing the real file lacks.
void TaskBook::removeInterruptedSaves()
{
    platform::DurableFile::removeLeftovers(m_folder, isBookFileName);
}

} // namespace tasks
