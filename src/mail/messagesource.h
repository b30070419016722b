#pragma once

#include <QByteArrayView>
#include <QString>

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

    virtual ~MessageSource() = default;

    // Called as the data phase begins: the next call of next() gives the first line.
    virtual void rewind() = 0;

    // The next line, without its line end, as the bytes that go on the wire. The view
    // stays valid until the next call of next() or rewind().
    virtual Next next(QByteArrayView &line) = 0;

    virtual QString errorText() const = 0;
};

} // namespace mail
