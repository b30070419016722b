/*
 * Reads a CA file under a size limit and parses its PEM certificates, keeping the read's outcome
 * beside the list so errorText() can tell an unreadable file from one without certificates.
 */
#include "account/cafile.h"

#include "platform/filelimits.h"

namespace account {

CaFile CaFile::read(const QString &path)
{
    QByteArray bytes;
    const platform::FileCheck check =
        platform::CheckedFile::read(path, platform::FileLimits::kCaFile, &bytes);
    return fromBytes(check, bytes);
}

CaFile CaFile::readNative(const QByteArray &path)
{
    QByteArray bytes;
    const platform::FileCheck check =
        platform::CheckedFile::readNative(path, platform::FileLimits::kCaFile, &bytes);
    return fromBytes(check, bytes);
}

CaFile CaFile::fromBytes(const platform::FileCheck &check, const QByteArray &bytes)
{
    CaFile file;
    file.m_check = check;
    // After a failed read the list stays empty, so ok() is false for both kinds of failure.
    if (check.ok())
        file.m_certificates = QSslCertificate::fromData(bytes, QSsl::Pem);
    return file;
}

QString CaFile::errorText(const QString &path) const
{
    if (ok())
        return {};
    if (!m_check.ok())
        return QStringLiteral("无法读取证书颁发机构文件 %1：%2。").arg(path, m_check.reason());
    // A DER file ends here too: it reads well, but parsing as PEM finds nothing.
    return QStringLiteral("证书颁发机构文件 %1 中没有 PEM 格式的证书。").arg(path);
}

} // namespace account
