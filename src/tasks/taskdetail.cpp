/*
 * Keeps the recipient, cc, attachment and body of a numbered task in a text file of its own.
 * Loading and saving share one path function and one line order, so a change to either must cover
 * both.
 */
#include "taskdetail.h"

#include "taskentry.h"

#include "platform/textfile.h"

#include <QRegularExpression>

namespace tasks {

// The last line gets its break too: "a", "b" gives "a\r\nb\r\n", and no lines give an empty
// string.
QString TaskDetail::bodyText() const
{
    QString text;
    for (const QString &line : body) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    return text;
}

QString taskDetailPath(const QString &folder, int number)
{
    return folder + QStringLiteral("/Task") + QString::number(number) + QStringLiteral(".ini");
}

// Must accept the names taskDetailPath() builds, such as Task12.ini.
bool isTaskDetailFileName(const QString &name)
{
    static const QRegularExpression detail(QStringLiteral("^Task[0-9]+\\.ini$"));
    return detail.match(name).hasMatch();
}

TaskDetail LoadTaskDetail(const QString &folder, int number, QString *error)
{
    QStringList lines;
    TaskDetail detail;
    // A failed read returns the same blank detail as an empty file.
    if (platform::TextFile::readLines(taskDetailPath(folder, number), &lines, error) !=
        platform::TextFile::ReadResult::Ok)
        return detail;
    const qsizetype n = lines.size();
    // Short files are accepted: two lines fill recipient and cc, the rest keeps its defaults.
    if (n > 0)
        detail.recipient = lines.at(0);
    if (n > 1)
        detail.cc = lines.at(1);
    if (n > 2)
        detail.attachment = lines.at(2);
    if (n > 3)
        detail.body = lines.mid(3);
    return detail;
}

bool SaveTaskDetail(const QString &folder, int number, const TaskDetail &detail, QString *error)
{
    // The three header lines are written even when empty, and never hold a line break
    // (a file name may), so the body always starts on line four.
    using platform::TextFile::withoutLineBreaks;
    QStringList lines{withoutLineBreaks(detail.recipient), withoutLineBreaks(detail.cc),
                      withoutLineBreaks(detail.attachment)};
    lines += detail.body;
    return platform::TextFile::writeLines(taskDetailPath(folder, number), lines, error);
}

} // namespace tasks
