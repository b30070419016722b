/*
 * Drives the SMTP settings dialog as a user would, by clicks and key presses, and checks what
 * reaches its widgets, the task book, the settings file, the autostart entry and an SMTP server.
 * The fixture builds a book and a dialog over a temporary folder in start(), and open() must
 * follow before the inputs are used. Settings go from the book into the inputs at each showing,
 * and back only through a confirmation that succeeds. Errors come up as modal windows, so a
 * ModalWatcher is created before the click that raises one, and its collected texts are then
 * compared.
 */
#include "forms/mailsettingsdialog.h"

#include "support/fakeautostart.h"
#include "support/fakesmtpserver.h"
#include "support/hostileaddresses.h"
#include "support/modalwatcher.h"
#include "support/realsmtpserver.h"
#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "support/fakeclock.h"
#include "tasks/taskbook.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

using forms::MailSettingsDialog;
using namespace account;
using namespace tasks;

namespace {

// Handed to the dialog by start() and expected again, after "enable ", in the calls the autostart
// fake records.
const QString kExecutable = QStringLiteral("/opt/vantoreshel/vantoreshel");

class MailSettingsTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works with a folder that
    // could not be made.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_keys.isValid());
        // The protector gets a folder of its own, so whatever it stores there cannot turn up among
        // the book's files, whose presence or absence the tests check.
        m_protector = platform::createPlatformSecretProtector(m_keys.path());
    }

    // May be called several times in one test. The folder stays the same, so a settings file left
    // by an earlier round is loaded again unless the test removes it first.
    void start(const QByteArray &settings = {})
    {
        // With no settings given the file is left alone rather than written empty: several tests
        // check that it does not exist as proof that nothing was saved.
        if (!settings.isEmpty())
            TestFiles::write(path(kSettingsFileName), settings);
        book = std::make_unique<TaskBook>(m_dir.path(), m_protector.get(), &standingClock());
        book->load();
        dialog = std::make_unique<MailSettingsDialog>(book.get(), &standingClock(), &autostart,
                                                      kExecutable);
    }
    // Changes the book's settings the way the rest of the program does, outside the dialog.
    void changeSettings(const std::function<void(MailSettings &)> &change) const
    {
        // Works on a copy and hands it back whole, so fields the callback does not touch keep
        // their stored values. An open dialog's inputs are not touched here; the tests make their
        // changes while it is hidden and look at the next showing.
        MailSettings settings = book->mailSettings();
        change(settings);
        QString error;
        ASSERT_TRUE(book->setMailSettings(settings, &error)) << error.toStdString();
    }
    void open()
    {
        // show() returns at once, unlike exec(), so the test itself can go on operating the
        // dialog.
        dialog->show();
        ASSERT_TRUE(dialog->isVisible());
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Looks a widget up by object name and type. ASSERT_ macros need a void function, so a missing
    // widget is recorded here by name with EXPECT_NE and the null is still returned.
    template<typename T = QLineEdit> T *w(const char *name) const
    {
        T *found = dialog->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QCheckBox *box(const char *name) const { return w<QCheckBox>(name); }
    static void type(QLineEdit *edit, const QString &text)
    {
        // Selecting everything first makes the keys replace the old text. An empty text sends no
        // key and so leaves the old one standing; callers whose text may be empty use clear()
        // before typing.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    QSpinBox *port() const { return w<QSpinBox>("PortSpinBox"); }
    QComboBox *security() const { return w<QComboBox>("SecurityComboBox"); }
    void typePort(int value) const
    {
        port()->selectAll();
        QTest::keyClicks(port(), QString::number(value));
    }
    // Picks an entry of the security box with the keyboard, as a user would.
    void chooseSecurity(int index) const
    {
        // Home goes to the first entry and each Down moves one further, so index 2 is reached by
        // way of 0 and 1, and the dialog sees each of those choices on the way. An index past the
        // last entry stops short and fails the check below.
        QTest::keyClick(security(), Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(security(), Qt::Key_Down);
        ASSERT_EQ(security()->currentIndex(), index);
    }

    // Fills every input, so a test can tell whether they were taken over.
    void fillIn() const
    {
        // The spaces around the address are deliberate: expectTakenOver() wants them back, which
        // shows that the dialog stores the address untrimmed.
        type(w("Edit1"), QStringLiteral(" me@example.cn "));
        type(w("Edit2"), QStringLiteral("Me"));
        type(w("Edit3"), QStringLiteral("smtp.example.cn"));
        // Has to come before the user name and password: their inputs are disabled until a login
        // is chosen, and would take no keys.
        box("CheckBox1")->click();
        type(w("Edit4"), QStringLiteral("me"));
        type(w("Edit5"), QStringLiteral("s3cret"));
        chooseSecurity(1);
        // Differs from the default 25 and from the 587 that the choice just made fills in, so
        // finding 2525 later proves that the typed value was taken.
        typePort(2525);
        // This box starts out ticked, so the click unticks it. Confirming after fillIn() therefore
        // removes the autostart entry instead of writing it.
        box("CheckBox2")->click();
    }
    // The counterpart of fillIn(): the values have to be changed in both together. It also ties
    // entry 1 of the security box to StartTls.
    void expectTakenOver() const
    {
        const MailSettings &s = book->mailSettings();
        EXPECT_EQ(s.senderAddress, QStringLiteral(" me@example.cn ")); // as typed
        EXPECT_EQ(s.senderName, QStringLiteral("Me"));
        EXPECT_EQ(s.server, QStringLiteral("smtp.example.cn"));
        EXPECT_EQ(s.userName, QStringLiteral("me"));
        EXPECT_EQ(s.password, QStringLiteral("s3cret"));
        EXPECT_TRUE(s.needsLogin);
        EXPECT_EQ(s.port, 2525);
        EXPECT_EQ(s.security, mail::SmtpSession::Security::StartTls);
        EXPECT_FALSE(s.startWithSession);
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_keys;
    // Members are destroyed in reverse order, so the dialog goes first, then the book, then the
    // autostart fake and the protector. The dialog was given plain pointers to the book and the
    // fake, and the book one to the protector, so this order must be kept.
    std::unique_ptr<platform::SecretProtector> m_protector;
    FakeAutostart autostart;
    std::unique_ptr<TaskBook> book;
    std::unique_ptr<MailSettingsDialog> dialog;
};

TEST_F(MailSettingsTest, LaysOutTwoColumnsOfLabelsAndInputs)
{
    start();
    open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("SMTP参数设置"));
    // Each input column is 105 pixels wide, or as wide as the font needs for a usual
    // address; the window and the right column make room for what it grew.
    const int left = w("Edit1")->width();
    const int right = w("Edit3")->width();
    EXPECT_GE(left, 105);
    EXPECT_GE(right, 105);
    // Growth of the left column moves the right one; growth of the right column only widens the
    // window. With left 125 and right 110, grown is 20, the window is 383 + 20 + 5 = 408 wide, and
    // the right inputs start at 256 + 20 = 276.
    const int grown = left - 105;
    EXPECT_EQ(dialog->frameGeometry().size(), QSize(383 + grown + (right - 105), 314));
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);

    // Finds the label through its buddy, not by name or position, so the check also fails when a
    // label is not tied to its input.
    const auto labelOf = [this](QWidget *input) {
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->buddy() == input)
                return label;
        }
        // The cast gives both returns the type QLabel *, which the lambda needs to deduce one
        // return type.
        return static_cast<QLabel *>(nullptr);
    };
    // Positions as they are with both columns at their least width of 105; the loop adds the
    // growth for the right column.
    const struct
    {
        const char *name;
        const char *label;
        QPoint at;
    } inputs[] = {
        {"Edit1", "发信电邮：", {80, 12}},
        {"Edit2", "发信人名：", {256, 12}},
        {"Edit3", "SMTP地址：", {256, 44}},
        {"Edit4", "用户名：", {80, 84}},
        {"Edit5", "密码：", {256, 84}},
        {"PortSpinBox", "端口：", {80, 116}},
        {"SecurityComboBox", "加密：", {256, 116}},
        {"MissedRunsBox", "错过的任务：", {80, 180}},
    };
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.name);
        // The inputs start at x 80 or x 256, so any limit between the two tells the columns apart.
        const bool onTheRight = input.at.x() > 200;
        const QPoint at = input.at + QPoint(onTheRight ? grown : 0, 0);
        QWidget *edit = w<QWidget>(input.name);
        EXPECT_EQ(edit->geometry().size(), QSize(onTheRight ? right : left, 20));
        // mapTo() measures from the dialog's corner whatever containers lie between, where the
        // widget's own pos() would count from its direct parent.
        EXPECT_EQ(edit->mapTo(dialog.get(), QPoint()), at);
        QLabel *label = labelOf(edit);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(input.label));
        EXPECT_EQ(label->mapTo(dialog.get(), QPoint()).y(), at.y());
        EXPECT_EQ(label->mapTo(dialog.get(), QPoint()).x(), onTheRight ? 188 + grown : 12);
    }
    EXPECT_EQ(box("CheckBox1")->text(), QStringLiteral("是否需要身份验证："));
    // Right to left puts the tick mark after the text, so the text stands before it like the other
    // labels.
    EXPECT_EQ(box("CheckBox1")->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(box("CheckBox1")->mapTo(dialog.get(), QPoint()), QPoint(12, 44));
    EXPECT_EQ(box("CheckBox2")->text(), QStringLiteral("设置开机自动启动运行"));
    EXPECT_EQ(box("CheckBox2")->mapTo(dialog.get(), QPoint()), QPoint(12, 246));
    auto *ok = w<QPushButton>("BitBtn1");
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    EXPECT_EQ(ok->geometry().size(), QSize(65, 30));
    EXPECT_EQ(ok->mapTo(dialog.get(), QPoint()), QPoint(240 + grown, 246));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(ok->icon().isNull());
    auto *test = w<QPushButton>("TestMailButton");
    EXPECT_EQ(test->mapTo(dialog.get(), QPoint()), QPoint(240 + grown, 216));
    EXPECT_EQ(test->geometry().size(), QSize(121, 24));
    // A button with autoDefault would become the default one while it has the focus, and Enter
    // would then send a test mail instead of confirming.
    EXPECT_FALSE(test->autoDefault());
    EXPECT_EQ(w<QLabel>("PlainPasswordWarning")->mapTo(dialog.get(), QPoint()), QPoint(12, 216));
    // The certificate authority file, with its own chooser, in a row of its own.
    EXPECT_EQ(w("CaFileEdit")->mapTo(dialog.get(), QPoint()), QPoint(80, 148));
    EXPECT_EQ(labelOf(w("CaFileEdit"))->text(), QStringLiteral("CA证书："));
    const QRect browse(w<QPushButton>("CaFileBrowse")->mapTo(dialog.get(), QPoint()),
                       w<QPushButton>("CaFileBrowse")->size());
    // QRect::right() is the last pixel inside the rectangle: in a dialog 383 wide the button may
    // reach pixel 375 at most.
    EXPECT_LE(browse.right(), dialog->width() - 8);

    QLineEdit *password = w("Edit5");
    // The password input is disabled until the login box is ticked, so the click must come before
    // the typing.
    box("CheckBox1")->click();
    type(password, QStringLiteral("abc"));
    EXPECT_EQ(password->text(), QStringLiteral("abc"));
    // displayText() is what gets painted and text() what gets stored; the input has to mask only
    // the first.
    EXPECT_EQ(password->displayText(), QStringLiteral("***"));
}

// A usual address and a provider's server show whole, without scrolling in their inputs;
// so does the user name, which mostly is the address. Also with a larger font.
TEST_F(MailSettingsTest, UsualAddressesShowWhole)
{
    const QFont usual = QApplication::font();
    // The font belongs to the whole application. The guard puts it back even when a failed ASSERT_
    // leaves the test early; otherwise the larger font would carry over into tests that run later
    // in the same process.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(usual); });
    for (const qreal scale : {1.0, 1.5}) {
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * scale);
        QApplication::setFont(font);
        // A new dialog for each scale, built after the font was set, so that its column widths are
        // worked out from that font.
        start();
        open();
        const struct
        {
            const char *name;
            QString text;
        } inputs[] = {
            {"Edit1", QStringLiteral("zhangsan@qq.com")},
            {"Edit4", QStringLiteral("zhangsan@outlook.com")},
            {"Edit3", QStringLiteral("smtp-mail.outlook.com")},
        };
        box("CheckBox1")->click();
        for (const auto &input : inputs) {
            SCOPED_TRACE(std::string(input.name) + " at " + std::to_string(scale));
            QLineEdit *edit = w(input.name);
            type(edit, input.text);
            // With the cursor at the end the input scrolls as far as it must to show the
            // cursor; with it at the start, not at all. The two cursors stand as far apart
            // as the text is wide only where the end needed no scrolling.
            const auto cursorAt = [edit](bool end) {
                end ? edit->end(false) : edit->home(false);
                (void)edit->grab(); // lays the text out as a paint would
                return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            };
            const int atEnd = cursorAt(true);
            const int atStart = cursorAt(false);
            // For a text 130 pixels wide in an input that has room for 110, the cursors would be
            // only about 110 apart, short of the 129 wanted here. The one pixel allows for
            // rounding.
            EXPECT_GE(atEnd - atStart, edit->fontMetrics().horizontalAdvance(input.text) - 1);
            EXPECT_LT(atStart, 8);
        }
        dialog->close();
    }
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
    // Ticked although no settings file exists: starting with the session is the default.
    EXPECT_TRUE(box("CheckBox2")->isChecked());
    EXPECT_EQ(port()->value(), 25);
    EXPECT_EQ(security()->currentText(), QStringLiteral("无"));

    // What was typed and not confirmed is gone at the next showing.
    fillIn();
    dialog->close();
    changeSettings([](MailSettings &s) {
        s.senderName = QStringLiteral("张三");
        s.needsLogin = true;
        s.userName = QStringLiteral("zs");
        // Shown as stored, even where the port is not the usual one for the choice.
        s.port = 25;
        s.security = mail::SmtpSession::Security::Tls;
    });
    open();
    // Choosing SSL/TLS by hand turns 25 into 465. The showing must set the box without that rule
    // taking effect, or a stored port would be changed merely by opening the dialog.
    EXPECT_EQ(port()->value(), 25);
    EXPECT_EQ(security()->currentText(), QStringLiteral("SSL/TLS"));
    // fillIn() had typed an address here and the book never got one, so an empty input shows that
    // each showing starts from the book.
    EXPECT_EQ(w("Edit1")->text(), QString());
    EXPECT_EQ(w("Edit2")->text(), QStringLiteral("张三"));
    EXPECT_EQ(w("Edit4")->text(), QStringLiteral("zs"));
    EXPECT_TRUE(box("CheckBox1")->isChecked());
    EXPECT_TRUE(w("Edit4")->isEnabled());
    EXPECT_TRUE(w("Edit5")->isEnabled());
    EXPECT_TRUE(box("CheckBox2")->isChecked());
}

// Texts wider than their inputs: each must show its first letters, also the focused one,
// which the dialog's first focus selects as a whole.
TEST_F(MailSettingsTest, LongTextsShowFromTheirStart)
{
    start();
    changeSettings([](MailSettings &s) {
        s.senderAddress = QStringLiteral("mail.sender.with.a.long.name@example.com");
        s.senderName = QStringLiteral("Meeting Room Booking Reminders");
        s.server = QStringLiteral("smtp.mail.server.example.com");
        s.needsLogin = true;
        s.userName = QStringLiteral("mail.sender.with.a.long.name@example.com");
    });
    // The second showing uses the same dialog again, so a cursor or scroll position left over from
    // the first would be noticed.
    for (int showing = 0; showing < 2; ++showing) {
        open();
        for (const char *name : {"Edit1", "Edit2", "Edit3", "Edit4"}) {
            QLineEdit *edit = w(name);
            // A precondition: a text that fits would show its first letters in any case, and the
            // checks below would prove nothing.
            ASSERT_GT(edit->fontMetrics().horizontalAdvance(edit->text()), edit->width()) << name;
            (void)edit->grab(); // lays the text out as a paint would
            // selectAll() leaves the cursor at the end of the text and scrolls there. The whole
            // selection checked below must therefore have been made with its cursor at the start.
            EXPECT_EQ(edit->cursorPosition(), 0) << name;
            EXPECT_LT(edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), 8) << name;
        }
        EXPECT_EQ(dialog->focusWidget(), w("Edit1"));
        EXPECT_EQ(w("Edit1")->selectedText(), w("Edit1")->text()); // typing still replaces it
        dialog->close();
    }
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
    // A disabled input keeps its text, so unticking the box by mistake costs the user nothing.
    EXPECT_EQ(w("Edit4")->text(), QStringLiteral("me"));
    box("CheckBox1")->click();
    EXPECT_TRUE(w("Edit4")->isEnabled());
}

TEST_F(MailSettingsTest, ChoosingASecurityFillsTheUsualPortUnlessAnotherWasTyped)
{
    start();
    open();
    EXPECT_EQ(security()->count(), 3);
    EXPECT_EQ(port()->minimum(), 1);
    EXPECT_EQ(port()->maximum(), 65535);
    // The steps share one dialog, and each starts from the choice and port the one before it left.
    // A port that is usual for some choice gives way even when it was typed: 587 followed by entry
    // 2 becomes 465. Others stay: 2525 survives two choices, and so does 1, the smallest port
    // allowed.
    const struct
    {
        int typed; // 0: nothing typed
        int choice;
        int expected;
    } steps[] = {
        {0, 1, 587},     {0, 2, 465},     {0, 0, 25},    {0, 2, 465},
        {2525, 1, 2525}, {2525, 0, 2525}, {587, 2, 465}, {1, 1, 1},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(testing::Message() << step.typed << " then " << step.choice);
        if (step.typed)
            typePort(step.typed);
        chooseSecurity(step.choice);
        EXPECT_EQ(port()->value(), step.expected);
    }
}

// Only a login without TLS to another machine sends the password readable.
TEST_F(MailSettingsTest, WarnsOfAReadablePasswordOnlyWhereItIsOne)
{
    const struct
    {
        int security;
        bool login;
        const char *host;
        bool warns;
    } cases[] = {
        {0, true, "smtp.example.cn", true},   {0, true, "", true},
        {1, true, "smtp.example.cn", false},  {2, true, "smtp.example.cn", false},
        {0, false, "smtp.example.cn", false}, {0, true, "localhost", false},
        {0, true, "127.0.0.1", false},        {0, true, "::1", false},
    };
    start();
    open();
    auto *warning = w<QLabel>("PlainPasswordWarning");
    EXPECT_EQ(warning->text(), QStringLiteral("未加密：密码将以明文传送"));
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.security << ' ' << c.login << ' ' << c.host);
        // The cases share one dialog, so the box is clicked only where its state differs from the
        // one wanted; a click in each case would merely toggle it.
        if (box("CheckBox1")->isChecked() != c.login)
            box("CheckBox1")->click();
        chooseSecurity(c.security);
        // type() cannot empty an input, and one case has an empty host, so the old one is cleared
        // explicitly.
        w("Edit3")->clear();
        QTest::keyClicks(w("Edit3"), QString::fromLatin1(c.host));
        EXPECT_EQ(warning->isVisible(), c.warns);
    }

    // The showing sets it from the stored settings.
    dialog->close();
    changeSettings([](MailSettings &s) {
        s.needsLogin = true;
        s.server = QStringLiteral("smtp.example.cn");
        s.security = mail::SmtpSession::Security::None;
    });
    open();
    // The last case, with ::1 as the server, left the warning hidden, so seeing it now can only
    // come from the stored settings.
    EXPECT_TRUE(warning->isVisible());
}

// "确定" and Enter take everything over, set the autostart entry as chosen and save; "取消",
// Esc and the close box take nothing, and the next showing shows the stored settings again.
TEST_F(MailSettingsTest, OkAndEnterConfirmCancelEscAndTheCloseBoxDiscard)
{
    const struct
    {
        const char *how;
        bool confirms;
    } cases[] = {
        {"ok", true}, {"enter", true}, {"cancel", false}, {"esc", false}, {"close box", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // The cases share one folder. Without the removal, the file saved by "ok" would be loaded
        // in the next case, and the checks against default settings after a cancel would fail.
        QFile::remove(path(kSettingsFileName));
        autostart.calls.clear();
        start();
        open();
        fillIn();
        // As a QByteArray the comparisons below look at the characters; two const char pointers
        // would be compared by address.
        const QByteArray how(c.how);
        if (how == "ok")
            w<QPushButton>("BitBtn1")->click();
        else if (how == "enter")
            QTest::keyClick(w("Edit3"), Qt::Key_Return);
        else if (how == "esc")
            QTest::keyClick(w("Edit3"), Qt::Key_Escape);
        else if (how == "cancel")
            w<QPushButton>("CancelButton")->click();
        else
            dialog->close();
        EXPECT_FALSE(dialog->isVisible());
        if (!c.confirms) {
            EXPECT_EQ(book->mailSettings(), MailSettings{});
            EXPECT_TRUE(autostart.calls.isEmpty());
            EXPECT_FALSE(QFile::exists(path(kSettingsFileName)));
            // The same dialog is shown again, still holding whatever fillIn() typed unless the
            // showing resets the inputs.
            open();
            EXPECT_EQ(w("Edit3")->text(), QString());
            EXPECT_EQ(port()->value(), MailSettings{}.port);
            EXPECT_TRUE(box("CheckBox2")->isChecked());
            dialog->close();
            continue;
        }
        expectTakenOver();
        // Exactly one call, and it is the removal, because fillIn() unticked the box.
        EXPECT_EQ(autostart.calls, QStringList{QStringLiteral("disable")});
        const QByteArray saved = TestFiles::read(path(kSettingsFileName));
        // The space after the equals sign is the one typed before the address: it has to reach the
        // file as well.
        EXPECT_TRUE(saved.contains("frommail= me@example.cn")) << saved.constData();
        EXPECT_TRUE(saved.contains("smtphost=smtp.example.cn\r\n"));
        EXPECT_TRUE(saved.contains("ifauth=1\r\nwinrun=0\r\n"));
        EXPECT_TRUE(saved.contains("smtpport=2525\r\nsmtpsecurity=1\r\n"));
        EXPECT_FALSE(saved.contains("s3cret")); // the password goes out protected
        // The lists had nothing unsaved: only the settings file is written.
        EXPECT_FALSE(QFile::exists(path(kPendingFileName)));
        EXPECT_FALSE(QFile::exists(path(kCompletedFileName)));
    }
}

TEST_F(MailSettingsTest, TickedAutostartIsWrittenEveryTime)
{
    // The settings already ask for autostart and the entry exists, so neither confirmation changes
    // anything. The entry must be written both times all the same, which gives two equal "enable"
    // calls.
    start("[smtpconfig]\r\nwinrun=1\r\n");
    autostart.enabled = true;
    for (int i = 0; i < 2; ++i) {
        open();
        w<QPushButton>("BitBtn1")->click();
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_EQ(autostart.calls, QStringList(2, QStringLiteral("enable ") + kExecutable));
}

// The entry cannot be written: the error shows, the dialog stays open with what was
// typed, and the book keeps the settings it had, in memory and on disk.
TEST_F(MailSettingsTest, AnAutostartFailureKeepsTheDialogOpen)
{
    start();
    autostart.fail = true;
    open();
    fillIn();
    // fillIn() has just unticked the box. This click ticks it again, so confirming tries to write
    // the entry, which the fake now refuses.
    box("CheckBox2")->click(); // ticked again
    {
        ModalWatcher watcher;
        w<QPushButton>("BitBtn1")->click();
        ASSERT_TRUE(watcher.settle());
        EXPECT_EQ(watcher.texts,
                  QStringList{QStringLiteral("Failed to set data for 'Vantoreshel'")});
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(w("Edit3")->text(), QStringLiteral("smtp.example.cn"));
    // Everything but the entry was valid, so this shows that the settings are taken over as a
    // whole or not at all.
    EXPECT_EQ(book->mailSettings(), MailSettings{});
    EXPECT_FALSE(QFile::exists(path(kSettingsFileName)));

    // Unticking the box gets the user through.
    box("CheckBox2")->click();
    // The fake still has fail set. With the box unticked the dialog asks for a removal instead,
    // which that flag does not stop, so the rest of the input gets saved.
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
    // With an entry present and its removal failing, unticking the box leads to the error. Without
    // failDisable the same click succeeds, as the end of the test shows.
    autostart.enabled = true;
    autostart.failDisable = true;
    open();
    box("CheckBox2")->click();
    {
        ModalWatcher watcher;
        w<QPushButton>("BitBtn1")->click();
        ASSERT_TRUE(watcher.settle());
        // Must be an ASSERT_: the next line reads the first text, which would be out of range in
        // an empty list.
        ASSERT_EQ(watcher.texts.size(), 1);
        EXPECT_TRUE(watcher.texts[0].contains(QStringLiteral("Vantoreshel")));
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(book->mailSettings().startWithSession);
    EXPECT_FALSE(QFile::exists(path(kSettingsFileName)));

    autostart.failDisable = false;
    // The box is still unticked from before, so a second confirmation alone retries the removal.
    w<QPushButton>("BitBtn1")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(autostart.enabled);
}

TEST_F(MailSettingsTest, ASaveThatFailsIsShownAndTheDialogStaysOpen)
{
    start();
    // A folder with the settings file's name stands where the file should go, so saving fails. It
    // is made only after start(), so that loading does not meet it.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(kSettingsFileName));
    open();
    ModalWatcher watcher;
    w<QPushButton>("BitBtn1")->click();
    ASSERT_TRUE(watcher.settle());
    ASSERT_EQ(watcher.texts.size(), 1);
    EXPECT_TRUE(watcher.texts[0].contains(kSettingsFileName));
    EXPECT_TRUE(dialog->isVisible());
}

// The test mail goes through a real server, to the sender's own address, with the inputs
// as they stand; the window stays usable while it goes, and nothing is saved.
TEST_F(MailSettingsTest, TestMailGoesToTheSenderWithTheInputsAsTheyStand)
{
    RealSmtpServer server;
    // start() returns an empty text on success, so comparing with one prints the reason when the
    // server could not be started.
    ASSERT_EQ(server.start(), QString());
    start();
    open();
    type(w("Edit1"), QStringLiteral("me@mailint.test"));
    type(w("Edit3"), QStringLiteral("127.0.0.1"));
    typePort(server.port());
    box("CheckBox1")->click();
    type(w("Edit4"), QString::fromUtf8(RealSmtpServer::User));
    type(w("Edit5"), QString::fromUtf8(RealSmtpServer::Password));

    ModalWatcher watcher;
    auto *button = w<QPushButton>("TestMailButton");
    EXPECT_EQ(button->text(), QStringLiteral("发送测试邮件"));
    button->click();
    // The click has returned without waiting for the server, and the button says why
    // nothing has come yet, in full.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("正在发送测试邮件…"));
    // The text shown while sending is longer than the usual one; a size hint within the button's
    // width means that it is not cut off.
    EXPECT_LE(button->sizeHint().width(), button->width());
    EXPECT_TRUE(watcher.texts.isEmpty());
    type(w("Edit2"), QStringLiteral("Me"));
    EXPECT_EQ(w("Edit2")->text(), QStringLiteral("Me"));

    // The answer comes later through the event loop, so the test waits for the message instead of
    // checking straight after the click.
    ASSERT_TRUE(waitUntil([&] { return !watcher.texts.isEmpty(); }, 20000));
    EXPECT_EQ(watcher.texts,
              QStringList{QStringLiteral(
                  "测试邮件已发往 me@mailint.test。\n服务器的回答：250 OK stored as 0001")});
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("发送测试邮件"));
    EXPECT_TRUE(dialog->isVisible());

    const QString stem = server.waitForMessage(1);
    ASSERT_FALSE(stem.isEmpty());
    const QJsonObject envelope = readJsonFile(stem + QStringLiteral(".json"));
    // Sender and recipient are the same address, the one typed into Edit1 and not saved, so the
    // mail was built from the inputs and not from the book.
    EXPECT_EQ(envelope.value(u"mail_from").toString(), QStringLiteral("me@mailint.test"));
    EXPECT_EQ(envelope.value(u"rcpt_tos").toArray(), QJsonArray{QStringLiteral("me@mailint.test")});
    EXPECT_EQ(envelope.value(u"login").toString(), QString::fromUtf8(RealSmtpServer::User));

    // Esc after the test: what was tried is not kept.
    QTest::keyClick(w("Edit3"), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(book->mailSettings(), MailSettings{});
    EXPECT_FALSE(QFile::exists(path(kSettingsFileName)));
    open();
    EXPECT_EQ(port()->value(), MailSettings{}.port);
    EXPECT_EQ(w("Edit3")->text(), QString());
}

TEST_F(MailSettingsTest, TestMailThatCannotGoSaysWhy)
{
    QTemporaryDir certificateFolder;
    TestCertificates certificates;
    ASSERT_EQ(certificates.make(certificateFolder.path()), QString());
    RealSmtpServer untrusted;
    ASSERT_EQ(untrusted.start({RealSmtpServer::Tls::Implicit, certificates.selfSigned}), QString());

    const quint16 unused = unusedLocalPort();
    // The cases run in one dialog. The first three fail on the network or at the certificate, the
    // last two are turned down for a missing input. A server name of a single space counts as
    // missing too.
    const struct
    {
        const char *label;
        const char *from;
        const char *host;
        int security;
        quint16 port;
        QString shown;
        QString caFile;
    } cases[] = {
        {"certificate not trusted",
         "me@mailint.test",
         "127.0.0.1",
         2,
         untrusted.port(),
         QStringLiteral(
             "测试邮件没有发出：\n邮件服务器 127.0.0.1:%1的证书不受信任（自签名或颁发机构未知）；"
             "如果是自己的证书颁发机构，请在“设置”中选择它的证书文件。")
             .arg(untrusted.port()),
         {}},
        // An authority, but not the one behind this server's certificate.
        {"certificate not from the chosen authority", "me@mailint.test", "127.0.0.1", 2,
         untrusted.port(),
         QStringLiteral("测试邮件没有发出：\n邮件服务器 127.0.0.1:%1的证书不受信任；“设置”中的"
                        "证书文件 %2 不是它的颁发机构，请选择签发这个证书的机构的证书文件。")
             .arg(untrusted.port())
             .arg(certificates.caFile),
         certificates.caFile},
        {"nothing listens",
         "me@mailint.test",
         "127.0.0.1",
         0,
         unused,
         QStringLiteral("测试邮件没有发出：\n无法连接到邮件服务器 127.0.0.1:%1，请检查“SMTP地址”、"
                        "“端口”和网络连接。")
             .arg(unused),
         {}},
        {"no server", "me@mailint.test", " ", 0, 25, QStringLiteral("请先填写SMTP地址。"), {}},
        {"no sender",
         "",
         "127.0.0.1",
         0,
         25,
         QStringLiteral("请先填写发信电邮：测试邮件将发往这个地址。"),
         {}},
    };
    start();
    open();
    box("CheckBox1")->click();
    type(w("Edit4"), QString::fromUtf8(RealSmtpServer::User));
    type(w("Edit5"), QString::fromUtf8(RealSmtpServer::Password));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        w("Edit1")->clear();
        QTest::keyClicks(w("Edit1"), QString::fromLatin1(c.from));
        type(w("Edit3"), QString::fromLatin1(c.host));
        chooseSecurity(c.security);
        // Typed after the choice of security, which may fill in a port of its own; in this order
        // the case's port is the one that stands.
        typePort(c.port);
        // Set for each case, also to an empty text, so that the authority chosen in the second
        // case does not carry over into the third.
        w("CaFileEdit")->setText(c.caFile);
        ModalWatcher watcher;
        w<QPushButton>("TestMailButton")->click();
        ASSERT_TRUE(waitUntil([&] { return !watcher.texts.isEmpty(); }, 20000));
        // Comparing the whole list also rules out a second message for the same failure.
        EXPECT_EQ(watcher.texts, QStringList{c.shown});
        EXPECT_TRUE(w<QPushButton>("TestMailButton")->isEnabled());
    }
    // The refused certificate ended the connection before the login.
    const ConnectionRecord record = untrusted.waitForConnection(1);
    ASSERT_TRUE(record.found);
    EXPECT_EQ(record.clearInTls(), QByteArray());
    EXPECT_FALSE(record.raw.contains("AUTH"));
    // Covers both certificate cases, as they connect to the same server.
    EXPECT_EQ(untrusted.storedCount(), 0);
}

// The sender's address reaches every MAIL FROM: each hostile one is refused by the
// field's name on "确定" (nothing is taken over) and on the test mail (nothing is sent).
TEST_F(MailSettingsTest, HostileSenderAddressesAreRefusedByName)
{
    FakeSmtpServer server({QStringLiteral("S: 220 recorder"), QStringLiteral("H:")});
    start();
    for (const QString &bad : hostileAddresses() + addressLists()) {
        SCOPED_TRACE(bad.toStdString());
        open();
        // setText() can also put in characters that key clicks cannot type.
        w("Edit1")->setText(bad);
        type(w("Edit3"), QStringLiteral("127.0.0.1"));
        typePort(server.port());
        ModalWatcher watcher;
        w<QPushButton>("BitBtn1")->click();
        // Works only because the refused confirmation left the dialog open. One message from each
        // button makes the two counted below.
        w<QPushButton>("TestMailButton")->click();
        ASSERT_TRUE(watcher.settle());
        ASSERT_EQ(watcher.texts.size(), 2);
        // as_const keeps the loop from detaching the Qt list, which a range-based for over a
        // non-const one may do.
        for (const QString &text : std::as_const(watcher.texts))
            EXPECT_TRUE(text.startsWith(QStringLiteral("发信电邮地址无效：")))
                << text.toStdString();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(w<QPushButton>("TestMailButton")->isEnabled());
        // Discards the address, so the next round starts from the stored settings again.
        dialog->reject();
    }
    EXPECT_EQ(book->mailSettings(), MailSettings{});
    EXPECT_FALSE(QFile::exists(path(kSettingsFileName)));
    ASSERT_TRUE(waitUntilSettled([] { return true; }));
    // The address is checked before any connection is made, so the server must not even have been
    // contacted.
    EXPECT_EQ(server.connectionsBeforeProbe(), 0);
}

} // namespace
