#include "textcodec_system.h"

#include <QTextCodec>

namespace platform::TextCodec::System {

namespace {

QTextCodec *codec()
{
    static QTextCodec *const c = QTextCodec::codecForName("GB18030");
    Q_ASSERT(c);
    return c;
}

} // namespace

std::optional<QString> decode(QByteArrayView bytes)
{
    // The codec writes U+FFFD for a code without a character; only the code of U+FFFD
    // itself stands for it on purpose, and text holding it goes the careful way too.
    static const QByteArray replacementCharacter("\x84\x31\xa4\x37");
    QString text = codec()->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
    if (text.contains(QChar(QChar::ReplacementCharacter)) && bytes != replacementCharacter)
        return std::nullopt;
    return text;
}

QByteArray encode(QStringView text)
{
    return codec()->fromUnicode(text);
}

} // namespace platform::TextCodec::System
