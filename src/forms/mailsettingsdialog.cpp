#include "mailsettingsdialog.h"

#include "formparts.h"
#include "plaintext.h"
#include "signinpanel.h"

#include "account/cafile.h"
#include "account/providerpresets.h"
#include "mail/mailaddress.h"
#include "platform/autostart.h"
#include "tasks/taskbook.h"
#include "tasks/taskmailer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace forms {

namespace {

// The two columns of label and input. Widths in pixels; labels start 12 pixels from
// the panel's edge, inputs at 80 and 256 while they are 105 pixels wide. An input column
// grows where the font needs more to show a usual address whole (the right one starts
// later then).
enum GridColumn { LeftLabel, LeftInput, Gap, RightLabel, RightInput, ColumnCount };
// The right labels start 4 pixels early so that "SMTP地址：" does not touch its input.
constexpr int kColumnWidths[ColumnCount] = {68, 105, 3, 68, 105};
constexpr int kEditHeight = 20;
constexpr QSize kOuterSize(383, 314);

// What each input column must show whole: a sender address (and the user name, mostly the
// same) on the left, a provider's SMTP server on the right.
const QString kLeftSample = QStringLiteral("zhangsan@outlook.com");
const QString kRightSample = QStringLiteral("smtp-mail.outlook.com");

template<typename Input> Input *makeInput(QWidget *parent, const char *name)
{
    auto *input = new Input(parent);
    input->setObjectName(QString::fromLatin1(name));
    return input;
}

QLineEdit *makeEdit(QWidget *parent, const char *name)
{
    return makeInput<QLineEdit>(parent, name);
}

// The width a line edit of `edit`'s font and style needs to show `sample` whole: the text,
// the edit's own margins of 2 pixels a side, its frame and the cursor. Never below the
// column's given width.
int inputWidthFor(const QLineEdit *edit, const QString &sample, int given)
{
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    const QMargins margins = edit->textMargins();
    const int needed = edit->fontMetrics().horizontalAdvance(sample) + 2 * 2 + 2 * frame +
                       margins.left() + margins.right() + 2;
    return std::max(given, needed);
}

const QString kSendTestMail = QStringLiteral("发送测试邮件");
const QString kSendingTestMail = QStringLiteral("正在发送测试邮件…");

// The port each choice of the security box usually goes with, in the box's order.
constexpr int kUsualPorts[] = {25, 587, 465};

// A password sent without TLS to this host stays on this machine.
bool isLoopbackHost(const QString &host)
{
    const QString name = host.trimmed();
    return name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           QHostAddress(name).isLoopback();
}

} // namespace

MailSettingsDialog::~MailSettingsDialog()
{
    disconnect(m_signIn, nullptr, this, nullptr);
}

MailSettingsDialog::MailSettingsDialog(tasks::TaskBook *book, const tasks::Clock *clock,
                                       platform::Autostart *autostart, QString executablePath,
                                       QWidget *parent)
    : QDialog(parent, kDialogFlags)
    , m_book(book)
    , m_autostart(autostart)
    , m_executablePath(std::move(executablePath))
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("SMTP参数设置"));
    setWindowIcon(QIcon(QStringLiteral(":/vantoreshel.png")));
    setModal(true);

    // The inputs scroll where the screen is smaller than the dialog (a large scale factor
    // with the sign-in's fields showing), so that every input stays within reach and the
    // title bar on the screen.
    m_scroller = new QScrollArea(this);
    m_scroller->setObjectName(QStringLiteral("SettingsScrollArea"));
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setWidgetResizable(true);
    // Tab goes to the inputs it holds; a stop of its own would show no focus anywhere.
    m_scroller->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget;
    QFrame *panel = makePanel(content, "Panel1");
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
    m_port = makeInput<QSpinBox>(panel, "PortSpinBox");
    m_port->setRange(1, 65535);
    m_security = makeInput<QComboBox>(panel, "SecurityComboBox");
    // Index i is the stored value i.
    m_security->addItems(
        {QStringLiteral("无"), QStringLiteral("STARTTLS"), QStringLiteral("SSL/TLS")});
    m_plainPasswordWarning = new QLabel(QStringLiteral("未加密：密码将以明文传送"), panel);
    m_plainPasswordWarning->setObjectName(QStringLiteral("PlainPasswordWarning"));
    QPalette warningPalette = m_plainPasswordWarning->palette();
    warningPalette.setColor(QPalette::WindowText, Qt::darkRed);
    m_plainPasswordWarning->setPalette(warningPalette);
    // Hidden, it still holds its row, so showing it moves nothing.
    QSizePolicy keepRoom = m_plainPasswordWarning->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_plainPasswordWarning->setSizePolicy(keepRoom);

    m_caFile = new QLineEdit(panel);
    m_caFile->setObjectName(QStringLiteral("CaFileEdit"));
    m_caFile->setFixedHeight(kEditHeight);
    m_caFile->setPlaceholderText(QStringLiteral("只用系统信任的证书"));
    m_caFile->setToolTip(
        QStringLiteral("服务器的证书由自己的证书颁发机构签发时，选择该机构的证书文件（PEM）"));
    m_caBrowse = new QPushButton(QStringLiteral("浏览..."), panel);
    m_caBrowse->setObjectName(QStringLiteral("CaFileBrowse"));
    m_caBrowse->setAutoDefault(false);
    m_caBrowse->setFixedSize(65, 22);

    // What becomes of runs that fell due while the program did not run; index i is the
    // stored value i.
    m_missedRuns = new QComboBox(panel);
    m_missedRuns->setObjectName(QStringLiteral("MissedRunsBox"));
    m_missedRuns->addItems(
        {QStringLiteral("询问"), QStringLiteral("全部补做"), QStringLiteral("跳过")});
    m_startWithSession = new QCheckBox(QStringLiteral("设置开机自动启动运行"), panel);
    m_startWithSession->setObjectName(QStringLiteral("CheckBox2"));
    m_startWithSession->setChecked(true);
    m_okButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                                 QStringLiteral("确定"), panel);
    m_okButton->setObjectName(QStringLiteral("BitBtn1"));
    m_okButton->setFixedSize(65, 30);
    m_okButton->setDefault(true);
    // Escape and the close box do the same; the button shows that leaving without saving
    // is possible.
    m_cancelButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                     QStringLiteral("取消"), panel);
    m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
    m_cancelButton->setAutoDefault(false); // Enter stays with "确定"
    m_cancelButton->setFixedSize(65, 30);
    m_testMailButton = new QPushButton(kSendTestMail, panel);
    m_testMailButton->setObjectName(QStringLiteral("TestMailButton"));
    m_testMailButton->setAutoDefault(false); // Enter stays with "确定"
    m_testMailButton->setFixedSize(121, 24);
    m_testMailer = new tasks::TaskMailer(clock, this);
    m_signIn = new SignInPanel(content);

    int widths[ColumnCount];
    std::copy(std::begin(kColumnWidths), std::end(kColumnWidths), widths);
    widths[LeftInput] = inputWidthFor(m_fromMail, kLeftSample, kColumnWidths[LeftInput]);
    widths[RightInput] = inputWidthFor(m_smtpHost, kRightSample, kColumnWidths[RightInput]);
    m_outerWidth = kOuterSize.width() + (widths[LeftInput] - kColumnWidths[LeftInput]) +
                   (widths[RightInput] - kColumnWidths[RightInput]);
    for (QWidget *input :
         std::initializer_list<QWidget *>{m_fromMail, m_userName, m_port, m_missedRuns})
        input->setFixedSize(widths[LeftInput], kEditHeight);
    for (QWidget *input : std::initializer_list<QWidget *>{m_fromName, m_smtpHost, m_password,
                                                           m_security, m_signIn->kindBox()})
        input->setFixedSize(widths[RightInput], kEditHeight);

    m_grid = new QGridLayout(panel);
    const int bevel = panel->frameWidth();
    m_grid->setContentsMargins(12 - bevel, 12 - bevel, 0, 0);
    m_grid->setSpacing(0);
    for (int column = 0; column < ColumnCount; ++column)
        m_grid->setColumnMinimumWidth(column, widths[column]);
    m_grid->setColumnStretch(ColumnCount, 1);

    // Rows start at 12, 44, 84, 116, 148, 180 and 216 pixels from the panel's top.
    const int rowHeights[] = {32, 40, 32, 32, 32, 36, 30};
    const int rowCount = int(std::size(rowHeights));
    for (int row = 0; row < rowCount; ++row)
        m_grid->setRowMinimumHeight(row, rowHeights[row]);
    m_grid->setRowStretch(rowCount, 1);

    const Qt::Alignment top = Qt::AlignLeft | Qt::AlignTop;
    // A label and its input, the label in `column` and the input right of it.
    const auto addInput = [this, panel, top, &widths](int row, GridColumn column,
                                                      const QString &caption, QWidget *edit) {
        auto *label = new QLabel(caption, panel);
        label->setBuddy(edit);
        // Fixed, so a wider font cannot push the inputs out of their columns.
        label->setFixedSize(widths[column], kEditHeight);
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
    addInput(3, LeftLabel, QStringLiteral("端口："), m_port);
    addInput(3, RightLabel, QStringLiteral("加密："), m_security);
    auto *caLabel = new QLabel(QStringLiteral("CA证书："), panel);
    caLabel->setBuddy(m_caFile);
    caLabel->setFixedSize(kColumnWidths[LeftLabel], kEditHeight);
    m_grid->addWidget(caLabel, 4, LeftLabel, top);
    auto *caRow = new QHBoxLayout;
    caRow->setSpacing(4);
    caRow->addWidget(m_caFile, 1, Qt::AlignTop);
    caRow->addWidget(m_caBrowse);
    caRow->setContentsMargins(0, 0, 12, 0);
    m_grid->addLayout(caRow, 4, LeftInput, 1, ColumnCount - LeftInput, top);
    addInput(5, LeftLabel, QStringLiteral("错过的任务："), m_missedRuns);
    addInput(5, RightLabel, QStringLiteral("登录方式："), m_signIn->kindBox());
    m_grid->addWidget(m_plainPasswordWarning, 6, LeftLabel, 1, RightLabel, top);
    // Both buttons stand 240 pixels from the panel's edge, inside the right label column.
    const int buttonIndent =
        240 - (12 + kColumnWidths[LeftLabel] + kColumnWidths[LeftInput] + kColumnWidths[Gap]);
    auto *testRow = new QHBoxLayout;
    testRow->setContentsMargins(buttonIndent, 0, 0, 0);
    testRow->addWidget(m_testMailButton);
    testRow->addStretch(1);
    m_grid->addLayout(testRow, 6, RightLabel, 1, 2, top);
    m_grid->addWidget(m_startWithSession, 7, LeftLabel, 1, 2, top);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(buttonIndent, 0, 0, 0);
    buttonRow->setSpacing(8);
    buttonRow->addWidget(m_okButton);
    buttonRow->addWidget(m_cancelButton);
    buttonRow->addStretch(1);
    m_grid->addLayout(buttonRow, 7, RightLabel, 1, 2, top);

    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(panel, 1);
    contentLayout->addWidget(m_signIn);
    m_scroller->setWidget(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroller);
    fitHeight();

    connect(m_needsLogin, &QCheckBox::toggled, this, &MailSettingsDialog::enableLogin);
    connect(m_security, &QComboBox::activated, this, &MailSettingsDialog::securityChosen);
    connect(m_security, &QComboBox::currentIndexChanged, this,
            &MailSettingsDialog::updatePlainPasswordWarning);
    connect(m_smtpHost, &QLineEdit::textChanged, this,
            &MailSettingsDialog::updatePlainPasswordWarning);
    connect(m_okButton, &QPushButton::clicked, this, &MailSettingsDialog::confirm);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_testMailButton, &QPushButton::clicked, this, &MailSettingsDialog::sendTestMail);
    connect(m_caBrowse, &QPushButton::clicked, this, &MailSettingsDialog::chooseCaFile);
    connect(m_testMailer, &tasks::TaskMailer::finished, this,
            &MailSettingsDialog::showTestMailResult);
    connect(m_testMailer, &tasks::TaskMailer::refreshTokenRenewed, this,
            &MailSettingsDialog::keepRenewedToken);
    connect(m_book, &tasks::TaskBook::mailSettingsChanged, this, [this] {
        m_signIn->setAccountSignedIn(!m_book->mailSettings().oauth.refreshToken.isEmpty());
    });
    connect(m_signIn, &SignInPanel::layoutChanged, this, &MailSettingsDialog::fitHeight);
    connect(m_signIn, &SignInPanel::presetAccepted, this, &MailSettingsDialog::fillPreset);
    connect(m_signIn->kindBox(), &QComboBox::currentIndexChanged, this,
            [this] { enableLogin(m_needsLogin->isChecked()); });
    connect(m_userName, &QLineEdit::textChanged, m_signIn, &SignInPanel::setLoginHint);
    connect(m_userName, &QLineEdit::textEdited, this,
            [this] { m_userNameTypedFor = m_fromMail->text().trimmed(); });
    connect(m_fromMail, &QLineEdit::textChanged, this, [this](const QString &address) {
        m_signIn->offerPresetFor(address, settingsFromInputs());
    });
    connect(m_smtpHost, &QLineEdit::textChanged, this, &MailSettingsDialog::updatePasswordHint);
}

// The given window, and below it the sign-in panel when it shows, at the height its
// wrapped lines need at the window's width; no larger than the screen's free area, where
// the inputs scroll.
void MailSettingsDialog::fitHeight()
{
    int extra = 0;
    if (!m_signIn->isHidden()) {
        // Before the first sizing the window's width is Qt's default, not this dialog's.
        const int width = std::min(this->width(), m_outerWidth);
        extra = m_signIn->hasHeightForWidth() ? m_signIn->heightForWidth(width)
                                              : m_signIn->sizeHint().height();
    }
    m_fittedWidth = width();
    setOuterSize(this, QSize(m_outerWidth, kOuterSize.height() + extra), true, true);
}

// The frame the window manager puts around the window, or the screen, narrows it after
// the first sizing: wrapped lines then need another height.
void MailSettingsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (event->size().width() != m_fittedWidth)
        fitHeight();
    keepInsideScreen();
}

// A window that grew (the sign-in's fields came) keeps its bottom, and above all its title
// bar, on the screen.
void MailSettingsDialog::keepInsideScreen()
{
    const QScreen *screen = this->screen();
    if (!isVisible() || !screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint shift;
    if (frame.bottom() > area.bottom())
        shift.setY(area.bottom() - frame.bottom());
    if (frame.right() > area.right())
        shift.setX(area.right() - frame.right());
    if (frame.top() + shift.y() < area.top())
        shift.setY(area.top() - frame.top());
    if (frame.left() + shift.x() < area.left())
        shift.setX(area.left() - frame.left());
    if (!shift.isNull())
        move(pos() + shift);
}

// PresetFillButton "填入": the preset's server settings; the panel has taken its sign-in.
void MailSettingsDialog::fillPreset(const account::ProviderPreset &preset)
{
    m_smtpHost->setText(preset.server);
    m_security->setCurrentIndex(static_cast<int>(preset.security));
    m_port->setValue(preset.port);
    m_needsLogin->setChecked(true);
    enableLogin(true);
    // Every provider here logs in with the whole address, unless the user has typed
    // another name for this very address; one typed for an earlier address, or one a
    // preset filled in, is replaced.
    const QString address = m_fromMail->text().trimmed();
    if (!userNameTypedForAddress(address))
        m_userName->setText(address);
    else if (m_userNameTypedFor->isEmpty())
        m_userNameTypedFor = address;
}

// Whether the user name is one the user typed for `address`. One typed before any
// address was typed counts for the address typed next.
bool MailSettingsDialog::userNameTypedForAddress(const QString &address) const
{
    if (!m_userNameTypedFor || m_userName->text().trimmed().isEmpty())
        return false;
    return m_userNameTypedFor->isEmpty() ||
           m_userNameTypedFor->compare(address, Qt::CaseInsensitive) == 0;
}

// Each showing starts from the settings as they are: what was typed and not confirmed
// the last time is gone.
void MailSettingsDialog::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        const account::MailSettings &settings = m_book->mailSettings();
        m_fromMail->setText(settings.senderAddress);
        m_fromName->setText(settings.senderName);
        m_smtpHost->setText(settings.server);
        m_userName->setText(settings.userName);
        m_password->setText(settings.password);
        m_port->setValue(settings.port);
        m_security->setCurrentIndex(static_cast<int>(settings.security));
        m_needsLogin->setChecked(settings.needsLogin);
        enableLogin(settings.needsLogin);
        m_startWithSession->setChecked(settings.startWithSession);
        m_missedRuns->setCurrentIndex(static_cast<int>(settings.missedRuns));
        m_caFile->setText(settings.caFile);
        m_signIn->setSettings(settings);
        enableLogin(settings.needsLogin);
        m_signIn->offerPresetFor(settings.senderAddress, settings);
        // A stored user name is the user's own choice for the stored address.
        m_userNameTypedFor.reset();
        if (!settings.userName.trimmed().isEmpty())
            m_userNameTypedFor = settings.senderAddress.trimmed();
        m_fromMail->setFocus();
    }
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - frameGeometry().center() + pos());
        raiseWhenShown(this);
    }
}

// A text wider than its input shows from its start, not cut at the left. This has to
// follow the dialog's own first focus, which selects the focused input as a whole and so
// scrolls it to its end; the selection stays, with the cursor at its start.
void MailSettingsDialog::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    if (!visible)
        return;
    for (QLineEdit *edit : {m_fromMail, m_fromName, m_smtpHost, m_userName, m_caFile}) {
        const qsizetype length = edit->text().size();
        if (length > 0 && edit->selectedText().size() == length)
            edit->setSelection(int(length), -int(length));
        else
            edit->setCursorPosition(0);
    }
}

// CheckBox1: the login inputs keep their text while disabled.
void MailSettingsDialog::enableLogin(bool on)
{
    m_userName->setEnabled(on);
    m_password->setEnabled(on && m_signIn->kind() == account::SignInKind::Password);
    m_signIn->kindBox()->setEnabled(on);
    updatePlainPasswordWarning();
    updatePasswordHint();
}

// A provider whose server takes an authorisation code (or an app password) in place of
// the account's password: the password field and a line below say so, also after "填入"
// has taken the offer, which said it, away.
void MailSettingsDialog::updatePasswordHint()
{
    const std::optional<account::ProviderPreset> preset =
        account::presetForServer(m_smtpHost->text());
    const bool applies = preset && !preset->passwordName.isEmpty() && m_needsLogin->isChecked() &&
                         m_signIn->kind() == account::SignInKind::Password;
    if (!applies) {
        m_password->setPlaceholderText(QString());
        m_signIn->setPasswordHint(QString());
        return;
    }
    m_password->setPlaceholderText(QStringLiteral("填写") + preset->passwordName);
    m_signIn->setPasswordHint(QStringLiteral("“密码”处请填写%1，不是%2的登录密码。")
                                  .arg(preset->passwordHint, preset->name));
}

// A port the user typed stays; one of the usual ports follows the choice.
void MailSettingsDialog::securityChosen(int index)
{
    if (index < 0 || index >= int(std::size(kUsualPorts)))
        return;
    if (std::find(std::begin(kUsualPorts), std::end(kUsualPorts), m_port->value()) !=
        std::end(kUsualPorts))
        m_port->setValue(kUsualPorts[index]);
}

void MailSettingsDialog::updatePlainPasswordWarning()
{
    m_plainPasswordWarning->setVisible(m_security->currentIndex() == 0 &&
                                       m_needsLogin->isChecked() &&
                                       !isLoopbackHost(m_smtpHost->text()));
}

// The inputs as typed: nothing is trimmed or checked, and the login is taken also when
// it is not asked for. The refresh token is the account's as it stands now (a scheduled
// mail may have renewed it since the dialog opened) unless a sign-in was made here.
account::MailSettings MailSettingsDialog::settingsFromInputs() const
{
    account::MailSettings settings;
    settings.oauth.refreshToken = m_book->mailSettings().oauth.refreshToken;
    settings.senderAddress = m_fromMail->text();
    settings.senderName = m_fromName->text();
    settings.server = m_smtpHost->text();
    settings.userName = m_userName->text();
    settings.password = m_password->text();
    settings.needsLogin = m_needsLogin->isChecked();
    settings.port = m_port->value();
    settings.security = static_cast<mail::SmtpSession::Security>(m_security->currentIndex());
    settings.startWithSession = m_startWithSession->isChecked();
    settings.missedRuns = static_cast<account::MissedRunPolicy>(m_missedRuns->currentIndex());
    settings.caFile = m_caFile->text().trimmed();
    m_signIn->applyTo(settings);
    return settings;
}

// The sender's address goes into every MAIL FROM: one that the mail library would refuse
// is refused here, where the user can still mend it. An empty one is an account not yet
// set up, which "确定" may store.
bool MailSettingsDialog::refuseBadSender(bool required)
{
    const QString address = m_fromMail->text();
    if (!required && address.trimmed().isEmpty())
        return false;
    const mail::AddressCheck check = mail::checkMailAddress(address);
    if (check.ok())
        return false;
    plainWarning(this, windowTitle(),
                 mail::addressProblemTextZh(check.problem, QStringLiteral("发信电邮")));
    m_fromMail->setFocus();
    m_fromMail->selectAll();
    return true;
}

// A CA file that cannot be used would fail every TLS send later, far from here.
bool MailSettingsDialog::refuseBadCaFile()
{
    const QString path = m_caFile->text().trimmed();
    if (path.isEmpty())
        return false;
    const account::CaFile caFile = account::CaFile::read(path);
    if (caFile.ok())
        return false;
    plainWarning(this, windowTitle(), caFile.errorText(path));
    m_caFile->setFocus();
    return true;
}

void MailSettingsDialog::chooseCaFile()
{
    const QString start = m_caFile->text().trimmed().isEmpty()
                              ? QDir::homePath()
                              : QFileInfo(m_caFile->text().trimmed()).absolutePath();
    auto *dialog = new QFileDialog(this, QStringLiteral("证书颁发机构文件"), start,
                                   QStringLiteral("PEM 证书 (*.pem *.crt *.cer);;所有文件 (*)"));
    dialog->setObjectName(QStringLiteral("CaFileChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            m_caFile->setText(QDir::toNativeSeparators(path));
    });
    dialog->open();
}

void MailSettingsDialog::confirm()
{
    if (refuseBadSender(false) || refuseBadCaFile())
        return;
    const account::MailSettings settings = settingsFromInputs();

    // A failure keeps the dialog open with what was typed, and the book keeps the
    // settings it had, so that nothing is half taken over.
    if (m_autostart) {
        QString error;
        if (settings.startWithSession) {
            if (!m_autostart->enable(m_executablePath, &error)) {
                plainCritical(
                    this, windowTitle(),
                    QStringLiteral("Failed to set data for '%1'").arg(platform::kAutostartName));
                return;
            }
        } else if (!m_autostart->disable(&error) && m_autostart->isEnabled()) {
            // An entry that stays would start the program against the user's choice.
            plainCritical(this, windowTitle(), QStringLiteral("无法取消开机自动启动：") + error);
            return;
        }
    }
    QString error;
    if (!m_book->setMailSettings(settings, &error)) {
        plainCritical(this, windowTitle(), error);
        return;
    }
    accept();
}

// The same mailer a task's mail goes through, so what the test shows is what a task
// will meet. The answer comes later; until then the button waits and the window works.
void MailSettingsDialog::sendTestMail()
{
    const account::MailSettings settings = settingsFromInputs();
    if (settings.server.trimmed().isEmpty()) {
        plainWarning(this, windowTitle(), QStringLiteral("请先填写SMTP地址。"));
        return;
    }
    if (settings.senderAddress.trimmed().isEmpty()) {
        plainWarning(this, windowTitle(),
                     QStringLiteral("请先填写发信电邮：测试邮件将发往这个地址。"));
        return;
    }
    if (refuseBadSender(true) || refuseBadCaFile())
        return;
    tasks::TaskMail mail;
    mail.recipient = settings.senderAddress;
    mail.subject = QStringLiteral("Vantoreshel 测试邮件");
    mail.bodyLines = {QStringLiteral("这是 Vantoreshel 在“SMTP参数设置”中发出的测试邮件。"),
                      QStringLiteral("收到这封邮件，说明这些设置可以发信。")};
    if (!m_testMailer->send(settings, mail))
        return;
    m_testMailRecipient = settings.senderAddress.trimmed();
    m_testMailOAuth = settings.oauth;
    // A server that does not answer keeps the user waiting up to its time limit.
    m_testMailButton->setEnabled(false);
    m_testMailButton->setText(kSendingTestMail);
}

// The provider replaced (or refused) a refresh token during a test mail. The account's
// is stored at once, whatever becomes of the dialog: the one it replaced is spent, and a
// provider that sees it again may revoke the whole sign-in. A refusal counts for the
// account only when the test asked the account's own provider and client.
void MailSettingsDialog::keepRenewedToken(const QString &previous, const QString &renewed)
{
    m_signIn->renewRefreshToken(previous, renewed);
    const account::OAuthSettings &kept = m_book->mailSettings().oauth;
    if (kept.refreshToken != previous)
        return;
    if (renewed.isEmpty()) {
        if (m_testMailOAuth.tokenUrl.trimmed() != kept.tokenUrl ||
            m_testMailOAuth.clientId.trimmed() != kept.clientId)
            return;
    }
    // A file that cannot be written keeps the token in memory; the next save writes it.
    m_book->renewRefreshToken(previous, renewed, nullptr);
}

void MailSettingsDialog::showTestMailResult(const tasks::TaskMailResult &result)
{
    m_testMailButton->setEnabled(true);
    m_testMailButton->setText(kSendTestMail);
    // Closed meanwhile: the user has moved on.
    if (!isVisible())
        return;
    if (result.sent) {
        plainInformation(this, windowTitle(),
                         QStringLiteral("测试邮件已发往 %1。\n服务器的回答：%2")
                             .arg(m_testMailRecipient, result.lastReply));
    } else {
        plainWarning(this, windowTitle(),
                     QStringLiteral("测试邮件没有发出：\n%1").arg(result.reportText()));
    }
}

} // namespace forms
