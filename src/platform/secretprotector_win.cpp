/*
 * Seals a short text with Windows' DPAPI and opens it again, storing the result as the marker plus
 * base64. Windows holds the key, so the class has no state and there is no key file path to
 * report. Output buffers come from DPAPI and are released here with LocalFree after their content
 * has been copied.
 */
#include "secretprotector.h"

#include <QByteArray>

#include <windows.h>

#include <dpapi.h>

namespace platform {

namespace {

const QString kMarker = QStringLiteral("dpapi:");

class DpapiSecretProtector final : public SecretProtector
{
public:
    std::optional<QString> protect(const QString &plain) override
    {
        if (plain.isEmpty())
            return QString();
        QByteArray message = plain.toUtf8();
        DATA_BLOB in{static_cast<DWORD>(message.size()), reinterpret_cast<BYTE *>(message.data())};
        DATA_BLOB out{};
        // With UI forbidden the call fails instead of showing a prompt, and the caller gets
        // nullopt.
        if (!CryptProtectData(&in, L"Vantoreshel", nullptr, nullptr, nullptr,
                              CRYPTPROTECT_UI_FORBIDDEN, &out))
            return std::nullopt;
        const QByteArray blob(reinterpret_cast<const char *>(out.pbData),
                              static_cast<qsizetype>(out.cbData));
        LocalFree(out.pbData);
        return kMarker + QString::fromLatin1(blob.toBase64());
    }

    std::optional<QString> unprotect(const QString &stored) override
    {
        if (!isProtected(stored))
            return stored;
        // Strict decoding: a stray character gives nullopt here instead of being skipped.
        const auto decoded = QByteArray::fromBase64Encoding(
            stored.mid(kMarker.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        QByteArray blob = *decoded;
        DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE *>(blob.data())};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                &out))
            return std::nullopt;
        const QString plain = QString::fromUtf8(reinterpret_cast<const char *>(out.pbData),
                                                static_cast<qsizetype>(out.cbData));
        // The buffer holds the password in clear, so it is wiped before it goes back to the heap.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return plain;
    }

    bool isProtected(const QString &stored) const override { return stored.startsWith(kMarker); }
};

} // namespace

std::unique_ptr<SecretProtector> createPlatformSecretProtector(const QString &)
{
    return std::make_unique<DpapiSecretProtector>();
}

QString secretKeyFilePath(const QString &)
{
    return {};
}

} // namespace platform
