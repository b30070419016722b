/*
 * Drives a real TaskEditorDialog over a TaskBook in a temporary folder and checks what the dialog
 * shows, what the book holds and which bytes reach the files. The tests call start() first, which
 * writes the stored files, loads the book and builds the dialog on it, then open() to put the
 * dialog in a mode. From there they type and click through child widgets found by object name, and
 * read the result back from the pending list, the task counter and the raw files. Book and dialog
 * live in the fixture, so tasks stored by one pass of a loop are still there in the next, and
 * several tests use this to predict row and task numbers. EditorChecks adds a typed-in task with
 * valid defaults, from which its cases change only what they are about.
 */
#include "forms/taskeditordialog.h"

#include "support/recordedrun.h"

#include "support/fakeclock.h"
#include "support/hostileaddresses.h"
#include "support/modalwatcher.h"
#include "support/testfiles.h"

#include "platform/secretprotector.h"
#include "platform/textcodec.h"
#include "tasks/taskbook.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using forms::TaskEditorDialog;
using namespace account;
using namespace tasks;

namespace {

// Expected file contents go through the program's own text codec, so they can be compared byte for
// byte with what TestFiles reads, line ends included.
QByteArray gb(const QString &text)
{
    return platform::TextCodec::encode(text);
}

// Members are built up in two steps: SetUp() prepares the folders and the protector, and start()
// makes the book and the dialog. Until start() has run, both pointers are null and the helpers
// that go through them cannot be used. A test that needs certain stored tasks passes them to
// start(), since the book reads its files there.
class Editor : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on without its
    // folders.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_keys.isValid());
        // The protector gets a folder of its own, apart from the one that holds the task files.
        m_protector = platform::createPlatformSecretProtector(m_keys.path());
    }

    // A book over the test folder as a start of the program finds it (a mail server
    // set), and the editor.
    void start(const QByteArray &pending = {}, const QByteArray &completed = {})
    {
        // An empty argument leaves the file out altogether instead of writing an empty one. Tests
        // that later expect no pending file on disk depend on this.
        if (!pending.isEmpty())
            TestFiles::write(path(kPendingFileName), pending);
        if (!completed.isEmpty())
            TestFiles::write(path(kCompletedFileName), completed);
        // Without a mail server the editor turns a mail task away with a message box before it
        // looks at the inputs, so nearly every test needs this setting in place.
        TestFiles::write(path(kSettingsFileName), "[smtpconfig]\r\nsmtphost=smtp.example.cn\r\n");
        // The book runs on the standing clock of the test support while the dialog reads the
        // fixture's own clock. Moving `clock` therefore changes the "now" that the editor fills in
        // and compares with, but not the book's time.
        book = std::make_unique<TaskBook>(m_dir.path(), m_protector.get(), &standingClock());
        book->load();
        // Proves that load() took the settings in. If it had not, later tests would fail at the
        // missing server message, far from the cause.
        ASSERT_EQ(book->mailSettings().server, QStringLiteral("smtp.example.cn"));
        dialog = std::make_unique<TaskEditorDialog>(book.get(), &clock);
    }

    // Opens the editor on the row at `row` of the list the mode works on.
    void open(int mode, int row = -1)
    {
        // Modes that work on no stored row pass the key 0, and `row` is then ignored. For the
        // other two the row is turned into its key here, once, so the dialog keeps hold of the
        // task even when rows above it go away later.
        quint64 key = 0;
        if (mode == TaskEditorDialog::EditPendingTask)
            key = book->pending()->row(row).key;
        else if (mode == TaskEditorDialog::ReAddCompletedTask)
            key = book->completed()->row(row).key;
        dialog->setMode(mode, key);
        dialog->show();
        // An ASSERT in a helper returns from the helper only; the calling test still runs on after
        // a failure here.
        ASSERT_TRUE(dialog->isVisible());
    }

    // Goes through the book and not through the dialog, so a test can take a row away while the
    // editor is open on it or on a neighbour.
    void removePendingRow(int row)
    {
        QString error;
        ASSERT_TRUE(book->removePendingRow(book->pending()->row(row).key, &error))
            << error.toStdString();
    }

    // Full path of a file in the task folder; the folder of the protector is not reachable this
    // way.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QByteArray file(const QString &name) const { return TestFiles::read(path(name)); }

    // Finds a child of the dialog by object name and type. T may be a base class, such as QWidget
    // or QAbstractButton, when a test treats different kinds of widget alike.
    template<typename T = QLineEdit> T *w(const char *name) const
    {
        T *found = dialog->findChild<T *>(QString::fromLatin1(name));
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. The
        // name in the message tells which widget is missing.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit *edit(const char *name) const { return w<QLineEdit>(name); }
    QString text(const char *name) const { return edit(name)->text(); }

    // Types as a user does: select what is there and type over it, Chinese characters
    // through the input method. A disabled input takes nothing.
    static void type(QLineEdit *input, const QString &text)
    {
        input->setFocus();
        input->selectAll();
        // With no characters to send, the loop below would leave the old text standing; Delete
        // removes the selection made above, so typing an empty text clears the input.
        if (text.isEmpty())
            QTest::keyClick(input, Qt::Key_Delete);
        for (const QChar c : text) {
            // ASCII characters can be sent as key presses, and below 0x80 the conversion to
            // Latin-1 loses nothing. The first one replaces the selected text, the rest follow
            // behind it.
            if (c.unicode() < 0x80) {
                QTest::keyClick(input, c.toLatin1());
                continue;
            }
            // The event below is handed straight to the input, so the test for a disabled input is
            // made here by hand. Without it Chinese text could land in an input the user cannot
            // reach.
            if (!input->isEnabled())
                continue;
            QInputMethodEvent composed;
            // One UTF-16 unit is committed at a time, which suits the characters used here. A
            // character outside the basic plane would be torn into its two surrogates.
            composed.setCommitString(QString(c));
            QApplication::sendEvent(input, &composed);
        }
    }
    void type(const char *name, const QString &text) const { type(edit(name), text); }
    void chooseFrequency(const QString &frequency) const
    {
        // Types into the combo box's line edit instead of picking an item, so the same helper can
        // enter a frequency that is not in the list, such as "隔周".
        type(w<QComboBox>("ComboBox1")->lineEdit(), frequency);
    }
    // QAbstractButton covers tool, push and radio buttons alike. click() does nothing on a
    // disabled button, so a test that sees an effect has also shown the button to be enabled.
    void click(const char *name) const { w<QAbstractButton>(name)->click(); }

    // The order of these members matters: they are destroyed from last to first, so the dialog
    // goes before the book and the clock it points to, the book before its protector, and the
    // folders last.
    QTemporaryDir m_dir;
    QTemporaryDir m_keys;
    std::unique_ptr<platform::SecretProtector> m_protector;
    // A Thursday. A new task starts with this date and time, so expected lines such as
    // "2010-07-08|星期**|09:05" come from here, and one-time tasks count as past or future against
    // it.
    FakeClock clock{QDateTime(QDate(2010, 7, 8), QTime(9, 5))};
    std::unique_ptr<TaskBook> book;
    std::unique_ptr<TaskEditorDialog> dialog;
};

// 星期一 weekly mail numbered 5 and a one-time reminder numbered 7, as stored.
const QString kWeekly5 = QStringLiteral("****-**-**|星期一|08:30|每周|邮件|OFF|5|周报|第二版");
// The fields are date, weekday, time, frequency, kind, power flag, task number and subject. "**"
// marks a part the frequency does not use. OFF belongs to a checked "关机" and ON to an unchecked
// one. The subject comes last and may hold "|" itself, as in the line above.
const QString kOnce7 = QStringLiteral("2010-07-04|星期**|10:35|一次|提醒|ON|7|开会");
const QString kDaily3 = QStringLiteral("****-**-**|星期**|07:00|每天|邮件|ON|3|日报");

// Pins the layout in pixels together with the captions, so a change of margins, fonts or control
// sizes in the dialog shows up here first.
TEST_F(Editor, HasItsControlsWithTheirLabelsAndSizes)
{
    start();
    open(TaskEditorDialog::NewTask);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("新增定时任务"));
    EXPECT_EQ(dialog->frameGeometry().size(), QSize(551, 447));
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w<QWidget>("Panel1")->height(), 89);
    EXPECT_EQ(w<QWidget>("Panel2")->height(), 272);

    // Looks a label up by its buddy, not by its place, so the check also proves that the label is
    // tied to its input. An input without a label gives an empty text, which fails the comparison.
    const auto labelOf = [this](QWidget *input) {
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->buddy() == input)
                return label->text();
        }
        return QString();
    };
    const struct
    {
        const char *name;
        const char *label;
        QSize size; // empty: stretches
    } inputs[] = {
        {"Edit_nian", "年：", {48, 20}}, {"Edit_yue", "月：", {48, 20}},
        {"Edit_ri", "日：", {48, 20}},   {"Edit_zhou", "周：", {48, 20}},
        {"Edit_shi", "时：", {48, 20}},  {"Edit_fen", "分：", {48, 20}},
        {"Edit3", "收件人：", {}},       {"Edit4", "抄送：", {}},
        {"Edit5", "标题：", {}},         {"Edit6", "附件：", {166, 20}},
    };
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.name);
        QLineEdit *e = edit(input.name);
        EXPECT_EQ(labelOf(e), QString::fromUtf8(input.label));
        // The {} in the table makes a QSize of -1 by -1, which isEmpty() counts as empty; those
        // inputs have their width checked further down instead.
        if (!input.size.isEmpty()) {
            EXPECT_EQ(e->size(), input.size);
        }
    }
    // The three long inputs stretch to the group's edge and end in line.
    EXPECT_GE(edit("Edit3")->width(), 460);
    // Measured against Edit3 and not against fixed numbers: the same left edge and the same width
    // put the right edges in line too.
    for (const char *name : {"Edit4", "Edit5"}) {
        EXPECT_EQ(edit(name)->x(), edit("Edit3")->x()) << name;
        EXPECT_EQ(edit(name)->width(), edit("Edit3")->width()) << name;
    }

    auto *memo = w<QPlainTextEdit>("Memo1");
    EXPECT_EQ(memo->size(), QSize(474, 89));
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(labelOf(memo), QStringLiteral("消息："));

    auto *frequency = w<QComboBox>("ComboBox1");
    EXPECT_TRUE(frequency->isEditable());
    EXPECT_EQ(frequency->width(), 81);
    EXPECT_EQ(labelOf(frequency), QStringLiteral("循环："));
    QStringList items;
    for (int i = 0; i < frequency->count(); ++i)
        items << frequency->itemText(i);
    // Joining the items checks their number, texts and order in one comparison, and a failure
    // prints the whole list.
    EXPECT_EQ(items.join(u' '), QStringLiteral("一次 每天 工作日 每周 每月 每年"));

    const struct
    {
        const char *name;
        const char *caption;
        QSize size;
    } buttons[] = {
        {"SpeedButton1", "浏览...", {65, 22}},
        {"SpeedButton2", "清除", {65, 22}},
        {"SpeedButton3", "新增", {73, 30}},
        {"SpeedButton4", "编辑", {73, 30}},
    };
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.name);
        auto *button = w<QToolButton>(b.name);
        EXPECT_EQ(button->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(button->size(), b.size);
    }
    EXPECT_FALSE(w<QToolButton>("SpeedButton3")->icon().isNull());
    EXPECT_EQ(w<QRadioButton>("RadioButton1")->text(), QStringLiteral("定时邮件"));
    EXPECT_EQ(w<QRadioButton>("RadioButton2")->text(), QStringLiteral("定时提醒"));
    EXPECT_EQ(w<QCheckBox>("CheckBox1")->text(), QStringLiteral("关机"));
    bool afterLabel = false;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        afterLabel = afterLabel || label->text() == QStringLiteral("发送后执行");
    EXPECT_TRUE(afterLabel);
    EXPECT_TRUE(TaskEditorDialog::attachmentFilter().startsWith(QStringLiteral("All files(*.*)")));
}

// Uses the dialog once, rejects it and opens it again for a new task. The second opening must show
// nothing of the first, apart from the power box, which keeps its check mark.
TEST_F(Editor, NewTaskStartsFromNowAndKeepsOnlyThePowerBox)
{
    start();
    open(TaskEditorDialog::NewTask);
    // Leave traces of a previous use: a reminder, typed texts, a checked "关机".
    w<QRadioButton>("RadioButton2")->click();
    for (const char *name : {"Edit5", "Edit6"})
        type(name, QStringLiteral("old"));
    w<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("old"));
    chooseFrequency(QStringLiteral("每周"));
    type("Edit_zhou", QStringLiteral("三"));
    w<QCheckBox>("CheckBox1")->setChecked(true);
    dialog->reject();

    // The month, day, hour and minute are all single digits, so the expected texts also show the
    // padding: month 3 must appear as "03" and minute 4 as "04".
    clock.set(QDate(2011, 3, 9), QTime(7, 4));
    open(TaskEditorDialog::NewTask);
    EXPECT_EQ(text("Edit_nian"), QStringLiteral("2011"));
    EXPECT_EQ(text("Edit_yue"), QStringLiteral("03"));
    EXPECT_EQ(text("Edit_ri"), QStringLiteral("09"));
    EXPECT_EQ(text("Edit_shi"), QStringLiteral("07"));
    EXPECT_EQ(text("Edit_fen"), QStringLiteral("04"));
    EXPECT_EQ(text("Edit_zhou"), QString());
    // Follows from the frequency being back at "一次", which takes a date but no weekday; the first
    // use had left it at "每周", with the weekday open.
    EXPECT_FALSE(edit("Edit_zhou")->isEnabled());
    for (const char *name : {"Edit_nian", "Edit_yue", "Edit_ri", "Edit_shi", "Edit_fen"})
        EXPECT_TRUE(edit(name)->isEnabled()) << name;
    EXPECT_EQ(w<QComboBox>("ComboBox1")->currentText(), QStringLiteral("一次"));
    EXPECT_TRUE(w<QRadioButton>("RadioButton1")->isChecked());
    for (const char *name : {"Edit3", "Edit4", "Edit5", "Edit6"}) {
        EXPECT_EQ(text(name), QString()) << name;
        EXPECT_TRUE(edit(name)->isEnabled()) << name;
    }
    EXPECT_EQ(w<QPlainTextEdit>("Memo1")->toPlainText(), QString());
    for (const char *name : {"SpeedButton1", "SpeedButton2", "CheckBox1"})
        EXPECT_TRUE(w<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(w<QCheckBox>("CheckBox1")->isChecked());
}

// Each frequency: which date inputs it leaves to the user, and the date and weekday
// stored when the user fills those in.
TEST_F(Editor, EachFrequencyStoresItsDateAndWeekday)
{
    const struct
    {
        const char *frequency;
        bool year, month, day, week; // enabled
        const char *date;
        const char *weekday;
    } cases[] = {
        {"一次", true, true, true, false, "2012-07-04", "星期**"},
        {"每天", false, false, false, false, "****-**-**", "星期**"},
        {"工作日", false, false, false, false, "****-**-**", "星期**"},
        {"每周", false, false, false, true, "****-**-**", "星期一"},
        {"每月", false, false, true, false, "****-**-04", "星期**"},
        {"每年", false, true, true, false, "****-07-04", "星期**"},
    };
    // One book serves all six cases, so `number` is at once the count of tasks so far, the row of
    // the next one and the task number it is given.
    start();
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frequency);
        open(TaskEditorDialog::NewTask);
        chooseFrequency(QString::fromUtf8(c.frequency));
        const std::pair<const char *, bool> enabled[] = {{"Edit_nian", c.year},
                                                         {"Edit_yue", c.month},
                                                         {"Edit_ri", c.day},
                                                         {"Edit_zhou", c.week}};
        // Checked before anything is typed: choosing a frequency must empty the inputs it disables
        // as well, or the date filled in on opening would still show in them.
        for (const auto &[name, on] : enabled) {
            EXPECT_EQ(edit(name)->isEnabled(), on) << name;
            if (!on) {
                EXPECT_EQ(text(name), QString()) << name;
            }
        }
        // Typing goes only where the frequency lets it.
        type("Edit_nian", QStringLiteral("2012"));
        // The same keys are sent for every frequency, and the disabled inputs take none of them.
        // With "每月" only the day 4 arrives, giving "****-**-04"; with "每年" month and day arrive,
        // giving "****-07-04".
        type("Edit_yue", QStringLiteral("7"));
        type("Edit_ri", QStringLiteral("4"));
        type("Edit_zhou", QStringLiteral("一"));
        type("Edit_shi", QStringLiteral("8"));
        type("Edit_fen", QStringLiteral("30"));
        type("Edit5", QStringLiteral("主题"));
        // A mail without a recipient is refused, so the tests that are about something else put a
        // valid address in to get past that check.
        edit("Edit3")->setText(QStringLiteral("to@x.cn"));
        click("SpeedButton3");
        EXPECT_FALSE(dialog->isVisible());

        const QString line = QString::fromUtf8(c.date) + u'|' + QString::fromUtf8(c.weekday) +
                             QStringLiteral("|08:30|") + QString::fromUtf8(c.frequency) +
                             QStringLiteral("|邮件|ON|%1|主题").arg(number);
        ASSERT_EQ(book->pending()->count(), number + 1);
        EXPECT_EQ(book->pending()->line(number), line);
        EXPECT_EQ(book->pending()->status(number), TaskStatus::Waiting);
        // The new line must be the last in the file, in the program's encoding and closed by CR
        // LF; rows stored by the earlier cases stand before it.
        EXPECT_TRUE(file(kPendingFileName).endsWith(gb(line) + "\r\n"));
        ++number;
    }
    // The counter holds the next number to give out: the six tasks took 0 to 5, so 6 is written.
    EXPECT_TRUE(file(kSettingsFileName).contains("taskco=6\r\n"));
}

// While an unknown frequency stands in the box, the inputs stay as the last known one left them.
// Only saving rejects it.
TEST_F(Editor, AFrequencyTypedByHandChangesNoInputAndIsRefused)
{
    start();
    open(TaskEditorDialog::NewTask);
    chooseFrequency(QStringLiteral("每周"));
    type("Edit_zhou", QStringLiteral("二"));
    chooseFrequency(QStringLiteral("隔周"));
    EXPECT_FALSE(edit("Edit_nian")->isEnabled());
    EXPECT_TRUE(edit("Edit_zhou")->isEnabled());
    EXPECT_EQ(text("Edit_zhou"), QStringLiteral("二"));
    // Switching back to "一次" enables the date again but does not fill it in.
    chooseFrequency(QStringLiteral("一次"));
    // The date filled in on opening was emptied when "每周" was chosen, and the weekday is emptied
    // now that "一次" is.
    EXPECT_TRUE(edit("Edit_nian")->isEnabled());
    EXPECT_EQ(text("Edit_nian"), QString());
    EXPECT_EQ(text("Edit_zhou"), QString());
    chooseFrequency(QStringLiteral("隔周"));
    edit("Edit3")->setText(QStringLiteral("to@x.cn"));
    click("SpeedButton3");
    EXPECT_TRUE(dialog->isVisible());
    // The date inputs are empty too at this point, yet the message speaks of the frequency.
    EXPECT_TRUE(w<QLabel>("InputProblem")->text().contains(QStringLiteral("循环")));
    EXPECT_EQ(book->pending()->count(), 0);
}

// Trimming and the leading "0" are what is stored, and the inputs show
// them afterwards.
TEST_F(Editor, InputsAreTrimmedAndPaddedAndShowWhatWasStored)
{
    start();
    const struct
    {
        const char *year, *month, *day, *hour, *minute;
        const char *stored;
        const char *shown[5];
    } cases[] = {
        {"2011", " 7", "4 ", "9", "5", "2011-07-04|星期**|09:05", {"2011", "07", "04", "09", "05"}},
        {" 2012\t",
         "12",
         "31",
         "23",
         "59 ",
         "2012-12-31|星期**|23:59",
         {"2012", "12", "31", "23", "59"}},
    };
    const char *names[] = {"Edit_nian", "Edit_yue", "Edit_ri", "Edit_shi", "Edit_fen"};
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        open(TaskEditorDialog::NewTask);
        const char *typed[] = {c.year, c.month, c.day, c.hour, c.minute};
        // setText() puts blanks and the tab in just as they stand, where a pressed Tab key would
        // move the focus away instead.
        for (int i = 0; i < 5; ++i)
            edit(names[i])->setText(QString::fromUtf8(typed[i]));
        edit("Edit3")->setText(QStringLiteral("to@x.cn"));
        click("SpeedButton3");
        EXPECT_FALSE(dialog->isVisible());
        // The line ends with "|" because no subject was entered: the last field is there but
        // empty.
        EXPECT_EQ(book->pending()->line(number),
                  QString::fromUtf8(c.stored) + QStringLiteral("|一次|邮件|ON|%1|").arg(number));
        // The dialog is hidden by now, but its inputs can still be read. They must hold the
        // cleaned values, for example " 7" turned into "07".
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(text(names[i]), QString::fromUtf8(c.shown[i])) << names[i];
        ++number;
    }
}

// The same click is tried twice on a book without a server: as a mail it is stopped with a box, as
// a reminder it is stored.
TEST_F(Editor, AMailTaskNeedsTheServerFirstAReminderDoesNot)
{
    start();
    MailSettings noServer = book->mailSettings();
    // Only the server is emptied and the other settings are handed back as read, so the refusal
    // can have no other cause.
    noServer.server.clear();
    QString error;
    ASSERT_TRUE(book->setMailSettings(noServer, &error)) << error.toStdString();
    open(TaskEditorDialog::NewTask);
    type("Edit_yue", QStringLiteral("7"));
    {
        // The watcher has to exist before the click that brings the box up. settle() comes before
        // `texts` is looked at, so that the box has been dealt with by then.
        ModalWatcher watcher;
        click("SpeedButton3");
        ASSERT_TRUE(watcher.settle());
        EXPECT_EQ(watcher.texts, QStringList{QStringLiteral("请先设置邮件发送参数和密码")});
    }
    EXPECT_TRUE(dialog->isVisible());
    // The "7" would read "07" had the editor got as far as cleaning the inputs, so the check for
    // the server comes first.
    EXPECT_EQ(text("Edit_yue"), QStringLiteral("7")); // not even normalised
    EXPECT_EQ(book->pending()->count(), 0);
    // Neither a task number nor a file may be used up by a refused task; the reminder stored below
    // gets the number 0 for that reason.
    EXPECT_EQ(book->taskCounter(), 0);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Task0.ini"))));
    EXPECT_FALSE(QFile::exists(path(kPendingFileName)));

    // A reminder goes in, and a disabled but checked "关机" still counts.
    w<QCheckBox>("CheckBox1")->setChecked(true);
    w<QRadioButton>("RadioButton2")->click();
    EXPECT_FALSE(w<QCheckBox>("CheckBox1")->isEnabled());
    click("SpeedButton3");
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(book->pending()->count(), 1);
    // The date is the clock's, with the typed "7" padded to "07". OFF comes from the checked power
    // box, although choosing a reminder has disabled it.
    EXPECT_EQ(book->pending()->line(0), QStringLiteral("2010-07-08|星期**|09:05|一次|提醒|OFF|0|"));
}

TEST_F(Editor, SeparatorsInTheLineFieldsAreRefusedByName)
{
    start();
    const struct
    {
        const char *input;
        const char *name;
    } cases[] = {
        {"Edit_nian", "年"}, {"Edit_yue", "月"}, {"Edit_ri", "日"},     {"Edit_zhou", "周"},
        {"Edit_shi", "时"},  {"Edit_fen", "分"}, {"ComboBox1", "循环"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        open(TaskEditorDialog::NewTask);
        // The weekday input takes text only under "每周", while the date inputs need "一次"; under the
        // wrong frequency the text would never arrive and nothing would be refused for it.
        const bool week = QByteArray(c.input) == "Edit_zhou";
        chooseFrequency(week ? QStringLiteral("每周") : QStringLiteral("一次"));
        // The frequency is a combo box and the other inputs are line edits. The cast gives null
        // for a line edit, and that picks the branch.
        auto *combo = qobject_cast<QComboBox *>(w<QWidget>(c.input));
        QLineEdit *input = combo ? combo->lineEdit() : edit(c.input);
        type(input, QStringLiteral("1|2"));
        // One watcher serves both refusals in this pass and gathers their texts, so the message
        // about the line break is the second one, at index 1.
        ModalWatcher watcher;
        click("SpeedButton3");
        ASSERT_TRUE(watcher.settle());
        EXPECT_EQ(
            watcher.texts,
            QStringList{QStringLiteral("“%1”中不能含有“|”。").arg(QString::fromUtf8(c.name))});
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(book->pending()->count(), 0);
        // The counter is looked at after the refusal because a number taken for a task that was
        // never stored would leave a gap.
        EXPECT_EQ(book->taskCounter(), 0);

        // A line break, as a paste may bring, is refused as well.
        input->setText(QStringLiteral("1\n2"));
        click("SpeedButton3");
        ASSERT_TRUE(watcher.settle());
        ASSERT_EQ(watcher.texts.size(), 2);
        EXPECT_EQ(watcher.texts[1],
                  QStringLiteral("“%1”中不能含有换行。").arg(QString::fromUtf8(c.name)));
        EXPECT_EQ(book->pending()->count(), 0);
        dialog->reject();
    }
    EXPECT_FALSE(QFile::exists(path(kPendingFileName)));

    // The subject may hold "|": it is the rest of the line.
    open(TaskEditorDialog::NewTask);
    type("Edit5", QStringLiteral("a|b|"));
    edit("Edit3")->setText(QStringLiteral("to@x.cn"));
    click("SpeedButton3");
    EXPECT_EQ(book->pending()->entry(0)->subject, QStringLiteral("a|b|"));
}

// Opens a stored mail twice: first only to read what the inputs show, then to change it. The
// second half checks that the row keeps its place and its number 5 while the neighbour and the
// counter stay untouched.
TEST_F(Editor, EditShowsThePendingTaskAndReplacesItUnderItsNumber)
{
    start(gb(kDaily3 + QStringLiteral("\r\n") + kWeekly5 + QStringLiteral("\r\n")));
    // The mail's addresses, attachment and text are not part of the list line. They are kept in
    // Task5.ini, named after the task number, so they have to be written separately before the
    // editor opens the row.
    ASSERT_TRUE(
        SaveTaskDetail(m_dir.path(), 5,
                       {QStringLiteral("to@x.cn"),
                        QStringLiteral("cc@x.cn"),
                        QStringLiteral("/srv/周报.xls"),
                        {QStringLiteral("各位好："), QString(), QStringLiteral("附件是周报。")}}));
    // The row has run today; the edit below makes it wait again.
    QString error;
    // 5 July 2010 is a Monday, the weekday of this row, so a run recorded for that morning fits
    // the task and its status becomes HasRun.
    ASSERT_TRUE(
        TestRuns::record(*book, kWeekly5, QDateTime(QDate(2010, 7, 5), QTime(8, 30)), &error))
        << error.toStdString();
    ASSERT_EQ(book->pending()->status(1), TaskStatus::HasRun);
    open(TaskEditorDialog::EditPendingTask, 1);

    EXPECT_TRUE(w<QRadioButton>("RadioButton1")->isChecked());
    EXPECT_EQ(w<QComboBox>("ComboBox1")->currentText(), QStringLiteral("每周"));
    // The stored "星期一" shows without its prefix, and saving puts the prefix back, as the expected
    // line further down shows.
    EXPECT_EQ(text("Edit_zhou"), QStringLiteral("一"));
    EXPECT_TRUE(edit("Edit_zhou")->isEnabled());
    for (const char *name : {"Edit_nian", "Edit_yue", "Edit_ri"}) {
        EXPECT_EQ(text(name), QString()) << name; // no wildcard shows
        EXPECT_FALSE(edit(name)->isEnabled()) << name;
    }
    EXPECT_EQ(text("Edit_shi"), QStringLiteral("08"));
    EXPECT_EQ(text("Edit_fen"), QStringLiteral("30"));
    EXPECT_EQ(text("Edit3"), QStringLiteral("to@x.cn"));
    EXPECT_EQ(text("Edit4"), QStringLiteral("cc@x.cn"));
    // The subject is everything after the number's separator, so its own "|" must come through
    // undivided.
    EXPECT_EQ(text("Edit5"), QStringLiteral("周报|第二版"));
    EXPECT_EQ(text("Edit6"), QStringLiteral("/srv/周报.xls"));
    EXPECT_EQ(w<QPlainTextEdit>("Memo1")->toPlainText(),
              QStringLiteral("各位好：\n\n附件是周报。"));
    EXPECT_TRUE(w<QCheckBox>("CheckBox1")->isChecked());

    // "新增" has nothing to do in this mode.
    EXPECT_FALSE(w<QToolButton>("SpeedButton3")->isEnabled());
    dialog->reject();

    open(TaskEditorDialog::EditPendingTask, 1);
    type("Edit_fen", QStringLiteral("45"));
    // An empty text clears the copy address. Its line in the task file must stay as an empty one,
    // or the attachment would move up into its place.
    type("Edit4", QString());
    w<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("新的正文"));
    w<QCheckBox>("CheckBox1")->setChecked(false);
    click("SpeedButton4");
    EXPECT_FALSE(dialog->isVisible());

    const QString line = QStringLiteral("****-**-**|星期一|08:45|每周|邮件|ON|5|周报|第二版");
    EXPECT_EQ(book->pending()->lines(), (QStringList{kDaily3, line}));
    EXPECT_EQ(book->pending()->status(1), TaskStatus::Waiting);
    // The stored numbers are 3 and 5, so the next free one is 6. Editing keeps the number 5 and
    // takes no new one.
    EXPECT_EQ(book->taskCounter(), 6);
    EXPECT_EQ(file(kPendingFileName),
              gb(kDaily3 + QStringLiteral("\r\n") + line + QStringLiteral("\r\n")));
    // Line by line: recipient, the emptied copy address, attachment, and then the text. The three
    // lines of the old text are gone, so the file is rewritten as a whole.
    EXPECT_EQ(file(QStringLiteral("Task5.ini")),
              gb(QStringLiteral("to@x.cn\r\n\r\n/srv/周报.xls\r\n新的正文\r\n")));
}

// The scheduler may remove rows while the editor is open: "编辑" still replaces the
// task it opened, and says so when that task has gone rather than touch another row.
TEST_F(Editor, EditFindsItsTaskAgainByNumber)
{
    start(gb(kOnce7 + QStringLiteral("\r\n") + kWeekly5 + QStringLiteral("\r\n") + kDaily3 +
             QStringLiteral("\r\n")));
    open(TaskEditorDialog::EditPendingTask, 1);
    // Moves the opened task from row 1 to row 0 while the editor is open. An editor that
    // remembered the row would now overwrite the daily task, which has taken row 1.
    removePendingRow(0);
    // No Task5.ini was written in this test, so the recipient came up empty and has to be filled
    // in before the mail can be saved.
    edit("Edit3")->setText(QStringLiteral("to@x.cn"));
    type("Edit5", QStringLiteral("改过"));
    click("SpeedButton4");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(
        book->pending()->lines(),
        (QStringList{QStringLiteral("****-**-**|星期一|08:30|每周|邮件|OFF|5|改过"), kDaily3}));

    // Row 1 is now the daily task with the number 3, and this time it is the opened task itself
    // that disappears.
    open(TaskEditorDialog::EditPendingTask, 1);
    removePendingRow(1);
    // Read after the removal, which may itself write the file, so that the comparison below covers
    // the refused save alone.
    const QByteArray before = file(kPendingFileName);
    ModalWatcher watcher;
    edit("Edit3")->setText(QStringLiteral("to@x.cn"));
    type("Edit5", QStringLiteral("不该写入"));
    click("SpeedButton4");
    ASSERT_TRUE(watcher.settle());
    ASSERT_EQ(watcher.texts.size(), 1);
    EXPECT_TRUE(watcher.texts[0].contains(QStringLiteral("已经不在定时任务列表中")));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(book->pending()->lines(),
              QStringList{QStringLiteral("****-**-**|星期一|08:30|每周|邮件|OFF|5|改过")});
    EXPECT_EQ(file(kPendingFileName), before);
    // The content of the vanished task must not be written either; a Task3.ini would belong to no
    // row.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Task3.ini"))));
}

TEST_F(Editor, ACompletedTaskIsAddedAgainAsANewTask)
{
    start(gb(kDaily3 + QStringLiteral("\r\n")), gb(kOnce7 + QStringLiteral("\r\n")));
    // Three empty lines stand for recipient, copy address and attachment, which a reminder need
    // not have; the text begins on the fourth.
    TestFiles::write(path(QStringLiteral("Task7.ini")),
                     gb(QStringLiteral("\r\n\r\n\r\n带上材料\r\n")));
    // The counter looks at both lists: the pending task has the number 3 and the completed one 7,
    // so the next is 8.
    ASSERT_EQ(book->taskCounter(), 8);
    open(TaskEditorDialog::ReAddCompletedTask, 0);
    EXPECT_TRUE(w<QRadioButton>("RadioButton2")->isChecked());
    EXPECT_EQ(text("Edit_nian"), QStringLiteral("2010"));
    EXPECT_EQ(text("Edit_yue"), QStringLiteral("07"));
    EXPECT_EQ(text("Edit_ri"), QStringLiteral("04"));
    EXPECT_EQ(text("Edit_zhou"), QString());
    EXPECT_EQ(w<QPlainTextEdit>("Memo1")->toPlainText(), QStringLiteral("带上材料"));

    // "编辑" has nothing to do here.
    EXPECT_FALSE(w<QToolButton>("SpeedButton4")->isEnabled());

    open(TaskEditorDialog::ReAddCompletedTask, 0);
    type("Edit_ri", QStringLiteral("11"));
    click("SpeedButton3");
    EXPECT_FALSE(dialog->isVisible());
    // The task added again is a new row at the end, with the number 8 and the changed day 11; the
    // time and the other fields are taken over as they were.
    EXPECT_EQ(
        book->pending()->lines(),
        (QStringList{kDaily3, QStringLiteral("2010-07-11|星期**|10:35|一次|提醒|ON|8|开会")}));
    // The completed row and its Task7.ini stay as they are. The text is copied to Task8.ini, so
    // the two tasks share no file.
    EXPECT_EQ(book->completed()->lines(), QStringList{kOnce7});
    EXPECT_EQ(file(QStringLiteral("Task8.ini")), gb(QStringLiteral("\r\n\r\n\r\n带上材料\r\n")));
    EXPECT_EQ(file(QStringLiteral("Task7.ini")), gb(QStringLiteral("\r\n\r\n\r\n带上材料\r\n")));
    EXPECT_EQ(book->taskCounter(), 9);
}

// "取消", Esc and the close box leave the stored task as it was, whatever was typed.
TEST_F(Editor, CancelEscAndTheCloseBoxStoreNothing)
{
    for (const char *how : {"cancel", "esc", "close box"}) {
        SCOPED_TRACE(how);
        // start() writes the file afresh and builds a new book and dialog, so the three ways of
        // closing begin from the same state and one cannot hide the effect of another.
        start(gb(kDaily3 + QStringLiteral("\r\n")));
        const QByteArray before = file(kPendingFileName);
        open(TaskEditorDialog::EditPendingTask, 0);
        type("Edit5", QStringLiteral("改过的"));
        const QByteArray chosen(how);
        if (chosen == "cancel")
            click("CancelButton");
        else if (chosen == "esc")
            QTest::keyClick(edit("Edit5"), Qt::Key_Escape);
        else
            dialog->close();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(book->pending()->line(0), kDaily3);
        EXPECT_EQ(file(kPendingFileName), before);
    }
}

// Tab goes round the inputs and buttons only: each stop shows its focus, and after "关机"
// comes "取消", then the first input again.
TEST_F(Editor, EveryFocusStopShowsItsFocus)
{
    start();
    open(TaskEditorDialog::NewTask);
    // QApplication::focusWidget() gives null unless a window of the program is active, so the test
    // waits for that before it reads the focus.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    w<QCheckBox>("CheckBox1")->setFocus();
    QStringList stops;
    // A full round ends at the break below; the limit of 40 stops the loop should the Tab order
    // never lead back to the start.
    for (int i = 0; i < 40; ++i) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // The round begins on this same box, so the name alone cannot end it: on the first pass
        // `stops` is still empty and the loop goes on.
        if (focus->objectName() == QStringLiteral("CheckBox1") && !stops.isEmpty())
            break;
        stops << focus->objectName();
        // inherits() accepts subclasses too. A focus stop of another kind, such as a bare panel,
        // would be a place where the user sees no focus.
        const bool shows = focus->inherits("QAbstractButton") || focus->inherits("QLineEdit") ||
                           focus->inherits("QComboBox") || focus->inherits("QPlainTextEdit");
        EXPECT_TRUE(shows) << focus->metaObject()->className() << " " << stops.last().toStdString();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    ASSERT_GE(stops.size(), 3) << stops.join(u' ').toStdString();
    // Index 0 is "关机", where the round began, so 1 and 2 are the two stops that follow it.
    EXPECT_EQ(stops.at(1), QStringLiteral("CancelButton")) << stops.join(u' ').toStdString();
    EXPECT_EQ(stops.at(2), QStringLiteral("RadioButton1")) << stops.join(u' ').toStdString();
}

TEST_F(Editor, AMissingDetailFileShowsEmptyContent)
{
    start(gb(kWeekly5 + QStringLiteral("\r\n")));
    // Text is left in the inputs on purpose: if loading a task without a Task5.ini simply skipped
    // them, the address and text of the other task would show and could be saved with this one.
    open(TaskEditorDialog::NewTask);
    type("Edit3", QStringLiteral("left@over"));
    w<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("left over"));
    dialog->reject();
    open(TaskEditorDialog::EditPendingTask, 0);
    for (const char *name : {"Edit3", "Edit4", "Edit6"})
        EXPECT_EQ(text(name), QString()) << name;
    EXPECT_EQ(w<QPlainTextEdit>("Memo1")->toPlainText(), QString());
    // The subject comes from the list line and does not depend on the missing file.
    EXPECT_EQ(text("Edit5"), QStringLiteral("周报|第二版"));
}

TEST_F(Editor, AnyOtherModeLeavesTheInputsAndOnlyCloses)
{
    start(gb(kWeekly5 + QStringLiteral("\r\n")));
    const QByteArray settings = file(kSettingsFileName);
    open(TaskEditorDialog::NewTask);
    type("Edit5", QStringLiteral("stays"));
    dialog->reject();
    for (const char *button : {"SpeedButton3", "SpeedButton4"}) {
        // The mode 0 stands for a value that is none of the three named ones; the row is not used
        // and the key passed is 0.
        open(0);
        EXPECT_EQ(text("Edit5"), QStringLiteral("stays"));
        // A disabled button would ignore the click, so the closed dialog shows that both buttons
        // work in this mode, though neither stores anything.
        click(button);
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_EQ(book->pending()->lines(), QStringList{kWeekly5});
    // The row in the list has the number 5, so the counter started at 6. A task added by mistake
    // would raise it and leave a Task6.ini behind.
    EXPECT_EQ(book->taskCounter(), 6);
    EXPECT_EQ(file(kSettingsFileName), settings);
    EXPECT_EQ(file(kPendingFileName), gb(kWeekly5 + QStringLiteral("\r\n")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Task5.ini"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Task6.ini"))));
}

TEST_F(Editor, AReminderGreysTheMailInputsAndKeepsTheirText)
{
    start();
    open(TaskEditorDialog::NewTask);
    type("Edit3", QStringLiteral("to@x.cn"));
    // A palette can be asked for its disabled colours while the input is still enabled. The value
    // is kept to prove later that the grey is taken back, not just covered.
    const QColor normal = edit("Edit3")->palette().color(QPalette::Disabled, QPalette::Base);
    w<QRadioButton>("RadioButton2")->click();
    for (const char *name : {"Edit3", "Edit4", "Edit6"}) {
        EXPECT_FALSE(edit(name)->isEnabled()) << name;
        EXPECT_EQ(edit(name)->palette().color(QPalette::Disabled, QPalette::Base),
                  QColor(128, 128, 128))
            << name;
    }
    for (const char *name : {"SpeedButton1", "SpeedButton2", "CheckBox1"})
        EXPECT_FALSE(w<QWidget>(name)->isEnabled()) << name;
    // Subject and text belong to a reminder as well, so they stay open.
    EXPECT_TRUE(edit("Edit5")->isEnabled());
    EXPECT_TRUE(w<QWidget>("Memo1")->isEnabled());

    click("SpeedButton3");
    // The address in the disabled input is written with the reminder; what the user typed is not
    // dropped just because this kind of task does not use it.
    EXPECT_EQ(book->loadDetail(0).recipient, QStringLiteral("to@x.cn"));

    // Opening for a new task goes back to a mail, which must undo both the disabling and the grey.
    open(TaskEditorDialog::NewTask);
    for (const char *name : {"Edit3", "Edit4", "Edit6"}) {
        EXPECT_TRUE(edit(name)->isEnabled()) << name;
        EXPECT_EQ(edit(name)->palette().color(QPalette::Disabled, QPalette::Base), normal);
    }
}

TEST_F(Editor, BrowseFillsTheAttachmentAndClearEmptiesIt)
{
    start();
    open(TaskEditorDialog::NewTask);
    // The chooser below holds a reference to this variable, so the test changes what it picks
    // between clicks without setting it again.
    QString chosen = QStringLiteral("/home/me/报告 1.pdf");
    // Stands in for the system's file dialog, which a test could not operate. The result is handed
    // over through `take`; not calling it is how a cancelled choice looks to the editor.
    dialog->setFileChooser([&chosen](QWidget *, std::function<void(const QString &)> take) {
        if (!chosen.isEmpty())
            take(chosen);
    });
    click("SpeedButton1");
    // The path is shown with the separators of the platform, so the expected text is converted in
    // the same way and the test holds on each of them.
    EXPECT_EQ(text("Edit6"), QDir::toNativeSeparators(QStringLiteral("/home/me/报告 1.pdf")));
    chosen.clear(); // cancelled
    click("SpeedButton1");
    // Cancelling must leave the earlier choice in place; only the clear button empties it.
    EXPECT_EQ(text("Edit6"), QDir::toNativeSeparators(QStringLiteral("/home/me/报告 1.pdf")));
    click("SpeedButton2");
    EXPECT_EQ(text("Edit6"), QString());
}

// A file that cannot be written is shown, the dialog stays open and what was typed
// stays; what happened before the failure stays done.
TEST_F(Editor, FileErrorsAreShownAndTheDialogStaysOpen)
{
    start();
    // A folder that bears the file's name makes writing the file fail without any change of
    // permissions, which would not stop a privileged user.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("Task0.ini")));
    open(TaskEditorDialog::NewTask);
    type("Edit5", QStringLiteral("写不进去"));
    edit("Edit3")->setText(QStringLiteral("to@x.cn"));
    {
        ModalWatcher watcher;
        click("SpeedButton3");
        ASSERT_TRUE(watcher.settle());
        ASSERT_EQ(watcher.texts.size(), 1);
        EXPECT_TRUE(watcher.texts[0].contains(QStringLiteral("Task0.ini")));
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(text("Edit5"), QStringLiteral("写不进去"));
    // The content file is written before the row is added, so a failure there leaves the list and
    // the counter as they were, and the next try uses the number 0 again.
    EXPECT_EQ(book->pending()->count(), 0);
    EXPECT_EQ(book->taskCounter(), 0);

    ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("Task0.ini")));
    // Now Task0.ini can be written, and the pending list itself is what fails.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(kPendingFileName));
    {
        ModalWatcher watcher;
        click("SpeedButton3");
        ASSERT_TRUE(watcher.settle());
        ASSERT_EQ(watcher.texts.size(), 1);
        EXPECT_TRUE(watcher.texts[0].contains(kPendingFileName));
        // The second failure comes later: the row is already in the list in memory and only its
        // file is missing. The message has to say so, or the user would press the button again and
        // add the task twice.
        EXPECT_TRUE(watcher.texts[0].contains(QStringLiteral("已经加入列表")));
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(book->pending()->count(), 1);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Task0.ini"))));
}

// A task stored after the day was judged is judged for that day at once, so the scheduler
// never runs it on a day that is not one of its days, and the list views follow the row.
TEST_F(Editor, AStoredTaskIsJudgedForTheDayAtOnce)
{
    start(gb(kWeekly5 + QStringLiteral("\r\n")));
    // A weekly task for Monday is judged NotToday on this Thursday. That is the starting point
    // from which the edits below must move it.
    book->judgeDay(QDate(2010, 7, 8)); // a Thursday
    ASSERT_EQ(book->pending()->status(0), TaskStatus::NotToday);
    // The spies are set up after the book is loaded, so they count only what the editor causes.
    QSignalSpy changed(book->pending(), &TaskList::rowChanged);
    QSignalSpy inserted(book->pending(), &TaskList::rowInserted);

    open(TaskEditorDialog::EditPendingTask, 0);
    edit("Edit3")->setText(QStringLiteral("to@x.cn"));
    type("Edit_zhou", QStringLiteral("四"));
    click("SpeedButton4");
    // A replaced row must be reported exactly once, as a change of row 0.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 0);
    EXPECT_EQ(book->pending()->line(0),
              QStringLiteral("****-**-**|星期四|08:30|每周|邮件|OFF|5|周报|第二版"));
    // "四" is Thursday, the day judged above, so the task is due today at once and without another
    // call of judgeDay(). Changed back to Monday below, it is not.
    EXPECT_EQ(book->pending()->status(0), TaskStatus::Waiting);

    open(TaskEditorDialog::EditPendingTask, 0);
    edit("Edit3")->setText(QStringLiteral("to@x.cn"));
    type("Edit_zhou", QStringLiteral("一"));
    click("SpeedButton4");
    EXPECT_EQ(book->pending()->status(0), TaskStatus::NotToday);

    // A new one-time task for another day does not wait today.
    open(TaskEditorDialog::NewTask);
    // Only the day is typed over; year and month are already filled in from the clock, which makes
    // the date 2010-07-09, one day after the one judged.
    type("Edit_ri", QStringLiteral("9"));
    edit("Edit3")->setText(QStringLiteral("to@x.cn"));
    click("SpeedButton3");
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(0).toInt(), 1);
    // The task at row 0 has the number 5, so the new one gets 6 and is appended as row 1.
    EXPECT_EQ(book->pending()->entry(1)->number, 6);
    EXPECT_EQ(book->pending()->status(1), TaskStatus::NotToday);
}

// The week is stored in the one form the files use, whichever form was typed.
TEST_F(Editor, AWeekdayTypedInAnyFormIsStoredOnce)
{
    // A bare character, either prefix, or a digit lead to the same stored text: 5 is Friday, just
    // like "五" and "周五".
    const struct
    {
        const char *typed;
        const char *stored;
    } cases[] = {
        {"五", "星期五"}, {"星期五", "星期五"}, {"周五", "星期五"},
        {"5", "星期五"},  {"日", "星期日"},
    };
    start();
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        open(TaskEditorDialog::NewTask);
        chooseFrequency(QStringLiteral("每周"));
        type("Edit_zhou", QString::fromUtf8(c.typed));
        type("Edit_shi", QStringLiteral("8"));
        type("Edit_fen", QStringLiteral("30"));
        edit("Edit3")->setText(QStringLiteral("to@x.cn"));
        click("SpeedButton3");
        EXPECT_FALSE(dialog->isVisible());
        ASSERT_EQ(book->pending()->count(), number + 1);
        EXPECT_EQ(book->pending()->line(number),
                  QStringLiteral("****-**-**|%1|08:30|每周|邮件|ON|%2|")
                      .arg(QString::fromUtf8(c.stored))
                      .arg(number));
        // Opened again, the week shows without the prefix.
        open(TaskEditorDialog::EditPendingTask, number);
        // mid(2) cuts the two characters of "星期" off, so "星期五" must show as "五".
        EXPECT_EQ(text("Edit_zhou"), QString::fromUtf8(c.stored).mid(2));
        dialog->reject();
        ++number;
    }
}

} // namespace

// The cases below name only what they change; the rest keeps its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// A mail task that passes every check, typed into a freshly opened editor; each case of
// the tests below changes what it is about.
struct Typed
{
    // The date lies one day after the fixture's clock, so a case that leaves it alone never meets
    // the question about a time in the past. Designated initializers have to name the fields in
    // the order they are declared here.
    const char *frequency = "一次";
    const char *year = "2010";
    const char *month = "7";
    const char *day = "9";
    // Empty because "一次" takes no weekday; a weekly case has to set it.
    const char *week = "";
    const char *hour = "10";
    const char *minute = "30";
    QString recipient = QStringLiteral("boss@example.cn");
    QString cc;
};

} // namespace

class EditorChecks : public Editor
{
protected:
    // The frequency goes first, since it decides which inputs are enabled and empties the rest.
    // The kind of task is not touched, so a test that wants a reminder chooses it before calling
    // this.
    void typeTask(const Typed &t) const
    {
        chooseFrequency(QString::fromUtf8(t.frequency));
        const std::pair<const char *, const char *> inputs[] = {
            {"Edit_nian", t.year}, {"Edit_yue", t.month}, {"Edit_ri", t.day},
            {"Edit_zhou", t.week}, {"Edit_shi", t.hour},  {"Edit_fen", t.minute}};
        for (const auto &[name, value] : inputs) {
            // Disabled inputs are passed over, so defaults such as the year 2010 do no harm in a
            // weekly case.
            if (edit(name)->isEnabled())
                type(name, QString::fromUtf8(value));
        }
        // setText() works on disabled inputs too. The reminder case relies on this to put
        // addresses where a user could not type them.
        edit("Edit3")->setText(t.recipient);
        edit("Edit4")->setText(t.cc);
        type("Edit5", QStringLiteral("主题"));
    }
    QString problem() const { return w<QLabel>("InputProblem")->text(); }
};

// Whatever could never run, or could never be sent, stays in the editor with the reason
// under the inputs and the cursor in the input at fault; nothing is stored.
TEST_F(EditorChecks, ATaskThatCouldNeverRunIsRefusedAtTheInputAtFault)
{
    // The limits move with the rest of the date: day 31 is refused for June with 30 in the
    // message, and day 29 for February 2011 with 28. In the last case 60 recipients and 41 copies
    // make 101 addresses; neither field exceeds a hundred alone, so they are counted together and
    // the cursor goes to the copies.
    const struct
    {
        const char *what;
        Typed typed;
        const char *input; // where the cursor goes
        const char *says;  // part of the message
    } cases[] = {
        {"hand-typed frequency", {.frequency = "hourly"}, "ComboBox1", "循环"},
        {"month 13", {.month = "13"}, "Edit_yue", "1～12"},
        {"month 0", {.month = "0"}, "Edit_yue", "1～12"},
        {"31 June", {.month = "6", .day = "31"}, "Edit_ri", "30"},
        {"29 February of a common year",
         {.year = "2011", .month = "2", .day = "29"},
         "Edit_ri",
         "28"},
        {"no day in a one-time task", {.day = ""}, "Edit_ri", "日"},
        {"two-digit year", {.year = "10"}, "Edit_nian", "四位"},
        {"letters for an hour", {.hour = "ab"}, "Edit_shi", "0～23"},
        {"hour 24", {.hour = "24"}, "Edit_shi", "0～23"},
        {"minute 99", {.minute = "99"}, "Edit_fen", "0～59"},
        {"no minute", {.minute = ""}, "Edit_fen", "0～59"},
        {"a Chinese hour", {.hour = "九"}, "Edit_shi", "0～23"},
        {"weekday that is none", {.frequency = "每周", .week = "八"}, "Edit_zhou", "一、二"},
        {"weekday left empty", {.frequency = "每周", .week = ""}, "Edit_zhou", "一、二"},
        {"day 32 of every month", {.frequency = "每月", .day = "32"}, "Edit_ri", "1～31"},
        {"a mail without recipient", {.recipient = QString()}, "Edit3", "收件人"},
        {"recipient that is no address",
         {.recipient = QStringLiteral("not-an-address")},
         "Edit3",
         "收件人地址无效"},
        {"a bad recipient in a list",
         {.recipient = QStringLiteral("a@b.cn, c.d.cn; e@f.cn")},
         "Edit3",
         "收件人地址无效：地址中缺少“@”。（c.d.cn）"},
        {"bad cc", {.cc = QStringLiteral("x@y.cn;z@y cn")}, "Edit4", "抄送地址无效"},
        {"a recipient list of only separators",
         {.recipient = QStringLiteral(" ;, ")},
         "Edit3",
         "需要收件人"},
        {"more than a hundred addresses together",
         {.recipient = QStringLiteral("u@x.cn;").repeated(60),
          .cc = QStringLiteral("v@x.cn,").repeated(41)},
         "Edit4",
         "共有 101 个地址"},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(TaskEditorDialog::NewTask);
        typeTask(c.typed);
        click("SpeedButton3");
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(problem().contains(QString::fromUtf8(c.says))) << problem().toStdString();
        QWidget *input = w<QWidget>(c.input);
        // Asks the dialog for its own focus widget, which is known even when the window is not the
        // active one.
        QWidget *focus = dialog->focusWidget();
        // The frequency box is editable, so the cursor may sit in the line edit inside it; a child
        // of the expected input counts as well.
        EXPECT_TRUE(focus == input || input->isAncestorOf(focus));
        dialog->reject();
    }
    // Checked once after the loop: the cases share one book, so a single task stored by mistake
    // would show here.
    EXPECT_EQ(book->pending()->count(), 0);
    EXPECT_EQ(book->taskCounter(), 0);
    EXPECT_FALSE(QFile::exists(path(kPendingFileName)));
}

// The reason in red speaks of the inputs as they were refused: it goes as soon as the user
// changes them (the frequency, any field, the kind of task), and a new check says anew.
TEST_F(EditorChecks, TheReasonGoesOnceTheInputsChange)
{
    enum class Change { Frequency, Weekday, Reminder };
    const struct
    {
        const char *what;
        Change change;
    } changes[] = {
        {"a frequency without a weekday", Change::Frequency},
        {"the weekday typed again", Change::Weekday},
        {"a reminder instead", Change::Reminder},
    };
    start();
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        open(TaskEditorDialog::NewTask);
        // "八" is no weekday, so saving fails and leaves a reason to clear.
        typeTask({.frequency = "每周", .week = "八"});
        click("SpeedButton3");
        ASSERT_FALSE(problem().isEmpty());
        switch (c.change) {
        case Change::Frequency:
            // The new frequency needs no weekday at all, so the reason no longer applies.
            chooseFrequency(QStringLiteral("每天"));
            break;
        case Change::Weekday:
            type("Edit_zhou", QStringLiteral("一"));
            break;
        case Change::Reminder:
            click("RadioButton2");
            break;
        }
        // No button has been pressed since the change, so the text must go through the change
        // alone and not through a new check.
        EXPECT_EQ(problem(), QString());
        dialog->reject();
    }
}

// What the checks let through: the forms a frequency allows, wildcards in the inputs it
// does not use, 29 February every year, a weekday typed as a digit or with its prefix,
// and a reminder with nothing in its disabled address inputs.
TEST_F(EditorChecks, WhatCanRunIsStoredAsBefore)
{
    // The current minute, 09:05, equals the clock and passes without a question; one minute
    // earlier would ask. 29 February is accepted for "每年", where no year is given, though it is
    // refused for 2011. The reminder's "x;y" would be a bad copy address in a mail, but a
    // reminder's addresses are not checked.
    const struct
    {
        const char *what;
        Typed typed;
        bool reminder;
        const char *stored; // date|weekday|time|frequency
    } cases[] = {
        {"one-time", {}, false, "2010-07-09|星期**|10:30|一次"},
        {"the current minute",
         {.day = "8", .hour = "9", .minute = "5"},
         false,
         "2010-07-08|星期**|09:05|一次"},
        {"29 February every year",
         {.frequency = "每年", .month = "2", .day = "29"},
         false,
         "****-02-29|星期**|10:30|每年"},
        {"weekday as a digit",
         {.frequency = "每周", .week = "3"},
         false,
         "****-**-**|星期三|10:30|每周"},
        {"weekday with its prefix",
         {.frequency = "每周", .week = "星期五"},
         false,
         "****-**-**|星期五|10:30|每周"},
        {"daily", {.frequency = "每天"}, false, "****-**-**|星期**|10:30|每天"},
        {"reminder without recipient",
         {.recipient = QString(), .cc = QStringLiteral("x;y")},
         true,
         "2010-07-09|星期**|10:30|一次"},
    };
    start();
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(TaskEditorDialog::NewTask);
        // Each opening goes back to a mail, so the kind is chosen anew for the case that needs a
        // reminder.
        if (c.reminder)
            w<QRadioButton>("RadioButton2")->click();
        typeTask(c.typed);
        click("SpeedButton3");
        // Fatal on purpose: without a stored task there is no row `number` to read in the next
        // check.
        ASSERT_FALSE(dialog->isVisible()) << problem().toStdString();
        // Only the beginning is compared, because kind, power flag, number and subject follow and
        // are not the matter here.
        EXPECT_TRUE(book->pending()->line(number).startsWith(QString::fromUtf8(c.stored)))
            << book->pending()->line(number).toStdString();
        ++number;
    }
}

// Recipients and copies typed with any separator a user types are stored as one line each,
// joined by "; "; a field of one address is stored exactly as typed, as it always was, and
// shows again as stored.
TEST_F(EditorChecks, AddressListsAreStoredOnTheirLine)
{
    // The lone address keeps even the blanks around it. The list in the last case mixes full-width
    // and plain separators and ends in one; it comes out as addresses joined by "; " with nothing
    // after the last.
    const struct
    {
        QString recipient;
        QString cc;
        QByteArray stored; // the first two lines of the task file
    } cases[] = {
        {QStringLiteral("boss@example.cn"), QString(), "boss@example.cn\r\n\r\n"},
        {QStringLiteral(" boss@example.cn "), QStringLiteral("me@example.cn"),
         " boss@example.cn \r\nme@example.cn\r\n"},
        {QString::fromUtf8("a@example.cn，b@example.cn ； c@example.cn"),
         QStringLiteral("d@example.cn,e@example.cn;"),
         "a@example.cn; b@example.cn; c@example.cn\r\nd@example.cn; e@example.cn\r\n"},
    };
    start();
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        open(TaskEditorDialog::NewTask);
        typeTask({.recipient = c.recipient, .cc = c.cc});
        click("SpeedButton3");
        ASSERT_FALSE(dialog->isVisible()) << problem().toStdString();
        EXPECT_TRUE(file(QStringLiteral("Task%1.ini").arg(number)).startsWith(c.stored));
        // Row and task number are the same here, since the book started empty and each case adds
        // one task.
        open(TaskEditorDialog::EditPendingTask, number);
        // The two inputs, put back together with their line ends, must give the very bytes of the
        // file, so opening and saving again would not change the addresses.
        EXPECT_EQ(
            gb(text("Edit3") + QStringLiteral("\r\n") + text("Edit4") + QStringLiteral("\r\n")),
            c.stored);
        dialog->reject();
        ++number;
    }
}

// The clock stands at 2010-07-08 09:05: an earlier minute asks first, and "No" (the
// default) keeps the editor open with nothing stored.
TEST_F(EditorChecks, AOneTimeTaskInThePastAsksFirst)
{
    start();
    open(TaskEditorDialog::NewTask);
    // 09:04 is one minute before the clock, the nearest time that counts as past.
    typeTask({.day = "8", .hour = "9", .minute = "4"});
    {
        // The argument is the answer the watcher gives to the question.
        ModalWatcher watcher(QMessageBox::No);
        click("SpeedButton3");
        ASSERT_TRUE(watcher.settle());
        ASSERT_EQ(watcher.texts.size(), 1);
        EXPECT_TRUE(watcher.texts[0].contains(QStringLiteral("2010-07-08 09:04")));
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(book->pending()->count(), 0);
    {
        ModalWatcher watcher(QMessageBox::Yes);
        // The same inputs are saved again with nothing retyped. The question must come up once
        // more, since the earlier "No" decided nothing for later.
        click("SpeedButton3");
        ASSERT_TRUE(watcher.settle());
        EXPECT_EQ(watcher.texts.size(), 1);
    }
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(book->pending()->count(), 1);
}

// The same list of hostile addresses that the mail library refuses, typed as recipient
// and as copy address, alone or in a list: each is refused by field and named before
// anything is stored.
TEST_F(EditorChecks, HostileAddressesAreRefusedByField)
{
    start();
    for (const char *field : {"Edit3", "Edit4"}) {
        // Both lists are run through either field: addresses that are bad by themselves, and ones
        // placed among others.
        for (const QString &bad : hostileAddresses() + hostileAddressesInLists()) {
            SCOPED_TRACE(std::string(field) + " " + bad.toStdString());
            open(TaskEditorDialog::NewTask);
            // The defaults fill in the rest, with a valid recipient and no copies, so the bad
            // address is the only thing that can be refused.
            Typed typed;
            (QByteArray(field) == "Edit3" ? typed.recipient : typed.cc) = bad;
            typeTask(typed);
            click("SpeedButton3");
            EXPECT_TRUE(dialog->isVisible());
            // The beginning of the message names the field, so a bad copy address reported as a
            // bad recipient would fail here.
            EXPECT_TRUE(problem().startsWith(QByteArray(field) == "Edit3"
                                                 ? QStringLiteral("收件人地址无效")
                                                 : QStringLiteral("抄送地址无效")))
                << problem().toStdString();
            dialog->reject();
        }
    }
    EXPECT_EQ(book->pending()->count(), 0);
}

// Enter adds a new task and saves a changed one; the button of the other mode cannot be
// pressed, and the title says which it is.
TEST_F(EditorChecks, EnterAddsOrSavesAndOnlyTheModesButtonIsEnabled)
{
    start(gb(kDaily3 + QStringLiteral("\r\n")));
    open(TaskEditorDialog::NewTask);
    EXPECT_TRUE(w<QToolButton>("SpeedButton3")->isEnabled());
    EXPECT_FALSE(w<QToolButton>("SpeedButton4")->isEnabled());
    typeTask({});
    // The key is sent to an input, not to a button: Enter must work from wherever the user is
    // typing. Further down the keypad's Enter is tried from another input.
    QTest::keyClick(edit("Edit5"), Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(book->pending()->count(), 2);

    open(TaskEditorDialog::EditPendingTask, 0);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("修改定时任务"));
    EXPECT_FALSE(w<QToolButton>("SpeedButton3")->isEnabled());
    EXPECT_TRUE(w<QToolButton>("SpeedButton4")->isEnabled());
    // The stored task has no Task3.ini, so its recipient is empty and saving it as a mail would be
    // refused.
    edit("Edit3")->setText(QStringLiteral("boss@example.cn"));
    type("Edit5", QStringLiteral("新日报"));
    QTest::keyClick(edit("Edit_shi"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(book->pending()->entry(0)->subject, QStringLiteral("新日报"));
    // Still two tasks: Enter in this mode replaced the row and did not add one.
    EXPECT_EQ(book->pending()->count(), 2);
}
