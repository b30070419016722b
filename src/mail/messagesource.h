#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace mail {

// Where the SMTP session takes the message text from during DATA. The session asks for
// one line at a time, only as fast as the socket takes them, so a source never needs to
// hold the whole message; it dot-stuffs each line and ends it with CR LF itself.
class MessageSource
{
public:
    enum class Next {
        Line,   // `line` holds the next line
        End,    // the message is complete
        Failed, // the message cannot be completed; errorText() says why
    };

    // What the mail transaction must declare for the message (RFC 6152, RFC 1870).
    struct Form
    {
        bool eightBit = false; // 8-bit text goes out as it is: MAIL FROM says BODY=8BITMIME
        qint64 size = -1;      // bytes after DATA without the dot-stuffing; -1: unknown
    };

    virtual ~MessageSource() = default;

    // Called as a mail transaction begins, before MAIL FROM, with whether the server takes
    // 8-bit text. Fixes the message that the data phase of this transaction hands out.
    virtual Form prepare(bool eightBitMimeOffered) = 0;

    // Called as the data phase begins: the next call of next() gives the first line.
    virtual void rewind() = 0;

    // The next line, without its line end, as the bytes that go on the wire. The view
    // stays valid until the next call of next() or rewind().
    virtual Next next(QByteArrayView &line) = 0;

    virtual QString errorText() const = 0;
};

} // namespace mail
