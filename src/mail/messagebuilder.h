#pragma once

// The message builder: turns a mail's headers, text lines and attachment files into the
// lines of the message (RFC 822 header block; RFC 2045 multipart body with base64
// attachments), one line at a time, for the SMTP session's data phase. It needs no
// socket. Only the line being handed out and one read chunk of the attachment being
// encoded are held, never the whole message or a whole file.

#include "mail/messagesource.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;

namespace mail {

// The text of one mail.
struct Message
{
    // Header values, written byte for byte (GB18030), neither encoded nor folded. From,
    // To and Cc are left out when empty; Reply-To, Return-Path and Sender when blank.
    QString from;
    QString to;
    QString cc;
    QString replyTo;
    QString returnPath;
    QString sender; // blank: the From value stands in, when that is not blank
    QString subject;
    QString charset = QStringLiteral("iso-8859-1"); // written as given
    bool html = false;                              // text/html instead of text/plain
    QStringList bodyLines;                          // without line ends, sent as they are
    QStringList attachments;                        // paths, in order; blank entries are skipped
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

    // The local time the Date header and the MIME boundary are taken from. Invalid (the
    // default): the clock at each rewind().
    void setTime(const QDateTime &localTime) { m_fixedTime = localTime; }

    // "File not found '<path>'" for the first attachment that is not an existing file,
    // or the empty text when every one is there. Callers check before they connect.
    QString checkAttachments() const;

    void rewind() override;
    Next next(QByteArrayView &line) override;
    QString errorText() const override { return m_error; }

    // localTime moved to UTC by adding biasMinutes (UTC = local + bias), in the form
    // "Thu, 8 Jul 2010 02:25:30 GMT".
    static QString rfc822DateTime(const QDateTime &localTime, int biasMinutes);
    // The bias in force at localTime, in minutes (UTC = local + bias); 0 when unknown.
    static int timeZoneBias(const QDateTime &localTime);

protected:
    // Opens an attachment for reading, or says why it cannot (tests return failing
    // devices here).
    virtual std::unique_ptr<QIODevice> openAttachment(const QString &path, QString *error);

private:
    enum class Stage { Body, NextAttachment, AttachmentData, Done, Failed };

    void queue(const QString &line);
    void queueHeaderBlock(const QDateTime &now);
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
    QString m_boundary;
    QString m_error;

    Stage m_stage = Stage::Done;
    QByteArrayList m_queue; // short groups of lines: the header block, part headers
    qsizetype m_queuePos = 0;
    qsizetype m_bodyIndex = 0;
    QByteArray m_bodyLine;

    qsizetype m_fileIndex = 0;
    std::unique_ptr<QIODevice> m_file;
    QByteArray m_encoded; // base64 of the last chunk read, handed out 60 characters a line
    qsizetype m_encodedPos = 0;
    bool m_fileAtEnd = false;
    qint64 m_fileLines = 0;
};

} // namespace mail
