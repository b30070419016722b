/*
 * Steers a child's clock through an offset in seconds, kept both in a file that the child's
 * libfaketime reads and in m_offsetSecs, from which now() works out the same time. The caller
 * starts the child with clockEnvironment() and preloads preloadList(); later calls to set()
 * rewrite the file.
 */
#include "childclock.h"

#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString libfaketime()
{
    return QStringLiteral(VANTORESHEL_TEST_LIBFAKETIME);
}

// A child of a sanitizer build must load the sanitizer's runtime before anything else; the
// test program is built the same way, so its own copy is the one to name first.
QString sanitizerRuntime()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    // Each mapping line ends in its path, if it has one, so the first slash starts it; anonymous
    // mappings have none and are skipped.
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        if (QFileInfo(path).fileName().startsWith(QLatin1String("libasan.so")))
            return path;
    }
    return {};
}

} // namespace

ChildClock::ChildClock(const QString &file)
    : m_file(file)
{
    // A zero offset, so the file is valid before the first set().
    TestFiles::write(m_file, "+0\n");
}

void ChildClock::set(const QDateTime &moment)
{
    // Five minutes ahead gives "+300", an hour back "-3600": a negative number brings its own
    // sign, a positive one needs the plus added.
    m_offsetSecs = QDateTime::currentDateTime().secsTo(moment);
    TestFiles::write(m_file, (m_offsetSecs < 0 ? QByteArray() : QByteArray("+")) +
                                 QByteArray::number(m_offsetSecs) + '\n');
}

QDateTime ChildClock::now() const
{
    return QDateTime::currentDateTime().addSecs(m_offsetSecs);
}

QProcessEnvironment ChildClock::clockEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), m_file);
    // Read at every call, so that a change shows at once.
    env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
    env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    return env;
}

QString ChildClock::preloadList() const
{
    const QString runtime = sanitizerRuntime();
    // Preloaded libraries are listed with colons and searched in order, so the runtime has to
    // stand first.
    return runtime.isEmpty() ? libfaketime() : runtime + u':' + libfaketime();
}

QString ChildClock::missing()
{
    if (QFileInfo(libfaketime()).isFile())
        return {};
    return QStringLiteral("libfaketime (%1) is needed: scripts/deps installs it")
        .arg(libfaketime());
}

void ChildClock::removeLeftovers()
{
    // The captured digits are the process id: faketime_shm_1234 is removed only if /proc/1234 does
    // not exist, which spares the clocks of children still running.
    static const QRegularExpression leftover(
        QStringLiteral("^(?:faketime_shm_|sem\\.faketime_sem_)(\\d+)$"));
    const QDir shm(QStringLiteral("/dev/shm"));
    for (const QString &name : shm.entryList(QDir::Files | QDir::System)) {
        const QRegularExpressionMatch match = leftover.match(name);
        if (match.hasMatch() && !QFileInfo::exists(QStringLiteral("/proc/") + match.captured(1)))
            QFile::remove(shm.filePath(name));
    }
}
