#include "platform/secretprotector.h"

#include "support/testfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace platform;

namespace {

class SecretProtectorTest : public ::testing::Test
{
protected:
    QString keyFile() const { return m_keys.filePath(QStringLiteral("secret.key")); }
    std::unique_ptr<SecretProtector> protector() const
    {
        return createPlatformSecretProtector(m_keys.path());
    }
    QTemporaryDir m_keys;
};

TEST_F(SecretProtectorTest, RoundTripWithAMarkerAndNothingInClear)
{
    auto p = protector();
    for (const QString &plain : {QStringLiteral("s3cret"), QStringLiteral("密码 with blanks ")}) {
        const auto sealed = p->protect(plain);
        ASSERT_TRUE(sealed);
        EXPECT_TRUE(p->isProtected(*sealed));
        EXPECT_FALSE(sealed->contains(plain));
        EXPECT_EQ(p->unprotect(*sealed), plain);
        // A fresh nonce every time: equal passwords do not give equal values.
        EXPECT_NE(p->protect(plain), sealed);
        // Another instance (the next start of the program) opens it with the same key.
        EXPECT_EQ(protector()->unprotect(*sealed), plain);
    }
    EXPECT_EQ(p->protect(QString()), QString());
}

TEST_F(SecretProtectorTest, PlainValuesPassThrough)
{
    auto p = protector();
    for (const QString &plain : {QString(), QStringLiteral("plain"), QStringLiteral("vsb1"),
                                 QStringLiteral(" vsb1:not at the start")}) {
        EXPECT_FALSE(p->isProtected(plain));
        EXPECT_EQ(p->unprotect(plain), plain);
    }
    // Reading a plain value makes no key.
    EXPECT_FALSE(QFile::exists(keyFile()));
}

#ifndef _WIN32 // the key file and its folder are the Linux facility's

TEST_F(SecretProtectorTest, KeyFileIsForTheUserOnly)
{
    ASSERT_TRUE(protector()->protect(QStringLiteral("x")));
    struct stat info
    {};
    ASSERT_EQ(stat(QFile::encodeName(keyFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(QFileInfo(keyFile()).size(), 32);
    EXPECT_EQ(secretKeyFilePath(m_keys.path()), keyFile());

    // A key that others were given access to still opens the password, and is closed
    // to them before it is used.
    const QString sealed = *protector()->protect(QStringLiteral("secret"));
    ASSERT_EQ(chmod(QFile::encodeName(keyFile()).constData(), 0644), 0);
    EXPECT_EQ(protector()->unprotect(sealed), QStringLiteral("secret"));
    ASSERT_EQ(stat(QFile::encodeName(keyFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SecretProtectorTest, ValuesThatCannotBeOpenedGiveNothing)
{
    const QString sealed = *protector()->protect(QStringLiteral("secret"));
    const QString marker = sealed.left(sealed.indexOf(u':') + 1);
    const QString body = sealed.mid(marker.size());
    // A character in the middle: the last ones may carry only padding bits.
    QString flipped = sealed;
    const qsizetype middle = marker.size() + body.size() / 2;
    flipped[middle] = flipped[middle] == u'A' ? u'B' : u'A';

    const struct
    {
        const char *what;
        QString stored;
    } cases[] = {
        {"one character changed", flipped},
        {"cut short", sealed.left(sealed.size() - 8)},
        {"marker only", marker},
        {"not base64", marker + QStringLiteral("!!!***")},
        {"too short for a nonce", marker + QStringLiteral("AAAA")},
    };
    auto p = protector();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(p->isProtected(c.stored));
        EXPECT_EQ(p->unprotect(c.stored), std::nullopt);
    }

    // Key gone, or replaced by one of the wrong size, or by another key.
    ASSERT_TRUE(QFile::remove(keyFile()));
    EXPECT_EQ(protector()->unprotect(sealed), std::nullopt);
    EXPECT_FALSE(QFile::exists(keyFile())) << "opening must not make a new key";
    TestFiles::write(keyFile(), "short");
    EXPECT_EQ(protector()->unprotect(sealed), std::nullopt);
    ASSERT_TRUE(QFile::remove(keyFile()));
    ASSERT_TRUE(protector()->protect(QStringLiteral("makes a new key")));
    EXPECT_EQ(protector()->unprotect(sealed), std::nullopt);
}

TEST_F(SecretProtectorTest, NoKeyCanBeMadeMeansNoProtection)
{
    TestFiles::write(m_keys.filePath(QStringLiteral("file")), "x");
    auto p = createPlatformSecretProtector(m_keys.filePath(QStringLiteral("file/keys")));
    EXPECT_EQ(p->protect(QStringLiteral("secret")), std::nullopt);
    EXPECT_EQ(p->protect(QString()), QString());
}

#endif

} // namespace
