#include "textcodec_system.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace platform::TextCodec::System {

namespace {

// Windows has carried GB18030 as code page 54936 since XP. Wine (8.0) knows only its GBK
// part, code page 936: there GBK text still reads and writes byte for byte, and only
// characters beyond GBK cannot be written.
UINT codePage()
{
    static const UINT page = IsValidCodePage(54936) ? 54936 : 936;
    return page;
}

// The system calls count in int; longer text goes in pieces.
constexpr qsizetype kPieceLength = std::numeric_limits<int>::max() / 4;

} // namespace

std::optional<QString> decode(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return QString();
    // Only a file far beyond the program's size limits: the careful way reads it in pieces.
    if (bytes.size() > kPieceLength)
        return std::nullopt;
    const int size = static_cast<int>(bytes.size());
    const int length =
        MultiByteToWideChar(codePage(), MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    QString text(length, Qt::Uninitialized);
    if (MultiByteToWideChar(codePage(), MB_ERR_INVALID_CHARS, bytes.data(), size,
                            reinterpret_cast<wchar_t *>(text.data()), length) != length)
        return std::nullopt;
    return text;
}

QByteArray encode(QStringView text)
{
    QByteArray bytes;
    while (!text.isEmpty()) {
        qsizetype n = std::min(text.size(), kPieceLength);
        // A surrogate pair is never cut in two.
        if (n < text.size() && text.at(n - 1).isHighSurrogate())
            --n;
        const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
        const int length = WideCharToMultiByte(codePage(), 0, wide, static_cast<int>(n), nullptr, 0,
                                               nullptr, nullptr);
        const qsizetype at = bytes.size();
        bytes.resize(at + length);
        WideCharToMultiByte(codePage(), 0, wide, static_cast<int>(n), bytes.data() + at, length,
                            nullptr, nullptr);
        text = text.sliced(n);
    }
    return bytes;
}

} // namespace platform::TextCodec::System
