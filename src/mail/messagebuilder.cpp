#include "mail/messagebuilder.h"

#include "platform/textcodec.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>

namespace mail {

namespace {

// Raw bytes read from an attachment at a time: a whole number of 45-byte groups, so the
// encoded chunk is a whole number of 60-character lines.
constexpr qint64 AttachmentChunkBytes = 45 * 1024;
constexpr qsizetype AttachmentLineChars = 60;

// The entry without its folder (either separator: the paths may come from Windows task
// files).
QString withoutDirectory(const QString &path)
{
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

MessageBuilder::MessageBuilder(Message message)
{
    setMessage(std::move(message));
}

MessageBuilder::~MessageBuilder() = default;

void MessageBuilder::setMessage(Message message)
{
    m_message = std::move(message);
    m_attachments.clear();
    for (const QString &entry : std::as_const(m_message.attachments)) {
        const QString path = entry.trimmed();
        if (!path.isEmpty())
            m_attachments.append(path);
    }
    closeAttachment();
    m_queue.clear();
    m_queuePos = 0;
    m_stage = Stage::Done;
}

QString MessageBuilder::checkAttachments() const
{
    for (const QString &path : m_attachments) {
        if (!QFileInfo(path).isFile())
            return QStringLiteral("File not found '") + path + QLatin1Char('\'');
    }
    return {};
}

void MessageBuilder::rewind()
{
    closeAttachment();
    m_error.clear();
    m_queue.clear();
    m_queuePos = 0;
    m_bodyIndex = 0;
    m_fileIndex = 0;
    const QDateTime now = m_fixedTime.isValid() ? m_fixedTime : QDateTime::currentDateTime();
    m_boundary = m_attachments.isEmpty() ? QString()
                                         : QStringLiteral("= Multipart Boundary ") +
                                               now.toString(QStringLiteral("MMddyyhhmm"));
    queueHeaderBlock(now);
    m_stage = Stage::Body;
}

void MessageBuilder::queue(const QString &line)
{
    m_queue.append(platform::TextCodec::encode(line));
}

void MessageBuilder::queueHeaderBlock(const QDateTime &now)
{
    const Message &m = m_message;
    if (!m.replyTo.trimmed().isEmpty())
        queue(QStringLiteral("Reply-To: ") + m.replyTo);
    if (!m.returnPath.trimmed().isEmpty())
        queue(QStringLiteral("Return-Path: ") + m.returnPath);
    if (!m.from.isEmpty())
        queue(QStringLiteral("From: ") + m.from);
    if (!m.to.isEmpty())
        queue(QStringLiteral("To: ") + m.to);
    if (!m.cc.isEmpty())
        queue(QStringLiteral("Cc: ") + m.cc);
    queue(QStringLiteral("Subject: ") + m.subject);
    if (!m.sender.trimmed().isEmpty())
        queue(QStringLiteral("Sender: ") + m.sender);
    else if (!m.from.trimmed().isEmpty())
        queue(QStringLiteral("Sender: ") + m.from);
    queue(QStringLiteral("Mime-Version: 1.0"));
    const QString textType = (m.html ? QStringLiteral("text/html") : QStringLiteral("text/plain")) +
                             QStringLiteral("; charset=\"") + m.charset + QLatin1Char('"');
    if (m_boundary.isEmpty()) {
        queue(QStringLiteral("Content-Type: ") + textType);
    } else {
        queue(QStringLiteral("Content-Type: multipart/mixed;"));
        queue(QStringLiteral("\tboundary=\"") + m_boundary + QLatin1Char('"'));
    }
    queue(QStringLiteral("Date: ") + rfc822DateTime(now, timeZoneBias(now)));
    queue(QStringLiteral("X-Mailer: Vantoreshel V1.0"));
    queue(QString());
    if (!m_boundary.isEmpty()) {
        queue(QStringLiteral("This is a multipart MIME message."));
        queue(QString());
        queue(QStringLiteral("--") + m_boundary);
        queue(QStringLiteral("Content-Type: ") + textType);
        queue(QStringLiteral("Content-Transfer-Encoding: 7bit"));
        queue(QString());
    }
}

// Hands out the header block, the text lines, then each attachment: a part header and
// its base64 lines, and after the last one the closing boundary.
MessageSource::Next MessageBuilder::next(QByteArrayView &line)
{
    for (;;) {
        if (m_queuePos < m_queue.size()) {
            line = m_queue.at(m_queuePos++);
            return Next::Line;
        }
        m_queue.clear();
        m_queuePos = 0;
        switch (m_stage) {
        case Stage::Body:
            if (m_bodyIndex < m_message.bodyLines.size()) {
                m_bodyLine = platform::TextCodec::encode(m_message.bodyLines.at(m_bodyIndex++));
                line = m_bodyLine;
                return Next::Line;
            }
            m_stage = Stage::NextAttachment;
            break;
        case Stage::NextAttachment:
            if (m_fileIndex < m_attachments.size()) {
                if (!startNextAttachment())
                    return Next::Failed;
                m_stage = Stage::AttachmentData;
            } else {
                if (!m_attachments.isEmpty()) {
                    queue(QString());
                    queue(QStringLiteral("--") + m_boundary + QStringLiteral("--"));
                }
                m_stage = Stage::Done;
            }
            break;
        case Stage::AttachmentData:
            if (nextAttachmentLine(line))
                return Next::Line;
            if (m_stage == Stage::Failed)
                return Next::Failed;
            ++m_fileIndex;
            m_stage = Stage::NextAttachment;
            break;
        case Stage::Done:
            return Next::End;
        case Stage::Failed:
            return Next::Failed;
        }
    }
}

bool MessageBuilder::startNextAttachment()
{
    const QString path = m_attachments.at(m_fileIndex);
    QString error;
    m_file = openAttachment(path, &error);
    if (!m_file) {
        fail(error);
        return false;
    }
    m_encoded.clear();
    m_encodedPos = 0;
    m_fileAtEnd = false;
    m_fileLines = 0;
    const QString name = withoutDirectory(path);
    queue(QString());
    queue(QStringLiteral("--") + m_boundary);
    queue(QStringLiteral("Content-Type: application/octet-stream;"));
    queue(QStringLiteral("\tname=\"") + name + QLatin1Char('"'));
    queue(QStringLiteral("Content-Transfer-Encoding: base64"));
    queue(QStringLiteral("Content-Disposition: attachment;"));
    queue(QStringLiteral("\tfilename=\"") + name + QLatin1Char('"'));
    queue(QString());
    return true;
}

// Every line but the last encodes 45 bytes; a file whose length is a multiple of 45 ends
// with a full line, and an empty file gives one empty line.
bool MessageBuilder::nextAttachmentLine(QByteArrayView &line)
{
    if (m_encodedPos >= m_encoded.size() && !m_fileAtEnd && !refill())
        return false;
    if (m_encodedPos >= m_encoded.size()) {
        if (m_fileLines == 0) {
            ++m_fileLines;
            line = QByteArrayView();
            return true;
        }
        closeAttachment();
        return false;
    }
    const qsizetype n = std::min(AttachmentLineChars, m_encoded.size() - m_encodedPos);
    line = QByteArrayView(m_encoded.constData() + m_encodedPos, n);
    m_encodedPos += n;
    ++m_fileLines;
    return true;
}

bool MessageBuilder::refill()
{
    QByteArray raw(AttachmentChunkBytes, Qt::Uninitialized);
    qint64 got = 0;
    while (got < AttachmentChunkBytes) {
        const qint64 r = m_file->read(raw.data() + got, AttachmentChunkBytes - got);
        if (r < 0) {
            const auto *file = qobject_cast<const QFile *>(m_file.get());
            const QString name =
                file ? QStringLiteral(" \"") + file->fileName() + QLatin1Char('"') : QString();
            fail(QStringLiteral("Read error on attachment") + name + QStringLiteral(": ") +
                 m_file->errorString());
            return false;
        }
        if (r == 0)
            break;
        got += r;
    }
    raw.truncate(got);
    m_encoded = raw.toBase64();
    m_encodedPos = 0;
    m_fileAtEnd = got < AttachmentChunkBytes;
    return true;
}

void MessageBuilder::closeAttachment()
{
    if (m_file)
        m_file->close();
    m_file.reset();
    m_encoded.clear();
    m_encodedPos = 0;
}

MessageSource::Next MessageBuilder::fail(const QString &text)
{
    closeAttachment();
    m_error = text;
    m_stage = Stage::Failed;
    return Next::Failed;
}

std::unique_ptr<QIODevice> MessageBuilder::openAttachment(const QString &path, QString *error)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot open file \"") + path + QStringLiteral("\". ") +
                 file->errorString();
        return nullptr;
    }
    return file;
}

QString MessageBuilder::rfc822DateTime(const QDateTime &localTime, int biasMinutes)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime wall(localTime.date(), localTime.time(), Qt::UTC);
    const QDateTime utc = wall.addSecs(qint64(biasMinutes) * 60);
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%s, %d %s %4d %02d:%02d:%02d GMT", days[d.dayOfWeek() % 7], d.day(),
                             months[d.month() - 1], d.year(), t.hour(), t.minute(), t.second());
}

int MessageBuilder::timeZoneBias(const QDateTime &localTime)
{
    if (!localTime.isValid())
        return 0;
    return -localTime.offsetFromUtc() / 60;
}

} // namespace mail
