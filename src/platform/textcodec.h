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

// Splits file content into lines. CR, LF and CR LF all end a line; a terminator at the
// very end does not start another (empty) line, so "a\r\n" is one line and "" is none.
QStringList splitLines(const QString &text);

// Each line followed by CR LF, the last one included.
QByteArray joinLines(const QStringList &lines);

} // namespace TextCodec

} // namespace platform
