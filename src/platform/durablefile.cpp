/*
 * Deletes the temporary files that interrupted saves left in a folder, when the caller's filter
 * takes the name they were for.
 */
#include "durablefile.h"

#include <QRegularExpression>

namespace platform {

namespace DurableFile {

void removeLeftovers(const QString &folder, const FileNameFilter &names)
{
    if (!names)
        return;
    // For example, "tasks.txt.aB3x9Z" matches and captures "tasks.txt", which the filter then
    // sees.
    static const QRegularExpression leftover(QStringLiteral("^(.+)\\.[A-Za-z0-9]{6}$"));
    const QStringList found = FileSystem::filesIn(folder, [&names](const QString &name) {
        const QRegularExpressionMatch match = leftover.match(name);
        return match.hasMatch() && names(match.captured(1));
    });
    for (const QString &name : found)
        FileSystem::remove(folder + u'/' + name);
}

} // namespace DurableFile

} // namespace platform
