#pragma once

// How a mail's text reaches any server and any reader intact: 7-bit header fields
// (RFC 5322 folding, RFC 2047 encoded words, RFC 2231 parameters), a truthful charset
// label, a body transfer encoding chosen from the text and the server (RFC 2045, RFC 6152),
// and the identity fields every message needs (Date, Message-ID, MIME boundary).
//
// Text is turned into bytes by platform::TextCodec (GB18030), so every charset named here
// describes those very bytes. Nothing here touches a socket or holds more than one line.

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace mail {

// --- Charset --------------------------------------------------------------------------

// The label for text in the program's encoding: "GB2312" when every character is one
// that every GB2312 decoder maps the same way as GB18030 (ASCII included), else "GB18030".
QByteArray charsetFor(QStringView text);
QByteArray charsetForEncoded(QByteArrayView gb18030);

// --- Header fields --------------------------------------------------------------------
// Each function returns a whole field without its final CR LF; a folded field carries
// CR LF followed by a blank or a tab where it continues. A value that is printable ASCII,
// fits within the 998 characters a line may have and holds nothing a reader would take
// for an encoded word ("=?") comes out as "Name: value", exactly as given. An address
// with an international domain gets the domain's ACE form.

// An unstructured field such as Subject. Other text becomes RFC 2047 encoded words of at
// most 75 characters, folded one a line so that no line exceeds 76 characters.
QByteArray unstructuredField(QByteArrayView name, const QString &value);

// The mailbox "display-name <address>" as it stands in a From, To or Sender field. A name
// made of atoms is written as it is and directly before "<" (empty: just "<address>"); one
// with specials (a comma, a quote, a dot...) becomes a quoted-string; one with other text
// becomes encoded words. Control characters in the name become blanks.
QByteArray mailboxField(QByteArrayView name, const QString &displayName, const QString &address);

// An address field whose value is a bare address or "display-name<address>": the display
// name is treated as mailboxField treats it; a bare address is written as it is.
QByteArray addressField(QByteArrayView name, const QString &value);

// An address field of several mailboxes: one is written as addressField() writes it;
// several must be bare addresses and are separated by ", ", the field folded before an
// address that would take a line past 78 characters.
QByteArray addressListField(QByteArrayView name, const QStringList &values);

// The lines that carry an attachment's file name in its part header, each starting with
// a tab: "\tname=..." for Content-Type and "\tfilename..." for Content-Disposition. A
// printable ASCII name keeps the quoted form (with '"' and '\' escaped). Other names give
// RFC 2231 "filename*=" (continued over several lines when long) and, for readers that
// predate RFC 2231, RFC 2047 encoded words inside the quoted "name=". Control
// characters in the name become blanks.
QByteArrayList contentTypeNameLines(const QString &fileName);
QByteArrayList contentDispositionFilenameLines(const QString &fileName);

// --- Text body ------------------------------------------------------------------------

enum class TransferEncoding { SevenBit, EightBit, Base64 };

// "7bit", "8bit" or "base64".
QByteArray transferEncodingName(TransferEncoding encoding);

// Looks at the encoded lines of a text once, line by line, and tells how it must travel.
class TextScan
{
public:
    // One line of the text in the program's encoding, without its line end.
    void addLine(QByteArrayView line);

    QByteArray charset() const;
    // 7bit for ASCII with every line within 998 bytes; 8bit when the server offers
    // 8BITMIME and every line is within 998 bytes; otherwise base64, so that no line is
    // ever cut and no server sees 8-bit data it did not agree to.
    TransferEncoding transferEncoding(bool eightBitMimeOffered) const;

    // The text's size with a CR LF after every line, before any transfer encoding.
    qint64 byteCount() const { return m_bytes; }

private:
    qint64 m_bytes = 0;
    qsizetype m_longestLine = 0;
    bool m_eightBit = false;
    bool m_gb2312 = true;
    bool m_unsafe = false; // NUL, bare CR or LF: only base64 carries them
};

// Base64 in lines of a fixed length (RFC 2045), fed in pieces of any size and holding
// less than one line of input between calls.
class Base64Lines
{
public:
    // lineChars: a multiple of 4, at most 76.
    explicit Base64Lines(int lineChars = 76);

    // Appends every line that is complete to lines.
    void append(QByteArrayView bytes, QByteArrayList &lines);
    // Appends the last, possibly shorter line (none when nothing is left).
    void finish(QByteArrayList &lines);

    // The size of the encoded form of byteCount bytes, with a CR LF after each line.
    static qint64 encodedSize(qint64 byteCount, int lineChars);

private:
    int m_lineBytes;
    QByteArray m_pending;
};

// --- Identity -------------------------------------------------------------------------

// "<random@domain>": 128 random bits and the domain of the sender's address (ACE form
// for an international domain), or "vantoreshel.invalid" when the address has none.
QByteArray newMessageId(const QString &senderAddress);

// A MIME boundary that no other message shares and that cannot occur in base64 text.
QByteArray newBoundary();

// The RFC 5322 date-time of the moment, in the zone the QDateTime carries:
// "Thu, 8 Jul 2010 10:25:30 +0800".
QByteArray rfc5322Date(const QDateTime &when);

} // namespace mail
