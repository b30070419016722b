#pragma once

#include "account/accountfile.h"
#include "account/mailsettings.h"
#include "runjournal.h"
#include "runrecorder.h"
#include "taskdetail.h"
#include "tasklist.h"

#include <QDate>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {
class SecretProtector;
}

namespace tasks {

inline const QString kPendingFileName = QStringLiteral("Vantortask.ini");
inline const QString kCompletedFileName = QStringLiteral("Havingtask.ini");

// The files of the data folder, by name: src/platform is told them, and never spells them.
// The task files make up the user's tasks and settings, and move with them to another
// folder: the two lists, the settings file and every detail file.
bool isTaskFileName(const QString &name);
// The task files and the run journal: every file the book keeps.
bool isBookFileName(const QString &name);

// The one owner of everything that outlives a run: the pending list, the completed list,
// the task counter, the detail files, the mail settings and the run journal, kept in the
// data folder. Nothing else changes them, nor reads the journal. Tasks are addressed by their
// number, rows of a list by their key; row indexes belong to the views.
//
// Every change that must survive is saved by the operation that makes it, each file
// atomically; a file that cannot be written stays marked and is written by the next
// operation that saves, or by saveUnsaved() at the end.
class TaskBook : public QObject, public RunRecorder
{
    Q_OBJECT
public:
    // What the load found that the user must hear about, once, at start.
    struct LoadReport
    {
        // Per list file that has them: file name and how many lines did not parse.
        QList<QPair<QString, int>> unreadableLines;
        // Files that exist but could not be read (their list stays empty and is not
        // overwritten, so nothing on disk is lost): the file's name, and the sentence that
        // says where it is and why it was refused ("无法读取文件 …：文件太大（超过 64 MiB）。").
        QList<QPair<QString, QString>> unreadableFiles;
        // Set when the stored password could not be opened (key gone, value damaged).
        bool passwordLost = false;
        // Files that were UTF-8 and were read as such; they are written back in GB18030.
        QStringList utf8Files;
        // The settings file has content but no account section.
        bool settingsSectionMissing = false;
        // The run journal could not be read or written: no task may run.
        QString journalError;
        // Journal lines that could not be used (damaged, cut short, too long).
        int unreadableJournalLines = 0;
        // Runs the journal finished for task numbers neither list holds: not applied.
        QList<int> runsOfUnknownTasks;
        // Runs whose mail was on its way when the program stopped: the user decides.
        QStringList uncertainRuns;
        // The task counter is at its end: new tasks take the lowest free numbers.
        bool counterAtLimit = false;
    };

    // How an operation that writes files ended.
    enum class WriteResult {
        Saved,            // done, and saved
        DetailNotWritten, // the detail file could not be written; nothing changed
        NotSaved,         // done in memory, but the save failed; a later save writes it
        TaskGone,         // the task to replace is no longer in the pending list
    };

    // `protector` and `clock` must not be null and must outlive the book. `clock` stamps the
    // run journal.
    TaskBook(QString folder, platform::SecretProtector *protector, const Clock *clock,
             QObject *parent = nullptr);

    // Reads the settings file and both list files. Missing files give defaults and empty
    // lists. A password found in the clear is sealed at once.
    LoadReport load();

    QString folder() const { return m_folder; }
    QString filePath(const QString &fileName) const;
    const TaskList *pending() const { return &m_pending; }
    const TaskList *completed() const { return &m_completed; }

    const account::MailSettings &mailSettings() const { return m_settings; }
    // Takes the settings and saves them. False with the reason when the file could not be
    // written; memory holds the new settings either way.
    bool setMailSettings(const account::MailSettings &settings, QString *error);
    // Keeps the refresh token an OAuth provider handed out in place of `previous` (empty:
    // the provider refused `previous`, the account is signed out). Nothing changes when the
    // account no longer holds `previous` (the user signed in anew meanwhile). False with the
    // reason when the file could not be written; memory holds the new token either way.
    bool renewRefreshToken(const QString &previous, const QString &renewed, QString *error);

    // How the user left the windows, kept in the settings file beside the account (see
    // AccountFile::viewValue()): empty when nothing is kept or the file could not be read.
    QString viewSetting(const QString &key) const;
    // Keeps one such value at once. False with the reason when it could not be written;
    // a settings file that could not be read at load is never written.
    bool setViewSetting(const QString &key, const QString &value, QString *error);

    // The number the next new task receives. Never lowered, so numbers are not reused until
    // it reaches its end; from then on a new task takes the lowest number nothing uses.
    int taskCounter() const { return m_counter; }

    TaskDetail loadDetail(int number, QString *error = nullptr) const;

    // A new pending task: it gets the counter's number (returned through `number`; the
    // one in `entry` is ignored), its detail file is written, a waiting row is appended
    // (judged for the day at once once a day has been judged), the counter goes up and
    // the lists and settings are saved. `error` says why when the result is not Saved.
    WriteResult addTask(TaskEntry entry, const TaskDetail &detail, int *number, QString *error);
    // The pending task numbered `entry.number` gets the new line and detail file and is
    // waiting again, wherever its row stands by now. TaskGone when no pending line carries
    // the number any more; then nothing is written.
    WriteResult replaceTask(const TaskEntry &entry, const TaskDetail &detail, QString *error);

    // Removes a row of the pending or the completed list and saves that list. A task's
    // detail file belongs to its number: it stays while any remaining line of either list
    // carries the number, and goes with the last one. False with the reason when the
    // save failed (the row is gone from memory either way); true also when the row had
    // gone already.
    bool removePendingRow(quint64 key, QString *error);
    bool removeCompletedRow(quint64 key, QString *error);
    // What a removal took away, for restoreRow() to put back: the row as it stood and the
    // content of its task's detail file.
    struct RemovedRow
    {
        bool pending = true; // from the pending list, else from the completed list
        int position = -1;   // its row then; -1 when nothing was removed
        QString line;
        TaskStatus status = TaskStatus::Waiting;
        QString note;
        QDateTime retryAt;
        QDate judgedDay; // the day its status was judged for
        // Whether the detail file went with the row (no other line carried its number).
        bool detailRemoved = false;
        // The detail file's content, when there was one.
        std::optional<TaskDetail> detail;
        QDateTime ranAt; // a completed row's run time
        int tries = 0;   // and how many tries it took
    };
    // Removes a row as removePendingRow() or removeCompletedRow() do, and says in
    // `removed` what went.
    bool removeRowUndoably(bool pending, quint64 key, RemovedRow *removed, QString *error);
    // Puts a removed row back where it stood (at the end when the list has become shorter)
    // with its status and its detail file, and saves that list. DetailNotWritten, with
    // nothing changed, when the detail file cannot be written or its number has gone to a
    // new task meanwhile; NotSaved when the row is back but the list could not be saved.
    WriteResult restoreRow(const RemovedRow &removed, QString *error);
    // Empties the completed list, removes the detail files no pending line needs, saves.
    bool clearCompleted(QString *error);

    // The day rules for `day`: each pending row that may run on some day becomes waiting
    // or "本日无效". Rows added or changed later are judged for the same day at once.
    // Statuses live in memory only: nothing is saved.
    void judgeDay(const QDate &day);
    QDate judgedDay() const { return m_judgedDay; }

    // What the run journal beside the lists says, for the scheduler to decide what runs.
    // Runs begin and end there; recordRunOutcome() brings the lists in line with what it
    // says of one run.
    //
    // The last minute the scheduler noted as tested; invalid when none is on record. It
    // never goes back, also when the clock does.
    QDateTime lastTested() const { return m_journal.lastTested(); }
    // The latest minute a run on record was due for; invalid when there is none.
    QDateTime latestDue() const { return m_journal.latestDue(); }
    // Whether the journal has been read (at load, or since by reviveJournal()): until it
    // is, no run may start. journalLoadError() says why it could not be.
    bool isJournalLoaded() const { return m_journal.isLoaded(); }
    QString journalLoadError() const { return m_journal.loadError(); }
    // Mails that were on their way when the program stopped, or whose server did not
    // answer, and that the user has not answered for: oldest first.
    QList<const RunRecord *> uncertainRuns() const;
    // The missed runs the user was asked about and has neither made nor skipped since,
    // oldest first.
    QList<MissedRun> undecidedMissedRuns() const { return m_journal.undecidedMissedRuns(); }
    // Whether the run of task `number` due at `due` has had effects that must not happen
    // twice: a reminder shown, a mail on its way or sent, a run skipped or done.
    bool hasRun(int number, const QDateTime &due) const { return m_journal.hasRun(number, due); }
    // The latest tries that failed in a way that may pass and wait for their next try,
    // newest first.
    QList<const RunRecord *> retriesWaiting() const { return m_journal.retriesWaiting(); }
    // The run `runId` as the journal knows it, or null.
    const RunRecord *runRecord(const QString &runId) const { return m_journal.run(runId); }
    // The latest run on record of task `number` made with the line `line`, or null.
    const RunRecord *latestRunOf(int number, const QString &line) const;
    // Whether the journal holds runs the lists do not show yet: an outcome not yet saved
    // (the next load applies it), or a mail whose fate is unknown.
    bool hasUnrecordedRuns() const { return !m_journal.unrecordedRuns().isEmpty(); }

    // The steps of a run (RunRecorder): each goes to the run journal as the interface
    // promises.
    QString beginRun(int number, const QDateTime &due, const QString &line, int attempt,
                     RunReason reason, QString *error, bool *refused = nullptr) override;
    void withdrawRun(const QString &runId) override;
    bool noteShown(const QString &runId, QString *error) override;
    bool noteSending(const QString &runId, QString *error) override;
    bool noteMessageEnd(const QString &runId, QString *error) override;
    bool noteFailedAtOnce(const QString &runId, bool transient, const QDateTime &retryAt,
                          const QString &reason, QString *error) override;
    void noteSent(const QString &runId, const QString &reply) override;
    void noteFailed(const QString &runId, bool transient, const QDateTime &retryAt,
                    const QString &reason) override;
    void noteUnknown(const QString &runId, const QString &reason) override;
    bool noteSkipped(const QString &runId, QString *error) override;
    bool noteMarkedSent(const QString &runId, QString *error) override;
    // Once the run's last try is over, the completed list gets one row showing its
    // outcome (and how many tries it took); the task's row is rewritten or removed, except
    // that a once-only mail that failed stays, marked failed (and when it is tried again),
    // and a mail of unknown fate stays marked as such.
    bool recordRunOutcome(const QString &runId, QString *error) override;
    void markUncertain(const QString &runId) override;

    // From now on recordRunOutcome() leaves the lists to saveDeferredRuns(), which writes
    // them once for all the runs recorded meanwhile: a tick of a thousand runs would
    // otherwise write both lists a thousand times. The journal, not the lists, keeps each
    // run to once, so a crash before that save loses nothing (the next load applies what
    // the journal finished). Any other save writes them along.
    void deferRunSaves();
    // Saves what the runs recorded since deferRunSaves() changed, and from now on saves
    // after each run again. True when nothing is left unwritten.
    bool saveDeferredRuns(QString *error);

    // Missed runs handed to the user: on record until the user decides each.
    bool noteMissed(const QList<MissedRun> &runs, QString *error);
    // Whether the journal takes writes again after it failed. A journal that could not be
    // read at load is read now (`reloaded`), and what it finished is applied to the lists
    // as a start does.
    bool reviveJournal(bool *reloaded, QString *error);
    // The scheduler's own notes: the minutes it tested, a clock found set back.
    bool noteTested(const QDateTime &minute, bool force, QString *error);
    bool noteClockBehind(const QDateTime &now, const QDateTime &latest, QString *error);

    // Writes both lists as memory holds them into `folder` (made when missing), for when
    // they cannot be saved where they belong and the program must end all the same; the
    // journal names the folder.
    bool writeRecoveryCopy(const QString &folder, QString *error);

    // Writes what earlier saves could not, and what waits in the journal; true when
    // nothing is left unwritten.
    bool saveUnsaved(QString *error);
    bool hasUnsavedChanges() const { return m_unsaved != 0; }

Q_SIGNALS:
    void mailSettingsChanged();

private:
    enum File : unsigned { PendingListFile = 1, CompletedListFile = 2, AccountSettingsFile = 4 };

    bool save(unsigned files, QString *error);
    bool refuseProtected(const QString &fileName, QString *error) const;
    bool numberInUse(int number) const;
    int lowestFreeNumber() const;
    void removeDetailIfUnused(int number) const;
    bool removeRow(TaskList &list, unsigned file, quint64 key, QString *error);
    void judgeRow(int row);
    int ownRowOf(int number, const QString &line) const;
    void applyRun(const RunRecord &run, bool appendCompleted);
    void advance(int ownRow, const QString &ranLine);
    void noteRecordedRuns();
    void recoverRuns(LoadReport *report);
    void showOutcomesOfCompletedRows();
    void removeInterruptedSaves();

    QString m_folder;
    account::AccountFile m_account;
    RunJournal m_journal;
    TaskList m_pending;
    TaskList m_completed;
    account::MailSettings m_settings;
    int m_counter = 0;
    QDate m_judgedDay;
    unsigned m_unsaved = 0; // File bits changed in memory and not yet written
    bool m_runSavesDeferred = false;
    bool m_deferredRuns = false; // runs recorded while saves were deferred
    // Files that could not be read at load, with why: a save must not overwrite them.
    QHash<QString, QString> m_protectedFiles;
};

} // namespace tasks
