/*
 * Produces a mail as a sequence of lines without line ends, which the caller pulls one by one.
 * setMessage() stores the mail, prepare() fixes everything that must stay the same for one
 * transaction and measures the result, and rewind() puts the header block in the queue. next()
 * empties that queue before it looks at the stage, which moves from the text through each
 * attachment to the closing boundary. A file that cannot be opened or read moves the stage to
 * Failed and leaves its reason in errorText(). A line handed out is a view into the builder's own
 * buffers, so it must be used before the next call.
 */
#include "mail/messagebuilder.h"

#include "platform/programtitle.h"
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
// Has to match the 45-byte groups: 46080 bytes give 61440 characters, exactly 1024 lines.
// Otherwise a short line would appear wherever two chunks meet.
constexpr int AttachmentLineChars = 60;
// Base64 text lines: as long as RFC 2045 allows.
constexpr int TextBase64LineChars = 76;

// The entry without its folder. Only Windows separates folders with a backslash too;
// on Linux it is a character of the name like any other.
QString withoutDirectory(const QString &path)
{
#ifdef _WIN32
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
#endif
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
    // The mail is moved in first, since the trimmed paths are read from it. From here on the
    // builder works with m_attachments, not with the list in the message.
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
    // The next rewind() has to prepare again, and until then next() answers End because the queue
    // is empty and the stage is Done.
    m_prepared = false;
    m_stage = Stage::Done;
}

QString MessageBuilder::checkAttachments(QString *path, platform::FileCheck *check) const
{
    // Stops at the first file that cannot be sent and writes the two outputs only then. A file can
    // still disappear afterwards, which startNextAttachment() reports when its turn comes.
    for (const QString &file : m_attachments) {
        const platform::FileCheck found =
            platform::CheckedFile::check(file, platform::CheckedFile::kNoLimit);
        if (found.ok())
            continue;
        if (path)
            *path = file;
        if (check)
            *check = found;
        if (found.problem == platform::FileCheck::Problem::Missing)
            return QStringLiteral("File not found '") + file + QLatin1Char('\'');
        return found.text(file);
    }
    return {};
}

MessageSource::Form MessageBuilder::prepare(bool eightBitMimeOffered)
{
    // The date, Message-ID, boundary, charset and encoding must all be set before the measuring
    // below, because headerBlock() writes them out.
    m_date = m_fixedTime.isValid() ? m_fixedTime : QDateTime::currentDateTime();
    m_messageId = makeMessageId();
    // An empty boundary is also the sign of a single-part message for headerBlock() and
    // closingLines().
    m_boundary = m_attachments.isEmpty() ? QByteArray() : makeBoundary();
    TextScan scan;
    // The whole text is scanned before the first header is made, as the charset and transfer
    // encoding are named ahead of the text.
    for (const QString &line : std::as_const(m_message.bodyLines))
        scan.addLine(platform::TextCodec::encode(line));
    m_charset = scan.charset();
    m_textEncoding = scan.transferEncoding(eightBitMimeOffered);
    m_prepared = true;

    // The size as RFC 1870 counts it: every line with its CR LF, without the dot-stuffing.
    Form form;
    form.eightBit = m_textEncoding == TransferEncoding::EightBit;
    const auto measure = [&form](const QByteArrayList &lines) {
        // "Mime-Version: 1.0" has 17 characters and counts as 19; an empty line counts as 2.
        for (const QByteArray &line : lines)
            form.size += line.size() + 2;
    };
    form.size = 0;
    measure(headerBlock());
    form.size += m_textEncoding == TransferEncoding::Base64
                     ? Base64Lines::encodedSize(scan.byteCount(), TextBase64LineChars)
                     : scan.byteCount();
    for (const QString &path : std::as_const(m_attachments)) {
        measure(partHeader(path));
        // An empty file counts 2 for the one empty line nextAttachmentLine() gives it. The size is
        // that of this moment, so a file that changes before it is read makes the measured size
        // differ from what is sent.
        const qint64 bytes = QFileInfo(path).size();
        form.size += bytes > 0 ? Base64Lines::encodedSize(bytes, AttachmentLineChars) : 2;
    }
    measure(closingLines());
    return form;
}

void MessageBuilder::rewind()
{
    // A message already prepared is not prepared again, so a second pass repeats the same Date,
    // Message-ID and boundary.
    if (!m_prepared)
        prepare(false);
    closeAttachment();
    m_error.clear();
    m_queue.clear();
    m_queuePos = 0;
    m_bodyIndex = 0;
    m_fileIndex = 0;
    // Whether this encoder exists tells nextTextLine() how the text travels. It is made anew so
    // that no bytes of an interrupted pass remain in it.
    m_textBase64.reset();
    if (m_textEncoding == TransferEncoding::Base64)
        m_textBase64.emplace(TextBase64LineChars);
    queue(headerBlock());
    m_stage = Stage::Body;
}

void MessageBuilder::queue(const QByteArrayList &lines)
{
    m_queue += lines;
}

// The header block with the empty line that ends it and, for a multipart message, the
// preamble and the text part's header. A folded field gives one line per physical line.
QByteArrayList MessageBuilder::headerBlock() const
{
    const Message &m = m_message;
    QByteArrayList fields;
    if (!m.replyTo.trimmed().isEmpty())
        fields << addressField("Reply-To", m.replyTo);
    if (!m.returnPath.trimmed().isEmpty())
        fields << addressField("Return-Path", m.returnPath);
    if (!m.from.isEmpty())
        fields << addressField("From", m.from);
    if (!m.to.isEmpty())
        fields << addressListField("To", m.to);
    if (!m.cc.isEmpty())
        fields << addressField("Cc", m.cc);
    fields << unstructuredField("Subject", m.subject);
    if (!m.sender.trimmed().isEmpty())
        fields << addressField("Sender", m.sender);
    else if (!m.from.trimmed().isEmpty())
        fields << addressField("Sender", m.from);
    fields << "Mime-Version: 1.0";
    const QByteArray textType =
        QByteArray(m.html ? "text/html" : "text/plain") + "; charset=\"" + m_charset + '"';
    const QByteArray textEncoding =
        "Content-Transfer-Encoding: " + transferEncodingName(m_textEncoding);
    // In a multipart message the text's own type and encoding move to the header of its part,
    // below the preamble.
    if (m_boundary.isEmpty())
        fields << "Content-Type: " + textType << textEncoding;
    else
        fields << "Content-Type: multipart/mixed;\r\n\tboundary=\"" + m_boundary + '"';
    fields << "Date: " + rfc5322Date(m_date) << "Message-ID: " + m_messageId
           << "X-Mailer: " + platform::programTitle().toLatin1();

    // A folded field holds CR LF inside it. Splitting at LF and dropping the CR gives its physical
    // lines, and the blank or tab that marks a continuation stays at the start of the second.
    QByteArrayList lines;
    for (const QByteArray &field : std::as_const(fields))
        lines += field.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // This empty line separates the header block from the body, so it is needed even when no text
    // follows.
    lines << QByteArray();
    if (!m_boundary.isEmpty())
        lines << "This is a multipart MIME message." << QByteArray() << "--" + m_boundary
              << "Content-Type: " + textType << textEncoding << QByteArray();
    return lines;
}

QByteArrayList MessageBuilder::partHeader(const QString &path) const
{
    const QString name = withoutDirectory(path);
    // The CR LF of the leading empty line belongs to the boundary delimiter (RFC 2046), so the
    // part before it keeps the end of its own last line. The empty line at the end closes the part
    // header.
    return QByteArrayList{QByteArray(), "--" + m_boundary,
                          "Content-Type: application/octet-stream;"} +
           contentTypeNameLines(name) +
           QByteArrayList{"Content-Transfer-Encoding: base64", "Content-Disposition: attachment;"} +
           contentDispositionFilenameLines(name) + QByteArrayList{QByteArray()};
}

QByteArrayList MessageBuilder::closingLines() const
{
    if (m_boundary.isEmpty())
        return {};
    return {QByteArray(), "--" + m_boundary + "--"};
}

// The next line of the text as it travels: as it is for 7bit and 8bit, else the base64
// lines of the text with a CR LF after each of its lines.
bool MessageBuilder::nextTextLine(QByteArrayView &line)
{
    if (!m_textBase64) {
        if (m_bodyIndex >= m_message.bodyLines.size())
            return false;
        // Kept in a member because the caller receives only a view of it.
        m_bodyLine = platform::TextCodec::encode(m_message.bodyLines.at(m_bodyIndex++));
        line = m_bodyLine;
        return true;
    }
    // A text line may be too short to complete an encoded one, so lines are fed in until the queue
    // has something. At 76 characters a line holds 57 bytes: with text lines of 10 bytes, 12 with
    // CR LF, it takes five to fill it.
    while (m_queuePos >= m_queue.size()) {
        m_queue.clear();
        m_queuePos = 0;
        if (m_bodyIndex >= m_message.bodyLines.size()) {
            // The text has ended, so the encoder gives up what it still holds and is removed. A
            // later call then takes the branch at the top, where the index is already at the end,
            // and returns false.
            m_textBase64->finish(m_queue);
            m_textBase64.reset();
            break;
        }
        m_textBase64->append(
            platform::TextCodec::encode(m_message.bodyLines.at(m_bodyIndex++)) + "\r\n", m_queue);
    }
    if (m_queuePos >= m_queue.size())
        return false;
    line = m_queue.at(m_queuePos++);
    return true;
}

// Hands out the header block, the text, then each attachment: a part header and its
// base64 lines, and after the last one the closing boundary.
MessageSource::Next MessageBuilder::next(QByteArrayView &line)
{
    // Each round either returns or moves the stage on, so the loop ends. Lines queued by a stage
    // are handed out in the next round, before the new stage is looked at.
    for (;;) {
        if (m_queuePos < m_queue.size()) {
            line = m_queue.at(m_queuePos++);
            return Next::Line;
        }
        m_queue.clear();
        m_queuePos = 0;
        switch (m_stage) {
        case Stage::Body:
            if (nextTextLine(line))
                return Next::Line;
            m_stage = Stage::NextAttachment;
            break;
        case Stage::NextAttachment:
            if (m_fileIndex < m_attachments.size()) {
                if (!startNextAttachment())
                    return Next::Failed;
                m_stage = Stage::AttachmentData;
            } else {
                // For a single-part message this adds nothing, and the next round returns End.
                queue(closingLines());
                m_stage = Stage::Done;
            }
            break;
        case Stage::AttachmentData:
            if (nextAttachmentLine(line))
                return Next::Line;
            // nextAttachmentLine() returns false both at the end of the file and after a read
            // error; only the stage tells them apart.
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
    // The file is opened before its part header is queued, so a file that cannot be opened leaves
    // no header for a part without data.
    m_file = openAttachment(path, &error);
    if (!m_file) {
        fail(error);
        return false;
    }
    m_encoded.clear();
    m_encodedPos = 0;
    m_fileAtEnd = false;
    m_fileLines = 0;
    queue(partHeader(path));
    return true;
}

// Every line but the last encodes 45 bytes; a file whose length is a multiple of 45 ends
// with a full line, and an empty file gives one empty line.
bool MessageBuilder::nextAttachmentLine(QByteArrayView &line)
{
    // A new chunk is read only when the last one is used up, which keeps the view handed out
    // before valid until this call.
    if (m_encodedPos >= m_encoded.size() && !m_fileAtEnd && !refill())
        return false;
    if (m_encodedPos >= m_encoded.size()) {
        // The count separates an empty file from one that ends exactly with a chunk. After 46080
        // bytes the next read finds nothing, but 1024 lines have gone out, so no empty line is
        // added.
        if (m_fileLines == 0) {
            ++m_fileLines;
            line = QByteArrayView();
            return true;
        }
        closeAttachment();
        return false;
    }
    // Only the file's last line can be shorter: 100 bytes give 136 characters, handed out as 60,
    // 60 and 16.
    const qsizetype n = std::min<qsizetype>(AttachmentLineChars, m_encoded.size() - m_encodedPos);
    line = QByteArrayView(m_encoded.constData() + m_encodedPos, n);
    m_encodedPos += n;
    ++m_fileLines;
    return true;
}

bool MessageBuilder::refill()
{
    QByteArray raw(AttachmentChunkBytes, Qt::Uninitialized);
    qint64 got = 0;
    // A read may return less than was asked, so it is repeated until the chunk is full or the file
    // ends. Encoding a partial chunk could put "=" padding in the middle of the data.
    while (got < AttachmentChunkBytes) {
        const qint64 r = m_file->read(raw.data() + got, AttachmentChunkBytes - got);
        if (r < 0) {
            // A test's device stands in for no file of its own.
            const auto *file = qobject_cast<const QFile *>(m_file.get());
            const QString name =
                file ? QStringLiteral(" \"") + m_attachments.at(m_fileIndex) + QLatin1Char('"')
                     : QString();
            // The text is complete before fail() runs, which closes and drops the device it was
            // taken from.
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
    // A short chunk means the end was reached. A full one leaves that open, and the next call may
    // then read nothing.
    m_fileAtEnd = got < AttachmentChunkBytes;
    return true;
}

void MessageBuilder::closeAttachment()
{
    // May run with no file open, as it does from setMessage() and rewind(). It leaves the stage
    // and the error text to its callers.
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
    // The stage stays Failed until rewind() or setMessage(), so repeated calls of next() give the
    // same answer.
    m_stage = Stage::Failed;
    return Next::Failed;
}

std::unique_ptr<QIODevice> MessageBuilder::openAttachment(const QString &path, QString *error)
{
    platform::FileCheck check;
    std::unique_ptr<QFile> file =
        platform::CheckedFile::open(path, platform::CheckedFile::kNoLimit, &check);
    // The error text is written only when the file could not be opened.
    if (!file)
        *error =
            QStringLiteral("Cannot open file \"") + path + QStringLiteral("\". ") + check.reason();
    return file;
}

QByteArray MessageBuilder::makeMessageId() const
{
    return newMessageId(m_message.from.mid(m_message.from.lastIndexOf(u'<') + 1));
}

QByteArray MessageBuilder::makeBoundary() const
{
    return newBoundary();
}

} // namespace mail
