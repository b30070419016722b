// The message transfer of the SMTP transaction: the message goes out in windows of the
// socket's queue, dot-stuffed line by line, never held whole.
#include "mail/messagesource.h"
#include "mail/smtptransaction.h"
#include "platform/textcodec.h"

#include <algorithm>

namespace mail::detail {

namespace {

// Room kept free in the send window for what may follow the last piece of a batch: a
// doubled leading dot, a CR LF and the closing ".\r\n".
constexpr qint64 SendWindowSlack = 8;

} // namespace

void SmtpTransaction::onProgress()
{
    if (m_state == State::SendingMessage && m_transport.bytesToWrite() <= SendWindowBytes / 2)
        sendMessageLines();
}

// Takes lines from the source, dot-stuffed (the first line too) and ended with CR LF,
// until the socket holds a window of SendWindowBytes; the transport's progress brings us
// back when half of it has gone. A line longer than the room left goes out in pieces.
void SmtpTransaction::sendMessageLines()
{
    const qint64 room = SendWindowBytes - SendWindowSlack - m_transport.bytesToWrite();
    m_batch.resize(0);
    bool complete = false;
    while (m_batch.size() < room) {
        if (!m_lineOpen) {
            QByteArrayView line;
            const MessageSource::Next next = m_source->next(line);
            if (next == MessageSource::Next::End) {
                complete = true;
                break;
            }
            if (next == MessageSource::Next::Failed) {
                // The message cannot be completed (an attachment became unreadable): drop
                // the connection instead of ending it with "." so that the server never
                // accepts a truncated message.
                m_transport.write(m_batch);
                failMadeUp(FailureKind::Local, QStringLiteral("500 ") + m_source->errorText(),
                           true);
                return;
            }
            if (m_settings.tracing &&
                !traceLine(QStringLiteral("> ") + platform::TextCodec::decode(line.toByteArray())))
                return;
            if (line.startsWith('.'))
                m_batch.append('.');
            m_lineRest = line;
            m_lineOpen = true;
        }
        const qsizetype take = std::min<qsizetype>(m_lineRest.size(), room - m_batch.size());
        m_batch.append(m_lineRest.first(take));
        m_lineRest = m_lineRest.sliced(take);
        if (m_lineRest.isEmpty()) {
            m_batch.append("\r\n", 2);
            m_lineOpen = false;
        }
    }
    if (!m_batch.isEmpty())
        m_transport.write(m_batch);
    if (complete) {
        QString why;
        if (m_settings.messageEndGate && !m_settings.messageEndGate(&why)) {
            failMadeUp(FailureKind::Local, QStringLiteral("500 ") + why, true);
            return;
        }
        // The closing "." often follows a full window on its own; without this it would
        // wait for the peer's delayed acknowledgement before leaving.
        m_transport.setLowDelay(true);
        sendCommand(State::AwaitingDataAccepted, QStringLiteral("."));
    }
}

} // namespace mail::detail
