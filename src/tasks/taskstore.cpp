/*
 * Keeps the pending and completed lists, the mail settings and the next task number in memory, and
 * reads and writes them as files in one folder, next to a detail file per task. load() comes
 * first: it fills the memory and remembers which files could not be read, and save() refuses to
 * overwrite those. Adding or replacing a task writes its detail file, then changes the list, then
 * saves everything. Removing rows changes the list and deletes details no longer used, but leaves
 * the saving to the caller.
 */
#include "taskstore.h"

#include "settingsfile.h"

#include "platform/secretprotector.h"
#include "platform/textfile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <limits>

namespace tasks {

namespace {

const QString kFromMail = QStringLiteral("frommail");
const QString kFromName = QStringLiteral("fromname");
const QString kSmtpHost = QStringLiteral("smtphost");
const QString kUserName = QStringLiteral("username");
const QString kPassword = QStringLiteral("password");
const QString kIfAuth = QStringLiteral("ifauth");
const QString kWinRun = QStringLiteral("winrun");
const QString kTaskCo = QStringLiteral("taskco");
const QString kSmtpPort = QStringLiteral("smtpport");
const QString kSmtpSecurity = QStringLiteral("smtpsecurity");

// An integer as a settings value: blanks around it and a sign are allowed. Anything else
// is not a number and leaves the key at its default.
struct SettingsNumber
{
    // Set even for a number too large for an int, so a flag needs no `value`.
    bool nonZero = false;
    std::optional<int> value; // set when the number also fits an int
};

// Accepts ASCII digits only. " -12 " gives value -12; "99999999999" gives nonZero without a value;
// "+" alone and "12a" give nullopt.
std::optional<SettingsNumber> parseSettingsNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QStringView digits = QStringView(*text).trimmed();
    bool negative = false;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    SettingsNumber number;
    qint64 magnitude = 0;
    bool fits = true;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        if (c != u'0')
            number.nonZero = true;
        // Adding up stops once the int maximum is passed, so the qint64 cannot overflow however
        // long the text is. The loop still runs on to reject junk and find non-zero digits. The
        // limit applies before the sign, so -2147483648 gets no value either.
        if (fits) {
            magnitude = magnitude * 10 + (c.unicode() - u'0');
            fits = magnitude <= std::numeric_limits<int>::max();
        }
    }
    if (fits)
        number.value = static_cast<int>(negative ? -magnitude : magnitude);
    return number;
}

// Any non-zero number means on, "-1" included; text that is not a number, such as "yes", gives
// `fallback`.
bool readFlag(const SettingsFile &file, const QString &key, bool fallback)
{
    const auto number = parseSettingsNumber(file.value(kSettingsSection, key));
    return number ? number->nonZero : fallback;
}

// A number in [lowest, highest]; missing, junk or out of range gives `fallback`.
int readNumberIn(const SettingsFile &file, const QString &key, int lowest, int highest,
                 int fallback)
{
    const auto number = parseSettingsNumber(file.value(kSettingsSection, key));
    if (!number || !number->value || *number->value < lowest || *number->value > highest)
        return fallback;
    return *number->value;
}

// Gives -1 when no row has a number, so that after() starts the count at 0. Rows that did not
// parse have no entry and are passed over.
int highestNumber(const TaskList &list)
{
    int highest = -1;
    for (int i = 0; i < list.count(); ++i) {
        if (const auto &entry = list.entry(i))
            highest = std::max(highest, entry->number);
    }
    return highest;
}

int highestDetailFileNumber(const QString &folder)
{
    int highest = -1;
    // Hidden files count too, or their numbers could be handed out again.
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("Task*.ini")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        // Cuts "Task" and ".ini" off: "Task12.ini" has 10 characters, so 2 are taken from position
        // 4, giving "12". A name whose middle is not a task number is skipped.
        const QStringView middle = QStringView(name).mid(4, name.size() - 8);
        if (const auto number = parseTaskNumber(middle))
            highest = std::max(highest, *number);
    }
    return highest;
}

// One past `highest`, kept inside int for a list that already holds the largest number.
int after(int highest)
{
    return highest < std::numeric_limits<int>::max() ? highest + 1 : highest;
}

} // namespace

// One line of text per problem; empty when the load met none.
QString TaskStore::LoadReport::message() const
{
    QStringList parts;
    for (const auto &[file, count] : unreadableLines) {
        parts << QStringLiteral("文件 %1 中有 %2 行无法识别，这些行将原样保留，不会执行。")
                     .arg(file)
                     .arg(count);
    }
    for (const QString &file : unreadableFiles) {
        parts
            << QStringLiteral("无法读取文件 %1，本次运行既不会使用也不会覆盖这个文件。").arg(file);
    }
    if (passwordLost)
        parts << QStringLiteral("无法解开保存的邮箱密码，请在“设置”中重新输入密码。");
    return parts.join(u'\n');
}

TaskStore::TaskStore(QString folder, platform::SecretProtector *protector, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_protector(protector)
{
    Q_ASSERT(m_protector);
}

QString TaskStore::filePath(const QString &name) const
{
    return m_folder + u'/' + name;
}

// Replaces all that an earlier load left. The settings are read before the lists, but the counter
// is worked out last because it needs both.
TaskStore::LoadReport TaskStore::load(const QDate &today)
{
    LoadReport report;
    // Protection lasts until the next load, so a file that can be read again may be written again.
    m_protectedFiles.clear();

    // Settings.
    SettingsFile settings;
    const auto settingsRead = settings.load(filePath(kSettingsFileName));
    if (settingsRead == platform::TextFile::ReadResult::Failed) {
        report.unreadableFiles << kSettingsFileName;
        m_protectedFiles << kSettingsFileName;
    }
    const auto text = [&settings](const QString &key) {
        return settings.value(kSettingsSection, key).value_or(QString());
    };
    m_settings = MailSettings{};
    m_settings.frommail = text(kFromMail);
    m_settings.fromname = text(kFromName);
    m_settings.smtphost = text(kSmtpHost);
    m_settings.username = text(kUserName);
    m_settings.ifauth = readFlag(settings, kIfAuth, false);
    m_settings.winrun = readFlag(settings, kWinRun, true);
    m_settings.smtpport = readNumberIn(settings, kSmtpPort, 1, 65535, kDefaultSmtpPort);
    // The range check comes before the cast, so a number outside None to Tls becomes None instead
    // of an invalid enum value.
    m_settings.smtpsecurity = static_cast<SmtpSecurity>(
        readNumberIn(settings, kSmtpSecurity, static_cast<int>(SmtpSecurity::None),
                     static_cast<int>(SmtpSecurity::Tls), static_cast<int>(SmtpSecurity::None)));

    // The stored form is kept even when it cannot be opened, so that save() can write the same
    // text back.
    m_storedPassword = text(kPassword);
    const std::optional<QString> plain = m_protector->unprotect(m_storedPassword);
    report.passwordLost = !plain.has_value();
    m_settings.password = plain.value_or(QString());
    // What save() compares with to see whether the password was changed. After a failed unprotect
    // this is empty, so a password left empty counts as unchanged.
    m_passwordAsLoaded = m_settings.password;

    // Lists.
    const auto loadList = [&](const QString &name, TaskList &list, TaskStatus status) {
        QStringList lines;
        const auto read = platform::TextFile::readLines(filePath(name), &lines);
        if (read == platform::TextFile::ReadResult::Failed) {
            report.unreadableFiles << name;
            m_protectedFiles << name;
        }
        const int unreadable = list.setLines(lines, status);
        if (unreadable > 0)
            report.unreadableLines.append({name, unreadable});
    };
    loadList(kPendingFileName, m_pending, TaskStatus::Waiting);
    loadList(kCompletedFileName, m_completed, TaskStatus::Completed);

    // The counter must stay above every number in use, or a new task would take over
    // another task's detail file.
    const int inLists = std::max(highestNumber(m_pending), highestNumber(m_completed));
    const auto stored = parseSettingsNumber(settings.value(kSettingsSection, kTaskCo));
    // With 5 stored and 7 the highest number in the lists, the counter becomes 8; with 12 stored
    // it stays 12, so numbers of deleted tasks are not used again. A negative number or one too
    // large for an int counts as junk.
    if (stored && stored->value && *stored->value >= 0) {
        m_counter = std::max(*stored->value, after(inLists));
    } else {
        // Missing or junk: the detail files tell which numbers were handed out before.
        m_counter = after(std::max(inLists, highestDetailFileNumber(m_folder)));
    }

    m_today = today;
    m_todayText = today.toString(QStringLiteral("yyyy-MM-dd"));
    m_todayWeekday = WeekdayName(today);
    return report;
}

// True means the file must not be written; `error`, which may be null, then says why.
bool TaskStore::refuseProtected(const QString &name, QString *error) const
{
    if (!m_protectedFiles.contains(name))
        return false;
    if (error) {
        *error = QStringLiteral("文件 %1 在启动时无法读取，为了不丢失其中的内容，本次不会覆盖它。")
                     .arg(filePath(name));
    }
    return true;
}

// Writes pending, completed and settings in that order and stops at the first failure, leaving the
// files already written as they are. A new row can therefore be on disk while the stored counter
// is still the old one; load() makes up for that by raising the counter above the lists.
bool TaskStore::save(QString *error)
{
    const auto writeList = [&](const QString &name, const TaskList &list) {
        return !refuseProtected(name, error) &&
               platform::TextFile::writeLines(filePath(name), list.lines(), error);
    };
    if (!writeList(kPendingFileName, m_pending) || !writeList(kCompletedFileName, m_completed))
        return false;

    const QString path = filePath(kSettingsFileName);
    if (refuseProtected(kSettingsFileName, error))
        return false;
    // Read again rather than reuse what the load saw, so whatever else was put in the file
    // meanwhile survives too.
    SettingsFile settings;
    // The file may have become unreadable since the load, and writing then would drop whatever
    // else it holds.
    if (settings.load(path, error) == platform::TextFile::ReadResult::Failed)
        return false;

    QString storedPassword;
    const bool unchanged = m_settings.password == m_passwordAsLoaded;
    // A stored value that is not in protected form goes to the other branch, so it gets protected
    // even when the password did not change.
    if (unchanged && m_protector->isProtected(m_storedPassword)) {
        // Still the value that was loaded (or one that could not be opened and that the
        // user has not replaced): keep its bytes rather than encrypt it again or lose it.
        storedPassword = m_storedPassword;
    } else {
        const std::optional<QString> sealed = m_protector->protect(m_settings.password);
        if (!sealed) {
            if (error) {
                *error = QStringLiteral("无法加密保存邮箱密码，文件 %1 没有写入。").arg(path);
            }
            return false;
        }
        storedPassword = *sealed;
    }

    const auto flag = [](bool on) {
        return on ? QStringLiteral("1") : QStringLiteral("0");
    };
    const QString port = QString::number(m_settings.smtpport);
    const QString security = QString::number(static_cast<int>(m_settings.smtpsecurity));
    settings.setSection(kSettingsSection, {
                                              {kFromMail, m_settings.frommail},
                                              {kFromName, m_settings.fromname},
                                              {kSmtpHost, m_settings.smtphost},
                                              {kUserName, m_settings.username},
                                              {kPassword, storedPassword},
                                              {kIfAuth, flag(m_settings.ifauth)},
                                              {kWinRun, flag(m_settings.winrun)},
                                              {kTaskCo, QString::number(m_counter)},
                                              {kSmtpPort, port},
                                              {kSmtpSecurity, security},
                                          });
    if (!settings.save(path, error))
        return false;
    // Moved on only after the write succeeded, so that after a failed save the next one still
    // compares with the last stored password.
    m_storedPassword = storedPassword;
    m_passwordAsLoaded = m_settings.password;
    return true;
}

TaskDetail TaskStore::loadDetail(int number, QString *error) const
{
    return LoadTaskDetail(m_folder, number, error);
}

bool TaskStore::saveDetail(int number, const TaskDetail &detail, QString *error) const
{
    return SaveTaskDetail(m_folder, number, detail, error);
}

// A detail file that does not exist counts as removed.
bool TaskStore::removeDetail(int number) const
{
    QFile file(taskDetailPath(m_folder, number));
    return !file.exists() || file.remove();
}

// The detail file is written before the row exists, so no row is listed without its content. The
// counter moves only after that write, so a failed try leaves the number free for the next one.
// NotSaved means the row is in memory and a later save can still write it.
TaskStore::WriteResult TaskStore::addPendingTask(TaskEntry entry, const TaskDetail &detail,
                                                 int *number, QString *error)
{
    // The largest int is never handed out, which keeps the increment below from overflowing.
    if (m_counter == std::numeric_limits<int>::max()) {
        if (error)
            *error = QStringLiteral("任务编号已经用完，不能再新增任务。");
        return WriteResult::DetailNotWritten;
    }
    entry.number = m_counter;
    if (number)
        *number = entry.number;
    if (!saveDetail(entry.number, detail, error))
        return WriteResult::DetailNotWritten;
    m_pending.append(FormatTaskLine(entry), TaskStatus::Waiting);
    ++m_counter;
    const bool saved = save(error);
    // Sent even when the save failed, because the row is in the list either way.
    Q_EMIT pendingTaskStored(entry.number);
    return saved ? WriteResult::Saved : WriteResult::NotSaved;
}

// The row is looked up by number, since its position may have changed; if it is gone, nothing is
// written. With NotSaved the new detail is already on disk while the new line may be only in
// memory. The row starts again as Waiting, whatever status it had.
TaskStore::WriteResult TaskStore::replacePendingTask(const TaskEntry &entry,
                                                     const TaskDetail &detail, QString *error)
{
    const int row = m_pending.rowOfNumber(entry.number);
    if (row < 0)
        return WriteResult::TaskGone;
    if (!saveDetail(entry.number, detail, error))
        return WriteResult::DetailNotWritten;
    m_pending.replace(row, FormatTaskLine(entry), TaskStatus::Waiting);
    const bool saved = save(error);
    Q_EMIT pendingTaskStored(entry.number);
    return saved ? WriteResult::Saved : WriteResult::NotSaved;
}

bool TaskStore::numberInUse(int number) const
{
    return m_pending.rowOfNumber(number) >= 0 || m_completed.rowOfNumber(number) >= 0;
}

// The entry is copied first because the row is gone when its number is needed. The check follows
// the removal so that the row does not count itself: if number 7 is both pending and completed,
// its detail file stays until the last of those rows goes. A row without an entry deletes no file.
void TaskStore::removeRow(TaskList &list, int row)
{
    const std::optional<TaskEntry> entry = list.entry(row);
    list.remove(row);
    if (entry && !numberInUse(entry->number))
        removeDetail(entry->number);
}

void TaskStore::removePendingRow(int row)
{
    removeRow(m_pending, row);
}

void TaskStore::removeCompletedRow(int row)
{
    removeRow(m_completed, row);
}

// Collects each number once before the rows disappear. Does not save.
void TaskStore::clearCompleted()
{
    QList<int> numbers;
    for (int row = 0; row < m_completed.count(); ++row) {
        if (const auto &entry = m_completed.entry(row); entry && !numbers.contains(entry->number))
            numbers << entry->number;
    }
    m_completed.clear();
    for (const int number : std::as_const(numbers)) {
        // The completed list is empty by now, so only a pending row can still keep the detail
        // file.
        if (!numberInUse(number))
            removeDetail(number);
    }
}

// If the save fails, the line stays in memory and goes out with the next successful one.
bool TaskStore::appendCompleted(const QString &line, QString *error)
{
    m_completed.append(line, TaskStatus::Completed);
    return save(error);
}

} // namespace tasks
