#include "forms/mailsettingsdialog.h"

#include "support/fakeautostart.h"
#include "support/modalwatcher.h"
#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "tasks/taskstore.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using forms::MailSettingsDialog;
using namespace tasks;

namespace {

const QString kExecutable = QStringLiteral("/opt/vantoreshel/vantoreshel");

class MailSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_keys.isValid());
        m_protector = platform::createPlatformSecretProtector(m_keys.path());
    }

    void start(const QByteArray &settings = {})
    {
        if (!settings.isEmpty())
            TestFiles::write(path(kSettingsFileName), settings);
        store = std::make_unique<TaskStore>(m_dir.path(), m_protector.get());
        store->load(QDate(2010, 7, 8));
        dialog = std::make_unique<MailSettingsDialog>(store.get(), &autostart, kExecutable);
    }
    void open()
    {
        dialog->show();
        ASSERT_TRUE(dialog->isVisible());
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    template<typename T = QLineEdit> T *w(const char *name) const
    {
        T *found = dialog->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QCheckBox *box(const char *name) const { return w<QCheckBox>(name); }
    static void type(QLineEdit *edit, const QString &text)
    {
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // Fills every input, so a test can tell whether they were taken over.
    void fillIn() const
    {
        type(w("Edit1"), QStringLiteral(" me@example.cn "));
        type(w("Edit2"), QStringLiteral("Me"));
        type(w("Edit3"), QStringLiteral("smtp.example.cn"));
        box("CheckBox1")->click();
        type(w("Edit4"), QStringLiteral("me"));
        type(w("Edit5"), QStringLiteral("s3cret"));
        box("CheckBox2")->click();
    }
    void expectTakenOver() const
    {
        const MailSettings &s = store->mailSettings();
        EXPECT_EQ(s.frommail, QStringLiteral(" me@example.cn ")); // as typed
        EXPECT_EQ(s.fromname, QStringLiteral("Me"));
        EXPECT_EQ(s.smtphost, QStringLiteral("smtp.example.cn"));
        EXPECT_EQ(s.username, QStringLiteral("me"));
        EXPECT_EQ(s.password, QStringLiteral("s3cret"));
        EXPECT_TRUE(s.ifauth);
        EXPECT_FALSE(s.winrun);
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_keys;
    std::unique_ptr<platform::SecretProtector> m_protector;
    FakeAutostart autostart;
    std::unique_ptr<TaskStore> store;
    std::unique_ptr<MailSettingsDialog> dialog;
};

TEST_F(MailSettingsTest, LaysOutTwoColumnsOfLabelsAndInputs)
{
    start();
    open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("SMTP参数设置"));
    EXPECT_EQ(dialog->frameGeometry().size(), QSize(383, 186));
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);

    const auto labelOf = [this](QWidget *input) {
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->buddy() == input)
                return label;
        }
        return static_cast<QLabel *>(nullptr);
    };
    const struct
    {
        const char *name;
        const char *label;
        QPoint at;
    } inputs[] = {
        {"Edit1", "发信电邮：", {80, 12}},  {"Edit2", "发信人名：", {256, 12}},
        {"Edit3", "SMTP地址：", {256, 44}}, {"Edit4", "用户名：", {80, 84}},
        {"Edit5", "密码：", {256, 84}},
    };
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.name);
        QLineEdit *edit = w(input.name);
        EXPECT_EQ(edit->geometry().size(), QSize(105, 20));
        EXPECT_EQ(edit->mapTo(dialog.get(), QPoint()), input.at);
        QLabel *label = labelOf(edit);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(input.label));
        EXPECT_EQ(label->mapTo(dialog.get(), QPoint()).y(), input.at.y());
        EXPECT_EQ(label->mapTo(dialog.get(), QPoint()).x(), input.at.x() < 200 ? 12 : 192);
    }
    EXPECT_EQ(box("CheckBox1")->text(), QStringLiteral("是否需要身份验证："));
    EXPECT_EQ(box("CheckBox1")->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(box("CheckBox1")->mapTo(dialog.get(), QPoint()), QPoint(12, 44));
    EXPECT_EQ(box("CheckBox2")->text(), QStringLiteral("设置开机自动启动运行"));
    EXPECT_EQ(box("CheckBox2")->mapTo(dialog.get(), QPoint()), QPoint(12, 120));
    auto *ok = w<QPushButton>("BitBtn1");
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    EXPECT_EQ(ok->geometry().size(), QSize(65, 30));
    EXPECT_EQ(ok->mapTo(dialog.get(), QPoint()), QPoint(240, 120));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(ok->icon().isNull());

    QLineEdit *password = w("Edit5");
    box("CheckBox1")->click();
    type(password, QStringLiteral("abc"));
    EXPECT_EQ(password->text(), QStringLiteral("abc"));
    EXPECT_EQ(password->displayText(), QStringLiteral("***"));
}

TEST_F(MailSettingsTest, ShowsTheSettingsAsTheyAreEachTime)
{
    start();
    open();
    for (const char *name : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"})
        EXPECT_EQ(w(name)->text(), QString()) << name;
    EXPECT_FALSE(box("CheckBox1")->isChecked());
    EXPECT_FALSE(w("Edit4")->isEnabled());
    EXPECT_FALSE(w("Edit5")->isEnabled());
    EXPECT_TRUE(box("CheckBox2")->isChecked());

    // What was typed and not confirmed is gone at the next showing.
    fillIn();
    dialog->close();
    store->mailSettings().fromname = QStringLiteral("张三");
    store->mailSettings().ifauth = true;
    store->mailSettings().username = QStringLiteral("zs");
    open();
    EXPECT_EQ(w("Edit1")->text(), QString());
    EXPECT_EQ(w("Edit2")->text(), QStringLiteral("张三"));
    EXPECT_EQ(w("Edit4")->text(), QStringLiteral("zs"));
    EXPECT_TRUE(box("CheckBox1")->isChecked());
    EXPECT_TRUE(w("Edit4")->isEnabled());
    EXPECT_TRUE(w("Edit5")->isEnabled());
    EXPECT_TRUE(box("CheckBox2")->isChecked());
}

TEST_F(MailSettingsTest, TheLoginBoxEnablesTheLoginInputsAndKeepsTheirText)
{
    start();
    open();
    box("CheckBox1")->click();
    type(w("Edit4"), QStringLiteral("me"));
    box("CheckBox1")->click();
    EXPECT_FALSE(w("Edit4")->isEnabled());
    EXPECT_FALSE(w("Edit5")->isEnabled());
    EXPECT_EQ(w("Edit4")->text(), QStringLiteral("me"));
    box("CheckBox1")->click();
    EXPECT_TRUE(w("Edit4")->isEnabled());
}

// "确定", Enter and Esc all take everything over, set the autostart entry as chosen and
// save; the close box takes nothing.
TEST_F(MailSettingsTest, OkEnterAndEscConfirmTheCloseBoxDiscards)
{
    const struct
    {
        const char *how;
        bool confirms;
    } cases[] = {{"ok", true}, {"enter", true}, {"esc", true}, {"close box", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        QFile::remove(path(kSettingsFileName));
        autostart.calls.clear();
        start();
        open();
        fillIn();
        const QByteArray how(c.how);
        if (how == "ok")
            w<QPushButton>("BitBtn1")->click();
        else if (how == "enter")
            QTest::keyClick(w("Edit3"), Qt::Key_Return);
        else if (how == "esc")
            QTest::keyClick(w("Edit3"), Qt::Key_Escape);
        else
            dialog->close();
        EXPECT_FALSE(dialog->isVisible());
        if (!c.confirms) {
            EXPECT_EQ(store->mailSettings(), MailSettings{});
            EXPECT_TRUE(autostart.calls.isEmpty());
            EXPECT_FALSE(QFile::exists(path(kSettingsFileName)));
            continue;
        }
        expectTakenOver();
        EXPECT_EQ(autostart.calls, QStringList{QStringLiteral("disable")});
        const QByteArray saved = TestFiles::read(path(kSettingsFileName));
        EXPECT_TRUE(saved.contains("frommail= me@example.cn")) << saved.constData();
        EXPECT_TRUE(saved.contains("smtphost=smtp.example.cn\r\n"));
        EXPECT_TRUE(saved.contains("ifauth=1\r\nwinrun=0\r\n"));
        EXPECT_FALSE(saved.contains("s3cret")); // the password goes out protected
        EXPECT_TRUE(QFile::exists(path(kPendingFileName)));
    }
}

TEST_F(MailSettingsTest, TickedAutostartIsWrittenEveryTime)
{
    start("[smtpconfig]\r\nwinrun=1\r\n");
    autostart.enabled = true;
    for (int i = 0; i < 2; ++i) {
        open();
        w<QPushButton>("BitBtn1")->click();
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_EQ(autostart.calls, QStringList(2, QStringLiteral("enable ") + kExecutable));
}

// The entry cannot be written: the error shows, the dialog stays open, and what was
// taken over stays in memory without being saved yet.
TEST_F(MailSettingsTest, AnAutostartFailureKeepsTheDialogOpen)
{
    start();
    autostart.fail = true;
    open();
    fillIn();
    box("CheckBox2")->click(); // ticked again
    {
        ModalWatcher watcher;
        w<QPushButton>("BitBtn1")->click();
        EXPECT_EQ(watcher.texts,
                  QStringList{QStringLiteral("Failed to set data for 'Vantoreshel'")});
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(store->mailSettings().smtphost, QStringLiteral("smtp.example.cn"));
    EXPECT_TRUE(store->mailSettings().winrun);
    EXPECT_FALSE(QFile::exists(path(kSettingsFileName)));

    // Unticking the box gets the user through.
    box("CheckBox2")->click();
    w<QPushButton>("BitBtn1")->click();
    EXPECT_FALSE(dialog->isVisible());
    expectTakenOver();
    EXPECT_TRUE(QFile::exists(path(kSettingsFileName)));
}

// An entry that cannot be removed would start the program against the user's choice,
// so that is said; an entry that was not there is no error.
TEST_F(MailSettingsTest, AnAutostartEntryThatStaysIsReported)
{
    start();
    autostart.enabled = true;
    autostart.failDisable = true;
    open();
    box("CheckBox2")->click();
    {
        ModalWatcher watcher;
        w<QPushButton>("BitBtn1")->click();
        ASSERT_EQ(watcher.texts.size(), 1);
        EXPECT_TRUE(watcher.texts[0].contains(QStringLiteral("Vantoreshel")));
    }
    EXPECT_TRUE(dialog->isVisible());

    autostart.failDisable = false;
    w<QPushButton>("BitBtn1")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(autostart.enabled);
}

TEST_F(MailSettingsTest, ASaveThatFailsIsShownAndTheDialogStaysOpen)
{
    start();
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(kSettingsFileName));
    open();
    ModalWatcher watcher;
    w<QPushButton>("BitBtn1")->click();
    ASSERT_EQ(watcher.texts.size(), 1);
    EXPECT_TRUE(watcher.texts[0].contains(kSettingsFileName));
    EXPECT_TRUE(dialog->isVisible());
}

} // namespace
