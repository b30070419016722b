#pragma once

#include "platform/checkedfile.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

namespace account {

// The certificate authorities of a CA file (PEM, at most FileLimits::kCaFile): the one
// reader for the settings dialog, the task mailer and the command-line sender, so a file
// one of them takes the others take too.
class CaFile
{
public:
    static CaFile read(const QString &path);
    // For a name given as the system's own bytes (a command-line argument).
    static CaFile readNative(const QByteArray &path);

    // At least one certificate was found.
    bool ok() const { return !m_certificates.isEmpty(); }
    const QList<QSslCertificate> &certificates() const { return m_certificates; }
    // Why the file itself could not be read; ok() when it was read but holds no certificate.
    const platform::FileCheck &fileCheck() const { return m_check; }
    // The reason, in Chinese, naming the file: "无法读取证书颁发机构文件 <path>：..." or
    // "证书颁发机构文件 <path> 中没有 PEM 格式的证书。" Empty when ok().
    QString errorText(const QString &path) const;

private:
    static CaFile fromBytes(const platform::FileCheck &check, const QByteArray &bytes);

    platform::FileCheck m_check;
    QList<QSslCertificate> m_certificates;
};

} // namespace account
