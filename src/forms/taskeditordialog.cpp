#include "taskeditordialog.h"

#include "formparts.h"
#include "plaintext.h"
#include "taskinputcheck.h"
#include "textlines.h"

#include "mail/mailaddress.h"

#include "tasks/clock.h"
#include "tasks/schedule.h"
#include "tasks/tasklist.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using tasks::TaskBook;
using tasks::TaskDetail;
using tasks::TaskEntry;
using tasks::TaskList;
using tasks::TaskTimeInputs;

namespace forms {

namespace {

// Which of year, month, day and week a frequency uses. The inputs it does not use are
// emptied and disabled, the ones it uses enabled with their text kept; hour and minute
// are always in use. A frequency not in the table changes nothing.
struct FrequencyRule
{
    tasks::Frequency frequency;
    bool year;
    bool month;
    bool day;
    bool week;
};
constexpr FrequencyRule kFrequencyRules[] = {
    {tasks::Frequency::Once, true, true, true, false},
    {tasks::Frequency::Daily, false, false, false, false},
    {tasks::Frequency::Workdays, false, false, false, false},
    {tasks::Frequency::Weekly, false, false, false, true},
    {tasks::Frequency::Monthly, false, false, true, false},
    {tasks::Frequency::Yearly, false, true, true, false},
};

QLineEdit *makeEdit(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

QLineEdit *makeSmallEdit(QWidget *parent, const char *name)
{
    QLineEdit *edit = makeEdit(parent, name);
    edit->setFixedSize(48, 20);
    return edit;
}

QToolButton *makeButton(QWidget *parent, const char *name, const QString &caption, QSize size)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(caption);
    button->setFixedSize(size);
    return button;
}

} // namespace

TaskEditorDialog::TaskEditorDialog(TaskBook *book, const tasks::Clock *clock, QWidget *parent)
    : QDialog(parent, kDialogFlags)
    , m_book(book)
    , m_clock(clock)
    , m_chooseFile([this](QWidget *owner, std::function<void(const QString &)> chosen) {
        // Start where the user keeps files, or beside the attachment already chosen;
        // the program's working folder holds only its own files.
        QString folder = QFileInfo(m_attachment->text().trimmed()).absolutePath();
        if (m_attachment->text().trimmed().isEmpty() || !QFileInfo(folder).isDir())
            folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!QFileInfo(folder).isDir())
            folder = QDir::homePath();
        auto *dialog = new QFileDialog(owner, QString(), folder, attachmentFilter());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setOption(QFileDialog::HideNameFilterDetails);
        connect(dialog, &QFileDialog::fileSelected, owner, std::move(chosen));
        dialog->open();
    })
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("新增定时任务"));
    setModal(true);

    // The panels scroll where the screen is smaller than the dialog (a large scale factor),
    // so that every input and the buttons stay within reach and the title bar on the screen.
    auto *scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("EditorScrollArea"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    // Tab goes to the inputs it holds; a stop of its own would show no focus anywhere.
    scroller->setFocusPolicy(Qt::NoFocus);
    // Its inputs have always been squeezed a few pixels below their widest; only the
    // height is short at a large scale.
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    QFrame *top = makePanel(content, "Panel1");
    top->setFixedHeight(89);
    buildTopPanel(top);
    QFrame *middle = makePanel(content, "Panel2");
    middle->setFixedHeight(272);
    buildMiddlePanel(middle);
    QFrame *bottom = makePanel(content, "Panel3");
    buildBottomPanel(bottom);

    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(middle);
    layout->addWidget(bottom, 1);
    scroller->setWidget(content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroller);
    setOuterSize(this, QSize(551, 447), true, true);

    m_normalInputPalette = m_recipient->palette();
    connect(m_mailChoice, &QRadioButton::toggled, this, &TaskEditorDialog::applyActionChoice);
    connect(m_frequency, &QComboBox::editTextChanged, this, &TaskEditorDialog::applyFrequencyRule);
    // A reason in red speaks of the inputs as they were: once the user changes any of them
    // it may no longer hold (a weekday that no frequency asks for any more, say).
    for (QLineEdit *edit : content->findChildren<QLineEdit *>())
        connect(edit, &QLineEdit::textEdited, m_problem, &QLabel::clear);
    connect(m_frequency, &QComboBox::editTextChanged, m_problem, &QLabel::clear);
    connect(m_mailChoice, &QRadioButton::toggled, m_problem, &QLabel::clear);
}

TaskEditorDialog::~TaskEditorDialog() = default;

void TaskEditorDialog::buildTopPanel(QWidget *panel)
{
    m_mailChoice = new QRadioButton(QStringLiteral("定时邮件"), panel);
    m_mailChoice->setObjectName(QStringLiteral("RadioButton1"));
    m_mailChoice->setChecked(true);
    m_reminderChoice = new QRadioButton(QStringLiteral("定时提醒"), panel);
    m_reminderChoice->setObjectName(QStringLiteral("RadioButton2"));
    auto *choices = new QVBoxLayout;
    choices->setSpacing(12);
    choices->addWidget(m_mailChoice);
    choices->addWidget(m_reminderChoice);

    m_year = makeSmallEdit(panel, "Edit_nian");
    m_month = makeSmallEdit(panel, "Edit_yue");
    m_day = makeSmallEdit(panel, "Edit_ri");
    m_week = makeSmallEdit(panel, "Edit_zhou");
    m_hour = makeSmallEdit(panel, "Edit_shi");
    m_minute = makeSmallEdit(panel, "Edit_fen");
    m_week->setPlaceholderText(QStringLiteral("一～日"));
    m_week->setToolTip(QStringLiteral("每周的哪一天：一、二、三、四、五、六 或 日"));
    const struct
    {
        const char16_t *label;
        QLineEdit *edit;
    } cells[2][3] = {
        {{u"年：", m_year}, {u"月：", m_month}, {u"日：", m_day}},
        {{u"周：", m_week}, {u"时：", m_hour}, {u"分：", m_minute}},
    };
    auto *dates = new QGridLayout;
    dates->setHorizontalSpacing(4);
    dates->setVerticalSpacing(12);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            const auto &cell = cells[row][column];
            auto *label = new QLabel(QString::fromUtf16(cell.label), panel);
            label->setBuddy(cell.edit);
            dates->addWidget(label, row, column * 2, Qt::AlignRight);
            dates->addWidget(cell.edit, row, column * 2 + 1);
            if (column < 2)
                dates->setColumnMinimumWidth(column * 2 + 1, 48 + 12);
        }
    }

    m_frequency = new QComboBox(panel);
    m_frequency->setObjectName(QStringLiteral("ComboBox1"));
    m_frequency->setEditable(true);
    m_frequency->setInsertPolicy(QComboBox::NoInsert);
    // Completing "每" to "每天" while the user types "每年" would apply the daily rule on
    // the way and empty the month and day.
    m_frequency->setCompleter(nullptr);
    m_frequency->addItems({tasks::kFrequencyOnce, tasks::kFrequencyDaily, tasks::kFrequencyWorkdays,
                           tasks::kFrequencyWeekly, tasks::kFrequencyMonthly,
                           tasks::kFrequencyYearly});
    m_frequency->setFixedWidth(81);
    auto *frequencyLabel = new QLabel(QStringLiteral("循环："), panel);
    frequencyLabel->setBuddy(m_frequency);

    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->addLayout(choices);
    layout->addSpacing(32);
    layout->addLayout(dates);
    layout->addStretch(1);
    layout->addWidget(frequencyLabel);
    layout->addWidget(m_frequency);
}

void TaskEditorDialog::buildMiddlePanel(QWidget *panel)
{
    auto *group = new QGroupBox(panel);
    group->setObjectName(QStringLiteral("GroupBox1"));

    m_recipient = makeEdit(group, "Edit3");
    m_cc = makeEdit(group, "Edit4");
    m_subject = makeEdit(group, "Edit5");
    for (QLineEdit *edit : {m_recipient, m_cc, m_subject}) {
        edit->setMinimumWidth(400);
        edit->setFixedHeight(20);
    }
    for (QLineEdit *edit : {m_recipient, m_cc})
        edit->setPlaceholderText(QStringLiteral("多个地址用“;”或“,”分隔"));
    m_subject->setPlaceholderText(QStringLiteral("可用 {日期} {时间} {星期}，执行时换成当次的值"));
    m_subject->setToolTip(QStringLiteral(
        "标题和消息中的 {日期}、{时间}、{星期} 在执行时换成这次执行原定的日期（如 "
        "2026-12-18）、时间（如 08:30）和星期（如 星期五），补做错过的任务时也是原定的那一天。"
        "花括号中的其他文字保持原样。"));
    m_message = new QPlainTextEdit(group);
    m_message->setObjectName(QStringLiteral("Memo1"));
    m_message->setFixedSize(474, 89);
    m_message->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_message->setTabChangesFocus(true);
    m_attachment = makeEdit(group, "Edit6");
    m_attachment->setFixedSize(166, 20);
    m_browseButton = makeButton(group, "SpeedButton1", QStringLiteral("浏览..."), QSize(65, 22));
    m_clearButton = makeButton(group, "SpeedButton2", QStringLiteral("清除"), QSize(65, 22));
    connect(m_browseButton, &QToolButton::clicked, this, &TaskEditorDialog::chooseAttachment);
    connect(m_clearButton, &QToolButton::clicked, this, &TaskEditorDialog::clearAttachment);

    auto *attachmentRow = new QHBoxLayout;
    attachmentRow->setSpacing(6);
    attachmentRow->addWidget(m_attachment);
    attachmentRow->addWidget(m_browseButton);
    attachmentRow->addWidget(m_clearButton);
    attachmentRow->addStretch(1);

    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(6, 10, 6, 10);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(14);
    const auto addLabel = [group, grid](int row, const QString &caption, QWidget *buddy) {
        auto *label = new QLabel(caption, group);
        label->setBuddy(buddy);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignTop);
    };
    // The address and subject inputs stretch to the group's right edge.
    const std::pair<const char16_t *, QLineEdit *> stretching[] = {
        {u"收件人：", m_recipient}, {u"抄送：", m_cc}, {u"标题：", m_subject}};
    int row = 0;
    for (const auto &[caption, edit] : stretching) {
        addLabel(row, QString::fromUtf16(caption), edit);
        grid->addWidget(edit, row++, 1);
    }
    addLabel(row, QStringLiteral("消息："), m_message);
    grid->addWidget(m_message, row++, 1, Qt::AlignLeft);
    addLabel(row, QStringLiteral("附件："), m_attachment);
    grid->addLayout(attachmentRow, row++, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->addWidget(group);
}

void TaskEditorDialog::buildBottomPanel(QWidget *panel)
{
    const QSize size(73, 30);
    m_addButton = makeButton(panel, "SpeedButton3", QStringLiteral("新增"), size);
    m_addButton->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    m_addButton->setToolTip(QStringLiteral("加入定时任务列表（Enter）"));
    m_editButton = makeButton(panel, "SpeedButton4", QStringLiteral("编辑"), size);
    m_editButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_editButton->setToolTip(QStringLiteral("保存对这个任务的修改（Enter）"));
    // Escape and the close box do the same; the button lets a user see that leaving
    // without saving is possible.
    m_cancelButton = makeButton(panel, "CancelButton", QStringLiteral("取消"), size);
    m_cancelButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    m_cancelButton->setToolTip(QStringLiteral("关闭，不保存（Esc）"));
    for (QToolButton *button : {m_addButton, m_editButton, m_cancelButton})
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_addButton, &QToolButton::clicked, this, &TaskEditorDialog::addTask);
    connect(m_editButton, &QToolButton::clicked, this, &TaskEditorDialog::saveEditedTask);
    connect(m_cancelButton, &QToolButton::clicked, this, &QDialog::reject);

    auto *after = new QLabel(QStringLiteral("发送后执行"), panel);
    m_powerOff = new QCheckBox(QStringLiteral("关机"), panel);
    m_powerOff->setObjectName(QStringLiteral("CheckBox1"));

    // Why the inputs cannot be stored yet, in red beside the buttons.
    m_problem = new QLabel(panel);
    m_problem->setObjectName(QStringLiteral("InputProblem"));
    m_problem->setWordWrap(true);
    makePlainText(m_problem);
    m_problem->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_problem->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette red = m_problem->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_problem->setPalette(red);

    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(16, 2, 8, 2);
    layout->setSpacing(12);
    layout->addWidget(m_addButton);
    layout->addWidget(m_editButton);
    layout->addSpacing(12);
    layout->addWidget(after);
    layout->addWidget(m_powerOff);
    layout->addWidget(m_problem, 1);
    layout->addWidget(m_cancelButton);
    // Tab follows the row as it reads: "取消" stands last.
    setTabOrder(m_powerOff, m_cancelButton);
}

QString TaskEditorDialog::attachmentFilter()
{
    // Shown as "All files(*.*)"; the pattern itself is "*", because "*.*" would hide
    // files without an extension where the name need not have one.
    return QStringLiteral("All files(*.*) (*)");
}

void TaskEditorDialog::setMode(int mode, quint64 rowKey)
{
    m_mode = mode;
    m_rowKey = rowKey;
}

void TaskEditorDialog::showEvent(QShowEvent *event)
{
    // A window manager showing the dialog again (after a minimise, say) is no new use.
    if (!event->spontaneous()) {
        m_problem->clear();
        // Only the button that does something in this mode can be pressed.
        m_addButton->setEnabled(m_mode != EditPendingTask);
        m_editButton->setEnabled(m_mode != NewTask && m_mode != ReAddCompletedTask);
        setWindowTitle(m_mode == EditPendingTask ? QStringLiteral("修改定时任务")
                                                 : QStringLiteral("新增定时任务"));
        switch (m_mode) {
        case NewTask:
            showNewTask();
            break;
        case EditPendingTask:
            showStoredTask(*m_book->pending());
            break;
        case ReAddCompletedTask:
            showStoredTask(*m_book->completed());
            break;
        default:
            break;
        }
    }
    QDialog::showEvent(event);
    if (parentWidget() && !event->spontaneous()) {
        QPoint at = parentWidget()->frameGeometry().center() - frameGeometry().center() +
                    frameGeometry().topLeft();
        // Over the main window, but never with its title bar or buttons off the screen.
        if (const QScreen *screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            const QSize outer = frameGeometry().size();
            at.setX(std::clamp(at.x(), area.left(),
                               std::max(area.left(), area.right() + 1 - outer.width())));
            at.setY(std::clamp(at.y(), area.top(),
                               std::max(area.top(), area.bottom() + 1 - outer.height())));
        }
        move(at + pos() - frameGeometry().topLeft());
    }
    if (!event->spontaneous())
        raiseWhenShown(this);
}

void TaskEditorDialog::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (m_addButton->isEnabled() && m_mode != EditPendingTask)
            m_addButton->click();
        else if (m_editButton->isEnabled())
            m_editButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TaskEditorDialog::showNewTask()
{
    const QDateTime now = m_clock->now();
    m_year->setText(now.toString(QStringLiteral("yyyy")));
    m_month->setText(now.toString(QStringLiteral("MM")));
    m_day->setText(now.toString(QStringLiteral("dd")));
    m_hour->setText(now.toString(QStringLiteral("HH")));
    m_minute->setText(now.toString(QStringLiteral("mm")));
    m_week->clear();
    m_week->setEnabled(false);

    m_mailChoice->setChecked(true);
    applyActionChoice();

    for (QLineEdit *edit : {m_recipient, m_cc, m_subject, m_attachment})
        edit->clear();
    m_message->clear();
    {
        const QSignalBlocker quiet(m_frequency);
        m_frequency->setCurrentText(tasks::kFrequencyOnce);
    }
    applyFrequencyRule(tasks::kFrequencyOnce);
    // The "关机" box keeps what it had at the last use.
    m_taskNumber = -1;
}

void TaskEditorDialog::showStoredTask(const TaskList &list)
{
    m_taskNumber = -1;
    const int row = list.rowOfKey(m_rowKey);
    if (row < 0 || !list.entry(row))
        return;
    const TaskEntry entry = *list.entry(row);
    QString error;
    const TaskDetail detail = m_book->loadDetail(entry.number, &error);
    if (!error.isEmpty())
        plainWarning(this, windowTitle(), error);

    if (entry.action == tasks::kActionMail)
        m_mailChoice->setChecked(true);
    else
        m_reminderChoice->setChecked(true);

    const TaskTimeInputs inputs = tasks::timeInputsOf(entry);
    m_year->setText(inputs.year);
    m_month->setText(inputs.month);
    m_day->setText(inputs.day);
    m_week->setText(inputs.week);
    m_hour->setText(inputs.hour);
    m_minute->setText(inputs.minute);
    {
        const QSignalBlocker quiet(m_frequency);
        m_frequency->setCurrentText(entry.frequency);
    }
    m_recipient->setText(detail.recipient);
    m_cc->setText(detail.cc);
    m_subject->setText(entry.subject);
    m_attachment->setText(detail.attachment);
    m_message->setPlainText(detail.body.join(u'\n'));
    m_powerOff->setChecked(entry.power == tasks::kPowerOff);
    applyFrequencyRule(entry.frequency);
    m_taskNumber = entry.number;
}

// ComboBox1's change, and the last step of showing a stored task.
void TaskEditorDialog::applyFrequencyRule(const QString &frequency)
{
    const tasks::Frequency chosen = tasks::frequencyOf(frequency);
    for (const FrequencyRule &rule : kFrequencyRules) {
        if (chosen != rule.frequency)
            continue;
        const std::pair<QLineEdit *, bool> inputs[] = {
            {m_year, rule.year}, {m_month, rule.month}, {m_day, rule.day}, {m_week, rule.week}};
        for (const auto &[edit, used] : inputs) {
            if (!used)
                edit->clear();
            edit->setEnabled(used);
        }
        return;
    }
}

// The action choice: a reminder has no recipient, cc or attachment, and its inputs are
// greyed; their text stays and is stored with the task.
void TaskEditorDialog::applyActionChoice()
{
    const bool mail = m_mailChoice->isChecked();
    QPalette palette = m_normalInputPalette;
    if (!mail) {
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Base, QColor(128, 128, 128));
    }
    for (QLineEdit *edit : {m_recipient, m_cc, m_attachment}) {
        edit->setEnabled(mail);
        edit->setPalette(palette);
    }
    for (QWidget *control :
         {static_cast<QWidget *>(m_browseButton), static_cast<QWidget *>(m_clearButton),
          static_cast<QWidget *>(m_powerOff)})
        control->setEnabled(mail);
}

// A "|" in any field but the subject would shift the fields of the stored line, and a
// line break would cut the line in two: both are refused before anything is changed.
bool TaskEditorDialog::refuseBadSeparators()
{
    const std::pair<QWidget *, const char16_t *> inputs[] = {
        {m_year, u"年"}, {m_month, u"月"},  {m_day, u"日"},         {m_week, u"周"},
        {m_hour, u"时"}, {m_minute, u"分"}, {m_frequency, u"循环"},
    };
    for (const auto &[input, name] : inputs) {
        const auto *edit = qobject_cast<QLineEdit *>(input);
        const QString text = tasks::trimmedInput(edit ? edit->text() : m_frequency->currentText());
        QString problem;
        if (text.contains(u'|'))
            problem = QStringLiteral("“%1”中不能含有“|”。");
        else if (text.contains(u'\r') || text.contains(u'\n'))
            problem = QStringLiteral("“%1”中不能含有换行。");
        else
            continue;
        plainWarning(this, windowTitle(), problem.arg(QString::fromUtf16(name)));
        input->setFocus();
        return true;
    }
    return false;
}

QWidget *TaskEditorDialog::inputOf(int field) const
{
    switch (TaskField(field)) {
    case TaskField::Frequency:
        return m_frequency;
    case TaskField::Year:
        return m_year;
    case TaskField::Month:
        return m_month;
    case TaskField::Day:
        return m_day;
    case TaskField::Week:
        return m_week;
    case TaskField::Hour:
        return m_hour;
    case TaskField::Minute:
        return m_minute;
    case TaskField::Recipient:
        return m_recipient;
    case TaskField::Cc:
        return m_cc;
    }
    return nullptr;
}

void TaskEditorDialog::showProblem(QWidget *input, const QString &text)
{
    m_problem->setText(text);
    if (input) {
        input->setFocus();
        if (auto *edit = qobject_cast<QLineEdit *>(input))
            edit->selectAll();
    }
}

// A task that can never run is refused before anything is stored, with the reason under
// the inputs; a once-only time that has already passed is the user's call. `store` runs
// when the inputs may be stored: at once, or after the user said yes, if the dialog still
// shows the same task then.
void TaskEditorDialog::checkInputsThen(std::function<void()> store)
{
    m_problem->clear();
    const TaskTimeInputs stored =
        tasks::normalisedTimeInputs({m_year->text(), m_month->text(), m_day->text(), m_week->text(),
                                     m_hour->text(), m_minute->text()});
    std::optional<InputProblem> problem = checkTimeInputs(stored, m_frequency->currentText());
    if (!problem && m_mailChoice->isChecked())
        problem = checkMailAddresses(m_recipient->text(), m_cc->text());
    if (problem) {
        showProblem(inputOf(int(problem->field)), problem->text);
        return;
    }
    if (tasks::frequencyOf(tasks::trimmedInput(m_frequency->currentText())) !=
            tasks::Frequency::Once ||
        !isInThePast(stored, m_clock->now())) {
        store();
        return;
    }
    const QString when = stored.year + u'-' + stored.month + u'-' + stored.day + u' ' +
                         stored.hour + u':' + stored.minute;
    askPlainQuestion(
        this, windowTitle(),
        QStringLiteral("时间 %1 已经过去，这个一次性任务将不会执行。仍然保存吗?").arg(when),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No, this,
        [this, store = std::move(store), mode = m_mode,
         key = m_rowKey](QMessageBox::StandardButton answer) {
            if (!isVisible() || m_mode != mode || m_rowKey != key)
                return;
            if (answer != QMessageBox::Yes) {
                showProblem(m_hour, QStringLiteral("请改为将来的时间。"));
                return;
            }
            store();
        });
}

// Turns the inputs into the task's fields and detail lines, and writes the normalised
// date and time texts back into their inputs.
TaskEntry TaskEditorDialog::collectInputs(TaskDetail *detail)
{
    const TaskTimeInputs typed{m_year->text(), m_month->text(), m_day->text(),
                               m_week->text(), m_hour->text(),  m_minute->text()};
    const TaskTimeInputs stored = tasks::normalisedTimeInputs(typed);
    m_year->setText(stored.year);
    m_month->setText(stored.month);
    m_day->setText(stored.day);
    m_week->setText(stored.week);
    m_hour->setText(stored.hour);
    m_minute->setText(stored.minute);

    TaskEntry entry;
    tasks::setTimeFields(stored, &entry);
    entry.frequency = m_frequency->currentText();
    entry.action = m_mailChoice->isChecked() ? tasks::kActionMail : tasks::kActionReminder;
    entry.power = m_powerOff->isChecked() ? tasks::kPowerOff : tasks::kPowerOn;
    entry.subject = m_subject->text();

    // Several addresses are stored in one form whatever separators were typed; one stays as
    // it was typed. A reminder keeps what its greyed inputs hold.
    const bool isMail = entry.action == tasks::kActionMail;
    detail->recipient = isMail ? mail::storedAddressList(m_recipient->text()) : m_recipient->text();
    detail->cc = isMail ? mail::storedAddressList(m_cc->text()) : m_cc->text();
    detail->attachment = m_attachment->text();
    detail->body = textLines(m_message->toPlainText());
    return entry;
}

void TaskEditorDialog::addTask()
{
    if (m_mode != NewTask && m_mode != ReAddCompletedTask) {
        reject();
        return;
    }
    if (m_mailChoice->isChecked() && m_book->mailSettings().server.trimmed().isEmpty()) {
        plainWarning(this, windowTitle(), QStringLiteral("请先设置邮件发送参数和密码"));
        return;
    }
    if (refuseBadSeparators())
        return;
    checkInputsThen([this] {
        TaskDetail detail;
        const TaskEntry entry = collectInputs(&detail);
        QString error;
        const TaskBook::WriteResult result = m_book->addTask(entry, detail, nullptr, &error);
        if (result == TaskBook::WriteResult::Saved)
            accept();
        else
            reportWriteFailure(result, error, QStringLiteral("任务已经加入列表"));
    });
}

void TaskEditorDialog::saveEditedTask()
{
    if (m_mode != EditPendingTask) {
        reject();
        return;
    }
    if (refuseBadSeparators())
        return;
    checkInputsThen([this] {
        TaskDetail detail;
        TaskEntry entry = collectInputs(&detail);
        entry.number = m_taskNumber;
        QString error;
        // The task may have run and left the list while the dialog stood open.
        const bool gone = m_taskNumber < 0 || m_book->pending()->rowOfKey(m_rowKey) < 0;
        const TaskBook::WriteResult result =
            gone ? TaskBook::WriteResult::TaskGone : m_book->replaceTask(entry, detail, &error);
        if (result == TaskBook::WriteResult::Saved)
            accept();
        else
            reportWriteFailure(result, error, QStringLiteral("修改已经生效"));
    });
}

// The dialog stays open after any of these, so nothing typed is lost.
void TaskEditorDialog::reportWriteFailure(TaskBook::WriteResult result, const QString &error,
                                          const QString &whatHappened)
{
    switch (result) {
    case TaskBook::WriteResult::Saved:
        return;
    case TaskBook::WriteResult::TaskGone:
        plainWarning(
            this, windowTitle(),
            QStringLiteral(
                "要修改的任务已经不在定时任务列表中（它可能刚刚执行完毕），修改没有保存。"));
        return;
    case TaskBook::WriteResult::DetailNotWritten:
        plainCritical(this, windowTitle(), QStringLiteral("任务没有保存。\n") + error);
        return;
    case TaskBook::WriteResult::NotSaved:
        plainCritical(this, windowTitle(),
                      whatHappened + QStringLiteral("，但没有保存到文件：\n") + error);
        return;
    }
}

void TaskEditorDialog::chooseAttachment()
{
    m_chooseFile(this, [this](const QString &path) {
        if (!path.isEmpty())
            m_attachment->setText(QDir::toNativeSeparators(path));
    });
}

void TaskEditorDialog::clearAttachment()
{
    m_attachment->clear();
}

} // namespace forms
