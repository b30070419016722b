#pragma once

// The message builder: turns a mail's headers, text lines and attachment files into the
// lines of the message (RFC 5322 header block; RFC 2045 single part or multipart body with
// base64 attachments), one line at a time, for the SMTP session's data phase. It needs no
// socket. Only the line being handed out, a few lines of base64 and one read chunk of the
// attachment being encoded are held, never the whole message or a whole file.
//
// Every header is 7-bit (mimeencoding.h); the text is GB18030 labelled with the charset it
// really needs and travels as 7bit, 8bit or base64, whichever keeps every line whole and
// the server content; no line is ever cut.

#include "mail/messagesource.h"
#include "mail/mimeencoding.h"
#include "platform/checkedfile.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QIODevice;

namespace mail {

// The text of one mail.
struct Message
{
    // Address fields: a bare address or "display-name<address>" (the name is quoted or
    // encoded as it needs). From, To and Cc are left out when empty; Reply-To, Return-Path
    // and Sender when blank.
    QString from;
    QStringList to; // one entry as the others, or several bare addresses
    QString cc;
    QString replyTo;
    QString returnPath;
    QString sender; // blank: the From value stands in, when that is not blank
    QString subject;
    bool html = false;       // text/html instead of text/plain
    QStringList bodyLines;   // without line ends
    QStringList attachments; // paths, in order; blank entries are skipped
};

class MessageBuilder : public MessageSource
{
public:
    explicit MessageBuilder(Message message = {});
    ~MessageBuilder() override;
    MessageBuilder(const MessageBuilder &) = delete;
    MessageBuilder &operator=(const MessageBuilder &) = delete;

    const Message &message() const { return m_message; }
    void setMessage(Message message);

    // The moment the Date header names. Invalid (the default): the clock when the message
    // is prepared.
    void setTime(const QDateTime &when) { m_fixedTime = when; }

    // "File not found '<path>'" for the first attachment that does not exist, the reason
    // (FileCheck::text) for one that is not a regular file, or the empty text when every
    // one can be sent. `path` and `check` (optional) tell which file and what it is.
    // Callers check before they connect.
    QString checkAttachments(QString *path = nullptr, platform::FileCheck *check = nullptr) const;

    // Takes the Date, a new Message-ID and boundary, and the text's charset and transfer
    // encoding, and measures the message (the attachments by their size on disk).
    Form prepare(bool eightBitMimeOffered) override;
    // Starts handing out the prepared message (prepared for a server without 8BITMIME when
    // prepare() has not run since the message was set).
    void rewind() override;
    Next next(QByteArrayView &line) override;
    QString errorText() const override { return m_error; }

protected:
    // Opens an attachment for reading, or says why it cannot (tests return failing
    // devices here). Only a regular file is opened, and never in a way that could block.
    virtual std::unique_ptr<QIODevice> openAttachment(const QString &path, QString *error);
    // Each message's own Message-ID and MIME boundary (tests give fixed ones).
    virtual QByteArray makeMessageId() const;
    virtual QByteArray makeBoundary() const;

private:
    enum class Stage { Body, NextAttachment, AttachmentData, Done, Failed };

    QByteArrayList headerBlock() const;
    QByteArrayList partHeader(const QString &path) const;
    QByteArrayList closingLines() const;
    void queue(const QByteArrayList &lines);
    bool nextTextLine(QByteArrayView &line);
    bool startNextAttachment();
    // The next base64 line of the open attachment; false when the file has ended (it is
    // then closed) or could not be read (Stage::Failed).
    bool nextAttachmentLine(QByteArrayView &line);
    bool refill();
    void closeAttachment();
    Next fail(const QString &text);

    Message m_message;
    QStringList m_attachments; // trimmed, without blank entries
    QDateTime m_fixedTime;
    QString m_error;

    // Fixed by prepare() for one transaction.
    bool m_prepared = false;
    QDateTime m_date;
    QByteArray m_messageId;
    QByteArray m_boundary; // empty: a single-part message
    QByteArray m_charset;
    TransferEncoding m_textEncoding = TransferEncoding::SevenBit;

    Stage m_stage = Stage::Done;
    QByteArrayList m_queue; // short groups of lines: the header block, part headers, base64
    qsizetype m_queuePos = 0;
    qsizetype m_bodyIndex = 0;
    QByteArray m_bodyLine;
    std::optional<Base64Lines> m_textBase64;

    qsizetype m_fileIndex = 0;
    std::unique_ptr<QIODevice> m_file;
    QByteArray m_encoded; // base64 of the last chunk read, handed out 60 characters a line
    qsizetype m_encodedPos = 0;
    bool m_fileAtEnd = false;
    qint64 m_fileLines = 0;
};

} // namespace mail
