#pragma once

// One SMTP reply (RFC 5321 4.2), gathered from its lines: the code of the final line,
// every line as received, and the enhanced status code (RFC 3463) when the server gave one.

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace mail {

struct SmtpReply
{
    int code = 0;           // 0: no reply, or a final line without digits
    QStringList lines;      // as received, without CR LF
    QString enhancedStatus; // "5.3.4", or empty

    bool isEmpty() const { return lines.isEmpty(); }
    QString lastLine() const { return lines.isEmpty() ? QString() : lines.last(); }
    bool isTransientFailure() const { return code >= 400 && code < 500; }
};

// Reads the code of one reply line into *code. Returns true for a continuation line
// ("250-"), false for a final one. Blanks are skipped, one sign is allowed, digits after the
// ninth are read past (no overflow); a line without digits has code 0.
bool parseReplyCode(QByteArrayView line, int *code);

// The "x.y.z" that follows the code of a final line, or an empty text.
QString enhancedStatusOf(const QString &line);

} // namespace mail
