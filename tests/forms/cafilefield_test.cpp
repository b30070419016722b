// The "CA证书" field of the mail settings dialog: a file that is no regular file is
// refused on "确定" by name and kind, at once, and a bundle is held to the same limit as
// in the task mailer and the sender.

#include "forms/mailsettingsdialog.h"

#include "support/fakeautostart.h"
#include "support/modalwatcher.h"
#include "support/realsmtpserver.h"
#include "support/specialfiles.h"
#include "support/testfiles.h"

#include "platform/filelimits.h"
#include "platform/secretprotector.h"
#include "support/fakeclock.h"
#include "tasks/taskbook.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using forms::MailSettingsDialog;
using namespace tasks;

namespace {

class CaFileField : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_keys.isValid());
        m_protector = platform::createPlatformSecretProtector(m_keys.path());
        m_book = std::make_unique<TaskBook>(m_dir.path(), m_protector.get(), &standingClock());
        m_book->load();
        m_dialog = std::make_unique<MailSettingsDialog>(
            m_book.get(), &standingClock(), &m_autostart, QStringLiteral("/opt/v/vantoreshel"));
    }

    // Types `path` into the field and presses "确定"; the texts of the boxes that came up.
    QStringList confirmWith(const QString &path)
    {
        m_dialog->show();
        auto *edit = m_dialog->findChild<QLineEdit *>(QStringLiteral("CaFileEdit"));
        EXPECT_NE(edit, nullptr);
        edit->setText(path);
        ModalWatcher watcher;
        m_dialog->findChild<QPushButton *>(QStringLiteral("BitBtn1"))->click();
        EXPECT_TRUE(watcher.settle());
        return watcher.texts;
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_keys;
    std::unique_ptr<platform::SecretProtector> m_protector;
    FakeAutostart m_autostart;
    std::unique_ptr<TaskBook> m_book;
    std::unique_ptr<MailSettingsDialog> m_dialog;
};

#ifndef _WIN32
TEST_F(CaFileField, RefusesWhatIsNoRegularFileByNameAndKind)
{
    QTemporaryDir specialsDir;
    const QList<SpecialFile> specials = makeSpecialFiles(specialsDir.path());
    ASSERT_FALSE(specials.isEmpty());
    FifoWatch watch(specials.first().path);
    for (const SpecialFile &special : specials) {
        SCOPED_TRACE(special.label);
        EXPECT_EQ(confirmWith(special.path),
                  QStringList{QStringLiteral("无法读取证书颁发机构文件 %1：不是普通文件，而是%2。")
                                  .arg(special.path, special.kindText)});
        EXPECT_TRUE(m_dialog->isVisible());
        EXPECT_TRUE(m_book->mailSettings().caFile.isEmpty());
        m_dialog->reject();
    }
    EXPECT_FALSE(watch.wasOpened());
}
#endif

// A bundle larger than 1 MiB, which the sender always took, is taken here too; one byte
// past the shared limit is refused with it.
TEST_F(CaFileField, TakesABundleUpToTheLimitTheSenderUses)
{
    QTemporaryDir certDir;
    TestCertificates certificates;
    ASSERT_EQ(certificates.make(certDir.path()), QString());
    const QByteArray one = TestFiles::read(certificates.caFile);
    ASSERT_FALSE(one.isEmpty());
    QByteArray bundle;
    while (bundle.size() < 2200 * 1024)
        bundle += one;
    const QString large = TestFiles::writeIn(m_dir.path(), QStringLiteral("large.pem"), bundle);
    EXPECT_EQ(confirmWith(large), QStringList());
    EXPECT_EQ(m_book->mailSettings().caFile, large);

    bundle = bundle.repeated(2);
    bundle.resize(platform::FileLimits::kCaFile + 1);
    const QString tooLarge = TestFiles::writeIn(m_dir.path(), QStringLiteral("huge.pem"), bundle);
    EXPECT_EQ(
        confirmWith(tooLarge),
        QStringList{
            QStringLiteral("无法读取证书颁发机构文件 %1：文件太大（超过 4 MiB）。").arg(tooLarge)});
    EXPECT_EQ(m_book->mailSettings().caFile, large);
}

} // namespace
