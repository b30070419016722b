#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

// The program's files and mail text are GB18030: byte for byte GBK for every GBK
// character, and able to carry anything else a user can type. Everything that turns
// text into bytes or back goes through here, so the choice stands in one place.
namespace TextCodec {

// Lossless both ways: bytes that are not GB18030 decode to the lone surrogates
// U+DC80..U+DCFF (one per byte) and encode back to the very same bytes.
QByteArray encode(const QString &text);
QString decode(const QByteArray &bytes);

// How a file's bytes were read. The program writes only GB18030; a file that a user
// saved in an editor as UTF-8 is read as such and written back in GB18030.
enum class FileEncoding { Gb18030, Utf8 };

// The encoding a file's content is read in:
// - UTF-8 when it starts with the UTF-8 byte order mark;
// - UTF-8 when it is valid UTF-8 holding at least one multi-byte sequence and is not
//   also clean GB18030 (reading it as GB18030 would leave bytes without a character);
// - GB18030 otherwise.
// Bytes that are clean in both (short GBK text such as "一", D2 BB, is also valid
// UTF-8) stay GB18030: the program's own files must never be misread, and reading a
// UTF-8 file as GB18030 loses nothing, since it is written back byte for byte.
FileEncoding detectFileEncoding(const QByteArray &bytes);

// A file's content as text, in the encoding detectFileEncoding() chooses, without the
// byte order mark; `found` (optional) tells which it was.
QString decodeFile(const QByteArray &bytes, FileEncoding *found = nullptr);

// A file's content in the program's own encoding: the bytes unchanged when they already
// are GB18030, else re-encoded (and the byte order mark dropped).
QByteArray toProgramEncoding(const QByteArray &bytes, FileEncoding *found = nullptr);

// Splits file content into lines. CR, LF and CR LF all end a line; a terminator at the
// very end does not start another (empty) line, so "a\r\n" is one line and "" is none.
QStringList splitLines(const QString &text);

// Each line followed by CR LF, the last one included.
QByteArray joinLines(const QStringList &lines);

} // namespace TextCodec

} // namespace platform
