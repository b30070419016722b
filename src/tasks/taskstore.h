#pragma once

#include "mailsettings.h"
#include "taskdetail.h"
#include "tasklist.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

namespace platform {
class SecretProtector;
}

namespace tasks {

inline const QString kPendingFileName = QStringLiteral("Vantortask.ini");
inline const QString kCompletedFileName = QStringLiteral("Havingtask.ini");
inline const QString kSettingsFileName = QStringLiteral("Vantoreshel.tim");
inline const QString kSettingsSection = QStringLiteral("smtpconfig");

// Everything that outlives a run: the two lists, the mail settings and the task counter,
// kept in the data folder. Owned by the main window for its whole life.
class TaskStore : public QObject
{
    Q_OBJECT
public:
    // What the load found that the user must hear about, once, at start.
    struct LoadReport
    {
        // Per list file that has them: file name and how many lines did not parse.
        QList<QPair<QString, int>> unreadableLines;
        // Files that exist but could not be read (their list stays empty and is not
        // overwritten by a save, so nothing on disk is lost).
        QStringList unreadableFiles;
        // Set when the stored password could not be opened (key gone, value damaged).
        bool passwordLost = false;

        // The user-facing text of everything above; empty when there is nothing to say.
        QString message() const;
    };

    // How an operation that writes files ended.
    enum class WriteResult {
        Saved,            // done, and the lists and settings are saved
        DetailNotWritten, // the detail file could not be written; nothing changed
        NotSaved,         // done in memory, but the save failed; the next save writes it
        TaskGone,         // the task to replace is no longer in the pending list
    };

    // `protector` must not be null and must outlive the store.
    TaskStore(QString folder, platform::SecretProtector *protector, QObject *parent = nullptr);

    // Reads the settings file and both list files. Missing files give defaults and empty
    // lists. Notes today's date for the start-up day rules.
    LoadReport load(const QDate &today = QDate::currentDate());

    // Writes the pending list, the completed list and the settings file, in that order,
    // each atomically. Stops at the first file that cannot be written and returns false
    // with the reason; the files after it are not written and memory is unchanged.
    bool save(QString *error);

    QString folder() const { return m_folder; }
    TaskList *pending() { return &m_pending; }
    TaskList *completed() { return &m_completed; }
    const TaskList *pending() const { return &m_pending; }
    const TaskList *completed() const { return &m_completed; }

    MailSettings &mailSettings() { return m_settings; }
    const MailSettings &mailSettings() const { return m_settings; }

    // The number the next new task receives. Never lowered, so numbers are never reused.
    int taskCounter() const { return m_counter; }
    void setTaskCounter(int counter) { m_counter = counter; }

    QDate today() const { return m_today; }
    QString todayText() const { return m_todayText; }       // "yyyy-mm-dd"
    QString todayWeekday() const { return m_todayWeekday; } // WeekdayName(today)

    TaskDetail loadDetail(int number, QString *error = nullptr) const;
    bool saveDetail(int number, const TaskDetail &detail, QString *error = nullptr) const;
    // True when the file is gone afterwards (also when there was none).
    bool removeDetail(int number) const;

    QString filePath(const QString &fileName) const;

    // The task editor's "新增": the task gets the counter's number (returned through
    // `number`; the one in `entry` is ignored), its detail file is written, a waiting row
    // is appended to the pending list, the counter goes up and everything is saved.
    // `error` says why when the result is not Saved.
    WriteResult addPendingTask(TaskEntry entry, const TaskDetail &detail, int *number,
                               QString *error);
    // The task editor's "编辑": the pending task numbered `entry.number` gets the new line
    // and detail file and is waiting again, wherever its row stands by now (rows before
    // it may have gone while the editor was open). TaskGone when no pending line carries
    // the number any more; then nothing is written.
    WriteResult replacePendingTask(const TaskEntry &entry, const TaskDetail &detail,
                                   QString *error);

    // Deleting a row or clearing the completed list does not save. A task's detail file
    // belongs to its number: it stays while any remaining line of either list carries
    // the number, and goes with the last one.
    void removePendingRow(int row);
    void removeCompletedRow(int row);
    void clearCompleted();

    // After a run: `line` joins the completed list as "已经完成" and everything is saved.
    bool appendCompleted(const QString &line, QString *error);

Q_SIGNALS:
    // A pending task was added or replaced; its row is waiting. The scheduler applies
    // the day rules to it at once.
    void pendingTaskStored(int number);

private:
    bool numberInUse(int number) const;
    void removeRow(TaskList &list, int row);
    bool refuseProtected(const QString &fileName, QString *error) const;

    QString m_folder;
    platform::SecretProtector *m_protector;
    TaskList m_pending;
    TaskList m_completed;
    MailSettings m_settings;
    int m_counter = 0;
    QDate m_today;
    QString m_todayText;
    QString m_todayWeekday;
    // The stored password value as read, written back unchanged while the plain
    // password is unchanged and the stored one could not be opened.
    QString m_storedPassword;
    // The plain password as the load (or the last save) left it; the empty text when the
    // stored one could not be opened.
    QString m_passwordAsLoaded;
    // List files that could not be read at load: a save must not overwrite them.
    QStringList m_protectedFiles;
};

} // namespace tasks
