/*
 * Encrypts a short text with libsodium's secretbox under a random key kept in a file, and opens it
 * again. The stored form is the marker followed by the base64 of nonce, authentication tag and
 * ciphertext, so all but the key travels with the value. Both directions get the key from
 * loadKey(), which reads the file once and then keeps the key in memory; only protect() may create
 * it. libsodium must be initialised first, which the factory does.
 */
#include "secretprotector.h"

#include "checkedfile.h"
#include "durablefile.h"
#include "filelimits.h"
#include "filesafety.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

namespace platform {

namespace {

const QString kMarker = QStringLiteral("vsb1:");

class SodiumSecretProtector final : public SecretProtector
{
public:
    explicit SodiumSecretProtector(QString keyFolder)
        : m_keyFolder(std::move(keyFolder))
    {}

    std::optional<QString> protect(const QString &plain) override
    {
        if (plain.isEmpty())
            return QString();
        const QByteArray key = loadKey(true);
        if (key.isEmpty())
            return std::nullopt;
        const QByteArray message = plain.toUtf8();
        // Room for nonce, tag and text: "abc" takes 24 + 16 + 3 = 43 bytes, which become 60 base64
        // characters after the marker.
        QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(),
                       Qt::Uninitialized);
        auto *nonce = reinterpret_cast<unsigned char *>(box.data());
        // Each value needs a fresh nonce: using one twice under the same key would reveal how the
        // two texts relate.
        randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char *>(message.constData()),
                              static_cast<unsigned long long>(message.size()), nonce,
                              reinterpret_cast<const unsigned char *>(key.constData()));
        return kMarker + QString::fromLatin1(box.toBase64());
    }

    std::optional<QString> unprotect(const QString &stored) override
    {
        if (!isProtected(stored))
            return stored;
        const auto decoded = QByteArray::fromBase64Encoding(
            stored.mid(kMarker.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        const QByteArray box = *decoded;
        const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        // Keeps the message size below from going negative; a box of exactly the overhead holds an
        // empty text.
        if (box.size() < overhead)
            return std::nullopt;
        // Never creates a key here: a new one could not open a value sealed with the old one.
        const QByteArray key = loadKey(false);
        if (key.isEmpty())
            return std::nullopt;
        QByteArray message(box.size() - overhead, Qt::Uninitialized);
        const auto *nonce = reinterpret_cast<const unsigned char *>(box.constData());
        // Fails when the tag does not match, so a changed value or a different key gives nullopt,
        // not garbage text.
        if (crypto_secretbox_open_easy(
                reinterpret_cast<unsigned char *>(message.data()),
                nonce + crypto_secretbox_NONCEBYTES,
                static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES), nonce,
                reinterpret_cast<const unsigned char *>(key.constData())) != 0)
            return std::nullopt;
        return QString::fromUtf8(message);
    }

    bool isProtected(const QString &stored) const override { return stored.startsWith(kMarker); }

private:
    // The key is made on first use; a key file of the wrong size counts as gone.
    QByteArray loadKey(bool create)
    {
        if (!m_key.isEmpty())
            return m_key;
        const QString path = secretKeyFilePath(m_keyFolder);
        // The start-up check reports a key open to others; this makes sure it is closed
        // before use even where no one asked.
        FileSafety::checkKeyFile(path);
        QByteArray key;
        const FileCheck check = CheckedFile::read(path, FileLimits::kKeyFile, &key);
        // Only a missing file leads on to a new key. One that exists but cannot be read or has the
        // wrong size returns the empty m_key and is not overwritten, so protect() gives nullopt.
        if (check.problem != FileCheck::Problem::Missing) {
            if (check.ok() && key.size() == crypto_secretbox_KEYBYTES)
                m_key = key;
            return m_key;
        }
        if (!create)
            return {};
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::setPermissions(QFileInfo(path).absolutePath(), QFileDevice::ReadOwner |
                                                                  QFileDevice::WriteOwner |
                                                                  QFileDevice::ExeOwner);
        key = QByteArray(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
        randombytes_buf(key.data(), static_cast<size_t>(key.size()));
        // The key is kept in memory only after it is on disk; otherwise values sealed with it
        // could not be opened after a restart.
        if (!DurableFile::replace(path, key))
            return {};
        m_key = key;
        return m_key;
    }

    QString m_keyFolder;
    QByteArray m_key;
};

} // namespace

QString secretKeyFilePath(const QString &keyFolder)
{
    QString folder = keyFolder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/vantoreshel");
    return folder + QStringLiteral("/secret.key");
}

std::unique_ptr<SecretProtector> createPlatformSecretProtector(const QString &keyFolder)
{
    // A repeated call returns 1, not an error, so several protectors can be made.
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
    return std::make_unique<SodiumSecretProtector>(keyFolder);
}

} // namespace platform
