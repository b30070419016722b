#include "mailsettingsdialog.h"

#include "formparts.h"

#include "platform/autostart.h"
#include "tasks/taskstore.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace forms {

namespace {

// The two columns of label and input. Widths in pixels; labels start 12 pixels from
// the panel's edge, inputs at 80 and 256.
enum GridColumn { LeftLabel, LeftInput, Gap, RightLabel, RightInput, ColumnCount };
constexpr int kColumnWidths[ColumnCount] = {68, 105, 7, 64, 105};
constexpr int kEditHeight = 20;

QLineEdit *makeEdit(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFixedSize(kColumnWidths[LeftInput], kEditHeight);
    return edit;
}

} // namespace

MailSettingsDialog::MailSettingsDialog(tasks::TaskStore *store, platform::Autostart *autostart,
                                       QString executablePath, QWidget *parent)
    : QDialog(parent, kDialogFlags)
    , m_store(store)
    , m_autostart(autostart)
    , m_executablePath(std::move(executablePath))
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("SMTP参数设置"));
    setWindowIcon(QIcon(QStringLiteral(":/vantoreshel.png")));
    setModal(true);

    QFrame *panel = makePanel(this, "Panel1");
    m_fromMail = makeEdit(panel, "Edit1");
    m_fromName = makeEdit(panel, "Edit2");
    m_smtpHost = makeEdit(panel, "Edit3");
    m_userName = makeEdit(panel, "Edit4");
    m_password = makeEdit(panel, "Edit5");
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    m_needsLogin = new QCheckBox(QStringLiteral("是否需要身份验证："), panel);
    m_needsLogin->setObjectName(QStringLiteral("CheckBox1"));
    m_needsLogin->setLayoutDirection(Qt::RightToLeft); // its text left of the box
    m_startWithSession = new QCheckBox(QStringLiteral("设置开机自动启动运行"), panel);
    m_startWithSession->setObjectName(QStringLiteral("CheckBox2"));
    m_startWithSession->setChecked(true);
    m_okButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                                 QStringLiteral("确定"), panel);
    m_okButton->setObjectName(QStringLiteral("BitBtn1"));
    m_okButton->setFixedSize(65, 30);
    m_okButton->setDefault(true);

    m_grid = new QGridLayout(panel);
    const int bevel = panel->frameWidth();
    m_grid->setContentsMargins(12 - bevel, 12 - bevel, 0, 0);
    m_grid->setSpacing(0);
    for (int column = 0; column < ColumnCount; ++column)
        m_grid->setColumnMinimumWidth(column, kColumnWidths[column]);
    m_grid->setColumnStretch(ColumnCount, 1);

    // Rows start at 12, 44, 84 and 120 pixels from the panel's top.
    const int rowHeights[] = {32, 40, 36, 30};
    for (int row = 0; row < 4; ++row)
        m_grid->setRowMinimumHeight(row, rowHeights[row]);
    m_grid->setRowStretch(4, 1);

    const Qt::Alignment top = Qt::AlignLeft | Qt::AlignTop;
    // A label and its input, the label in `column` and the input right of it.
    const auto addInput = [this, panel, top](int row, GridColumn column, const QString &caption,
                                             QLineEdit *edit) {
        auto *label = new QLabel(caption, panel);
        label->setBuddy(edit);
        // Fixed, so a wider font cannot push the inputs out of their columns.
        label->setFixedSize(kColumnWidths[column], kEditHeight);
        m_grid->addWidget(label, row, column, top);
        m_grid->addWidget(edit, row, column + 1, top);
    };
    addInput(0, LeftLabel, QStringLiteral("发信电邮："), m_fromMail);
    addInput(0, RightLabel, QStringLiteral("发信人名："), m_fromName);
    // Absolute: its right-to-left direction must not move it to the right.
    m_grid->addWidget(m_needsLogin, 1, LeftLabel, 1, 2, top | Qt::AlignAbsolute);
    addInput(1, RightLabel, QStringLiteral("SMTP地址："), m_smtpHost);
    addInput(2, LeftLabel, QStringLiteral("用户名："), m_userName);
    addInput(2, RightLabel, QStringLiteral("密码："), m_password);
    m_grid->addWidget(m_startWithSession, 3, LeftLabel, 1, 2, top);
    auto *buttonRow = new QHBoxLayout;
    // "确定" stands 240 pixels from the panel's edge, inside the right label column.
    buttonRow->setContentsMargins(240 - 192, 0, 0, 0);
    buttonRow->addWidget(m_okButton);
    buttonRow->addStretch(1);
    m_grid->addLayout(buttonRow, 3, RightLabel, 1, 2, top);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    setOuterSize(this, QSize(383, 186), true);

    connect(m_needsLogin, &QCheckBox::toggled, this, &MailSettingsDialog::enableLogin);
    connect(m_okButton, &QPushButton::clicked, this, &MailSettingsDialog::confirm);
}

// Each showing starts from the settings as they are: what was typed and not confirmed
// the last time is gone.
void MailSettingsDialog::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        const tasks::MailSettings &settings = m_store->mailSettings();
        m_fromMail->setText(settings.frommail);
        m_fromName->setText(settings.fromname);
        m_smtpHost->setText(settings.smtphost);
        m_userName->setText(settings.username);
        m_password->setText(settings.password);
        m_needsLogin->setChecked(settings.ifauth);
        enableLogin(settings.ifauth);
        m_startWithSession->setChecked(settings.winrun);
        m_fromMail->setFocus();
    }
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - frameGeometry().center() + pos());
    }
}

// Esc confirms like Enter: the dialog has a single button.
void MailSettingsDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_okButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// CheckBox1: the login inputs keep their text while disabled.
void MailSettingsDialog::enableLogin(bool on)
{
    m_userName->setEnabled(on);
    m_password->setEnabled(on);
}

void MailSettingsDialog::confirm()
{
    tasks::MailSettings &settings = m_store->mailSettings();
    settings.frommail = m_fromMail->text();
    settings.fromname = m_fromName->text();
    settings.smtphost = m_smtpHost->text();
    settings.username = m_userName->text();
    settings.password = m_password->text();
    settings.ifauth = m_needsLogin->isChecked();
    settings.winrun = m_startWithSession->isChecked();

    // A failure keeps the dialog open; what was taken over above stays and goes out
    // with the next save.
    if (m_autostart) {
        QString error;
        if (settings.winrun) {
            if (!m_autostart->enable(m_executablePath, &error)) {
                QMessageBox::critical(
                    this, windowTitle(),
                    QStringLiteral("Failed to set data for '%1'").arg(platform::kAutostartName));
                return;
            }
        } else if (!m_autostart->disable(&error) && m_autostart->isEnabled()) {
            // An entry that stays would start the program against the user's choice.
            QMessageBox::critical(this, windowTitle(),
                                  QStringLiteral("无法取消开机自动启动：") + error);
            return;
        }
    }
    QString error;
    if (!m_store->save(&error)) {
        QMessageBox::critical(this, windowTitle(), error);
        return;
    }
    accept();
}

} // namespace forms
