#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <deque>
#include <optional>
#include <utility>

namespace tasks {

class Clock;

inline const QString kJournalFileName = QStringLiteral("Vantorrun.log");

// One run of a task as the journal knows it.
struct RunRecord
{
    enum class Outcome {
        None,       // begun; nothing more is known
        Sending,    // the mail was on its way: the server may have taken it. Also when the
                    // send ended without the server's answer to the message's end
                    // (`detail` says how): only the user may send it again
        Sent,       // the server accepted the mail
        Failed,     // the mail did not go
        Shown,      // the reminder was shown
        Skipped,    // the user chose not to run it
        MarkedSent, // the user said a mail of unknown fate did go
    };

    QString id;
    int number = -1;
    QDateTime due; // the minute the run was due
    QString action;
    QString line; // the task line that ran
    // Whether the message's end (its final ".") had gone out: after it, only the server's
    // answer tells whether the mail was taken.
    enum class MessageEnd {
        Unknown, // a journal from before the end was noted
        NotSent, // nothing was handed over: the server cannot have taken the mail
        Sent,    // the end went out (or was about to)
    };

    Outcome outcome = Outcome::None;
    MessageEnd messageEnd = MessageEnd::Unknown;
    QString detail;          // the server's reply, or why the mail failed
    bool transient = false;  // a failure that may pass
    QDateTime retryAt;       // when a transient failure is tried again; invalid: never
    int attempt = 1;         // 1 for the run at its minute, then one more per retry
    bool recorded = false;   // the lists show the run
    int completedBefore = 0; // rows of the completed list before the run was recorded
    // The time stamp of the line of its begin, then of its outcome, as written; read only
    // when asked for, as reading every line's would slow the start.
    QString writtenAt;

    bool isFinished() const { return outcome != Outcome::None && outcome != Outcome::Sending; }
    // When the run happened: its outcome, or its begin while no outcome is known.
    QDateTime happened() const { return QDateTime::fromString(writtenAt, Qt::ISODate); }
    // A mail that may have gone: nothing sends it again unless the user asks.
    bool isUncertain() const { return outcome == Outcome::Sending; }
};

// A run that fell due while its minute was not tested, handed to the user to decide: it
// stays asked about until it is made or skipped.
struct MissedRun
{
    int number = -1;
    QDateTime due;
    QString line; // the task line as it was when the run was missed
};

// Why a run is asked for; the journal admits each kind under its own rule.
enum class RunReason {
    Due,    // its minute came, or a run missed while the program did not test it
    Retry,  // the next try of a mail that failed in a way that may pass
    Resend, // the user asked to send a mail that failed or may have gone again
    Skip,   // a missed run the user (or the settings) chose not to make
};

// The run journal: an append-only text file beside the task lists, one event a line,
// each on the disk before the step it records has effects. It is what makes a run happen
// exactly once across crashes: a mail whose sending began and whose outcome is not on
// record is never sent again without asking, a run on record is never repeated for the
// same minute, and the minutes the program did not test are known from the last one it
// noted.
//
// A sync costs milliseconds, so a run's begin waits in memory for the run's first effect
// and goes with it in one write and one sync: its sending (the mail), its shown (the
// box), its skip, or a failure found before anything was sent. A mail's outcome is held
// the same way, but only for a moment: the task book flushes it as soon as the server has
// answered, so a crash afterwards cannot turn a mail that went into one that may have
// gone. Where the disk refuses that write, the outcome stays waiting and goes with the
// next write, at the latest with the flush the book makes before its lists claim the
// outcome. A crash loses only events that had no effect yet: a begin that sent nothing,
// or an outcome that could not be written and that the lists do not show (the mail then
// counts as one that may have gone).
//
// A line is the local time it was written, the event and its fields, separated by "|",
// in the program's encoding:
//   2026-12-17T10:01:05+01:00|tested|2026-12-17T10:01:00+01:00
//   …|begin|<id>|<number>|<due>|<attempt>|<completed rows>|<action>|<line>
//   …|sending|<id>|end-noted (a message-end line follows if its end goes out; older
//   journals wrote no third field)   …|message-end|<id>   …|sent|<id>|<reply>
//   …|failed|<id>|<transient|permanent>|<retry at>|<why> …|unknown|<id>|<why>   (the message went
//   out, the server's answer did not come) …|shown|<id>      …|skipped|<id> …|marked-sent|<id>
//   …|recorded|<id> …|recovery-copy|<folder>   …|clock-behind|<clock>|<latest minute tested>
//   …|missed|<number>|<due>|<line>   (asked about; decided by the run's begin)
// The task line comes last, as it may hold "|" itself. A control character in any field (a
// server's escape sequence, a line break) is written as a visible mark, "[U+001B]", and read
// back as the character.
//
// It is also the one gate every run passes: beginRun() is the only way a run starts, and
// it refuses a (task, due minute) whose run has had effects, unless the user asked for
// exactly that run again. Nothing else writes the file.
class RunJournal
{
public:
    // Time stamps and the rotation's cut-off come from `clock`, which must outlive the
    // journal.
    RunJournal(QString path, const Clock *clock);
    // Writes the events still waiting in memory, as far as the disk lets it.
    ~RunJournal();
    RunJournal(const RunJournal &) = delete;
    RunJournal &operator=(const RunJournal &) = delete;

    // Reads the journal. A missing file is an empty journal. Lines that do not parse are
    // passed over and counted. Past kRotateBytes the file is written anew with what still
    // matters.
    bool load(QString *error = nullptr);
    // Whether the last load read the file; until it does, nothing is written to it, as
    // runs it may hold would not be known to the gate.
    bool isLoaded() const { return m_loadError.isEmpty(); }
    QString loadError() const { return m_loadError; }
    // Whether the file takes writes now: a check that writes only events already waiting.
    bool probe(QString *error = nullptr);
    // Lines the last load could not use: damaged, cut short, too long, or naming a run
    // that was never begun.
    int unreadableLines() const { return m_unreadableLines; }

    // The last minute the scheduler noted as tested; invalid when none is on record. It
    // never goes back, also when the clock does.
    QDateTime lastTested() const { return m_lastTested; }
    // The latest minute a run on record was due for; invalid when there is none.
    QDateTime latestDue() const;
    // Notes that every minute up to `minute` was tested. To keep the file small, a note
    // is written only when `force` is set or the last written one is ten minutes old;
    // runs on record cover the minutes in between.
    bool noteTested(const QDateTime &minute, bool force = false, QString *error = nullptr);

    // Starts a run of task `number` for the minute `due`: on the disk with the first event
    // that has an effect (sending, shown, skipped), before anything of the run happens.
    // Until that effect is on the disk the run has not begun: withdrawRun() forgets it when
    // the effect cannot be written.
    // Returns its id; an empty text when the run may not
    // start: `refused` is set when the journal's rule turned it down (`error` says why), or
    // the journal could not be written. A due run or a skip is refused once the minute's
    // run has had effects (a reminder shown, a mail sent, failed, skipped or perhaps on
    // its way); a retry only follows the try whose failure may pass, once; a resend only
    // follows a mail that failed or may have gone, and closes that run of unknown fate.
    QString beginRun(int number, const QDateTime &due, const QString &action, const QString &line,
                     int attempt, int completedRows, RunReason reason, QString *error,
                     bool *refused = nullptr);
    // Forgets a run begun here whose first effect could not be written: it did not start.
    void withdrawRun(const QString &id);
    // The mail is about to go: on the disk, with every event waiting, when this returns true.
    bool noteSending(const QString &id, QString *error = nullptr);
    // The message's final "." is about to go out: on the disk when this returns true.
    bool noteMessageEnd(const QString &id, QString *error = nullptr);
    // A failure found before anything went to the server, as the run's first effect: on
    // the disk when this returns true.
    bool noteFailedAtOnce(const QString &id, bool transient, const QDateTime &retryAt,
                          const QString &reason, QString *error = nullptr);
    // A mail's outcome, held in memory until the next write or flush(), which the task
    // book makes at once. Unknown: the message went out but the server's answer to its
    // end did not come (no answer in time, the connection lost, the program ending): the
    // mail may have arrived.
    void noteUnknown(const QString &id, const QString &reason);
    void noteSent(const QString &id, const QString &reply);
    void noteFailed(const QString &id, bool transient, const QDateTime &retryAt,
                    const QString &reason);
    // These are on the disk, with every event waiting, when they return true: the box
    // shows, or the lists are written, right after.
    bool noteShown(const QString &id, QString *error = nullptr);
    bool noteSkipped(const QString &id, QString *error = nullptr);
    bool noteMarkedSent(const QString &id, QString *error = nullptr);
    // The lists show these runs: one write for all of them.
    bool noteRecorded(const QStringList &ids, QString *error = nullptr);
    bool noteRecorded(const QString &id, QString *error = nullptr)
    {
        return noteRecorded(QStringList{id}, error);
    }
    // Writes the events waiting in memory; true when none is left.
    bool flush(QString *error = nullptr);
    bool hasWaitingEvents() const { return !m_waiting.isEmpty(); }
    // Where the lists went when they could not be saved at the end: a person reading the
    // journal finds them.
    bool noteRecoveryCopy(const QString &folder, QString *error = nullptr);
    // The clock showed `now`, earlier than `latest`, the latest moment already tested: a
    // person reading the journal learns why tasks did not run for a while.
    bool noteClockBehind(const QDateTime &now, const QDateTime &latest, QString *error = nullptr);

    // Runs handed to the user as missed: on the disk, in one write, when this returns true.
    bool noteMissed(const QList<MissedRun> &runs, QString *error = nullptr);
    // The missed runs asked about and not decided since: neither made nor skipped, and no
    // later run of the same task has had effects (which takes the place of an older
    // missed one). Oldest first.
    QList<MissedRun> undecidedMissedRuns() const;

    // Whether a run of task `number` due at `due` has had effects that must not happen
    // twice: a reminder shown, a mail on its way or sent, a run skipped or done.
    bool hasRun(int number, const QDateTime &due) const;
    // The latest try on record of task `number` for the minute `due`, or null.
    const RunRecord *latestTry(int number, const QDateTime &due) const;

    const RunRecord *run(const QString &id) const;
    // Every run on record, oldest first.
    QList<const RunRecord *> runs() const;
    // Runs whose outcome the lists do not show yet.
    QList<const RunRecord *> unrecordedRuns() const;
    // The latest tries that failed in a way that may pass and wait for their next try,
    // newest first: what the scheduler looks at for retries, without a scan of every run.
    QList<const RunRecord *> retriesWaiting() const;

    QString path() const { return m_path; }

    static constexpr qint64 kRotateBytes = 1024 * 1024;

private:
    // A task and the minute it was due, as the clock showed it.
    using MinuteKey = std::pair<int, qint64>;
    static MinuteKey keyOf(int number, const QDateTime &due);
    void index(qsizetype position);

    // Applies the events and writes them, after those waiting, in one write and one sync.
    bool append(const QList<QStringList> &events, QString *error);
    bool append(const QStringList &fields, QString *error)
    {
        return append(QList<QStringList>{fields}, error);
    }
    // Applies the event and keeps it for the next write.
    void hold(const QStringList &fields);
    // The events that open a run wait for its first effect: applied and written only with
    // it.
    QByteArray openingBytes(const QStringList &event, const QString &written) const;
    void applyOpening(const QStringList &event, const QString &written);
    void noteEffect(const MinuteKey &key);
    QByteArray encoded(const QString &written, const QStringList &fields) const;
    void noteLatestTry(const MinuteKey &key);
    // False when the fields are no event this journal can use.
    // `written`: the time stamp of the event's line.
    bool apply(const QStringList &fields, const QString &written);
    bool rotate(QString *error);
    RunRecord *find(const QString &id);

    QString m_path;
    const Clock *m_clock;
    QDateTime m_lastTested;
    QDateTime m_lastTestedWritten;
    int m_unreadableLines = 0;
    // The file does not end with a line end (an append was cut short): the next event
    // must start on a line of its own, or it would be lost with the damaged one.
    bool m_lineOpen = false;
    // A deque, so that the pointers runs() hands out stay good while events are appended.
    std::deque<RunRecord> m_runs;
    QHash<QString, qsizetype> m_index; // id → position in m_runs
    // The gate asks for every candidate run of a tick: answered without a scan.
    QHash<MinuteKey, qsizetype> m_latestTry;       // → position of the latest try in m_runs
    QSet<MinuteKey> m_hadEffect;                   // a try of it has an outcome
    QSet<MinuteKey> m_retryWaiting;                // its latest try failed and will be tried again
    QByteArray m_waiting;                          // events applied but not yet written
    QHash<int, qint64> m_latestEffect;             // task → latest minute of a run with effects
    QHash<MinuteKey, MissedRun> m_missed;          // missed runs asked about
    QHash<QString, QList<QStringList>> m_openings; // run id → its opening events
    QString m_loadError;                           // why the last load failed
};

} // namespace tasks
