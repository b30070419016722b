#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace platform::TextCodec::System {

// GB18030 as the system provides it: Qt's codec on Linux, Windows' own code page there.
// The escaping of bytes that are not GB18030 is built on these, in textcodec.cpp.

// The text of `bytes`, or nothing when a sequence in them has no character.
std::optional<QString> decode(QByteArrayView bytes);
QByteArray encode(QStringView text);

} // namespace platform::TextCodec::System
