/*
 * Serves reads from an in-memory byte array and counts the bytes handed out, so that reaching the
 * limit turns each later read into an error.
 */
#include "support/failingdevice.h"

#include <algorithm>
#include <cstring>

FailingDevice::FailingDevice(QByteArray content, qint64 failAfter, QObject *parent)
    : QIODevice(parent)
    , m_content(std::move(content))
    , m_failAfter(failAfter)
{}

qint64 FailingDevice::readData(char *data, qint64 maxSize)
{
    if (m_pos >= m_failAfter) {
        setErrorString(QStringLiteral("Simulated read failure"));
        return -1;
    }
    // With 10 bytes, a limit of 6 and requests of 4, the reads give 4, 2 and then -1; content
    // shorter than the limit ends with 0 instead.
    const qint64 n = std::min({maxSize, m_failAfter - m_pos, qint64(m_content.size()) - m_pos});
    if (n <= 0)
        return 0;
    std::memcpy(data, m_content.constData() + m_pos, size_t(n));
    m_pos += n;
    return n;
}
