/*
 * Builds the sign-in part of the mail settings form and runs an OAuth sign-in from it. Settings go
 * into the inputs through setSettings() and come back through applyTo(), while a preset offered
 * for an address can fill some of the inputs. A sign-in runs from startSignIn() through the
 * client's browserNeeded to openSignInPage(), and ends in showSignInResult() or cancelSignIn().
 * The client's isBusy() is the state that the buttons, status and address row follow. A token
 * gained here waits in m_newRefreshToken until applyTo() copies it out. Changes of visibility are
 * reported by layoutChanged().
 */
#include "signinpanel.h"

#include "formparts.h"
#include "plaintext.h"

#include "account/oauthclient.h"
#include "platform/browser.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace forms {

namespace {

// Shared by the OAuth grid and the token command's row, so that their inputs start at the same x
// whichever part is shown.
constexpr int kLabelWidth = 68;
constexpr int kEditHeight = 20;

const QString kSignedIn = QStringLiteral("已登录");
const QString kNotSignedIn = QStringLiteral("未登录");
const QString kWaitingForBrowser = QStringLiteral("请在浏览器中完成登录…");
const QString kNoBrowser =
    QStringLiteral("无法打开浏览器。请复制下面的地址，在浏览器中打开并完成登录。");

// A label whose text wraps and that takes the height its lines need at the width it gets.
QLabel *makeWrappingLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // A new policy starts without height-for-width. Without that flag a layout would not ask how
    // tall the label is at its width, and wrapped lines could be cut off.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

QLineEdit *makeEdit(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFixedHeight(kEditHeight);
    return edit;
}

QString securityText(mail::SmtpSession::Security security)
{
    switch (security) {
    case mail::SmtpSession::Security::StartTls:
        return QStringLiteral("STARTTLS");
    case mail::SmtpSession::Security::Tls:
        return QStringLiteral("SSL/TLS");
    // None, and a value outside the enumeration, end at the "无" below. There is no default case,
    // so a compiler can warn when an enumerator is added and not handled.
    case mail::SmtpSession::Security::None:
        break;
    }
    return QStringLiteral("无");
}

} // namespace

SignInPanel::SignInPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("SignInPanel"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

    // Placed by the dialog in its own grid, which takes it over.
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("SignInKindBox"));
    // The order is fixed by account::SignInKind: kind(), setSettings() and acceptPreset() cast
    // between index and enumerator, so moving an entry would give a stored choice another meaning.
    // The items go in before currentIndexChanged is connected, because kindChosen() needs m_oauth
    // and the parts built further down.
    m_kind->addItems(
        {QStringLiteral("密码"), QStringLiteral("OAuth 登录"), QStringLiteral("令牌命令")});
    m_kind->setFixedSize(105, kEditHeight);

    auto *layout = new QVBoxLayout(this);
    // The layout begins inside the frame, so the frame's width is taken off the left margin: with
    // a frame of 1 the margin is 11, and the contents start 12 pixels from the panel's edge. The
    // frame style must be set before this.
    layout->setContentsMargins(12 - frameWidth(), 8, 12, 8);
    layout->setSpacing(4);

    // The preset offer.
    m_offerRow = new QWidget(this);
    auto *offerLayout = new QHBoxLayout(m_offerRow);
    offerLayout->setContentsMargins(0, 0, 0, 0);
    m_offer = makeWrappingLabel(m_offerRow, "PresetOffer");
    m_fill = new QPushButton(QStringLiteral("填入"), m_offerRow);
    m_fill->setObjectName(QStringLiteral("PresetFillButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in an input
    // could then press one of them. The other buttons of this panel are set the same way.
    m_fill->setAutoDefault(false);
    m_fill->setFixedSize(65, 22);
    offerLayout->addWidget(m_offer, 1);
    offerLayout->addWidget(m_fill, 0, Qt::AlignTop);
    layout->addWidget(m_offerRow);

    // What the password field takes instead of the password, after the offer is gone.
    m_passwordHint = makeWrappingLabel(this, "PasswordHint");
    m_passwordHint->hide();
    layout->addWidget(m_passwordHint);

    // The OAuth client.
    m_oauthPart = new QWidget(this);
    auto *grid = new QGridLayout(m_oauthPart);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    grid->setColumnMinimumWidth(0, kLabelWidth);
    m_authorizationUrl = makeEdit(m_oauthPart, "OAuthAuthorizationUrlEdit");
    m_tokenUrl = makeEdit(m_oauthPart, "OAuthTokenUrlEdit");
    m_clientId = makeEdit(m_oauthPart, "OAuthClientIdEdit");
    m_clientSecret = makeEdit(m_oauthPart, "OAuthClientSecretEdit");
    m_clientSecret->setEchoMode(QLineEdit::Password);
    m_clientSecret->setPlaceholderText(QStringLiteral("提供方要求时才填写"));
    m_clientId->setPlaceholderText(QStringLiteral("在邮件提供方为本程序注册应用后得到"));
    m_clientId->setToolTip(QStringLiteral(
        "客户端ID由你自己在邮件提供方的开发者网站注册一个桌面应用后得到（例如 Microsoft 的"
        "“应用注册”、Google Cloud 控制台的“凭据”），本程序不自带客户端ID。"));
    m_scope = makeEdit(m_oauthPart, "OAuthScopeEdit");
    const auto addRow = [this, grid](int row, const QString &caption, QWidget *input) {
        auto *label = new QLabel(caption, m_oauthPart);
        label->setBuddy(input);
        label->setFixedWidth(kLabelWidth);
        grid->addWidget(label, row, 0);
        grid->addWidget(input, row, 1);
    };
    addRow(0, QStringLiteral("授权地址："), m_authorizationUrl);
    addRow(1, QStringLiteral("令牌地址："), m_tokenUrl);
    addRow(2, QStringLiteral("客户端ID："), m_clientId);
    addRow(3, QStringLiteral("客户端密钥："), m_clientSecret);
    addRow(4, QStringLiteral("权限范围："), m_scope);
    auto *signInRow = new QHBoxLayout;
    signInRow->setSpacing(4);
    m_signIn = new QPushButton(QStringLiteral("登录…"), m_oauthPart);
    m_signIn->setObjectName(QStringLiteral("SignInButton"));
    m_signIn->setAutoDefault(false);
    m_signIn->setFixedSize(65, 24);
    m_cancelSignIn = new QPushButton(QStringLiteral("取消"), m_oauthPart);
    m_cancelSignIn->setObjectName(QStringLiteral("SignInCancelButton"));
    m_cancelSignIn->setAutoDefault(false);
    m_cancelSignIn->setFixedSize(65, 24);
    m_cancelSignIn->hide();
    m_signInStatus = makeWrappingLabel(m_oauthPart, "SignInStatus");
    m_signInStatus->setText(kNotSignedIn);
    signInRow->addWidget(m_signIn, 0, Qt::AlignTop);
    signInRow->addWidget(m_cancelSignIn, 0, Qt::AlignTop);
    signInRow->addWidget(m_signInStatus, 1);
    grid->addLayout(signInRow, 5, 1);
    // The sign-in page's address while a sign-in waits, for a browser the program could
    // not open or a page the user closed.
    m_addressRow = new QWidget(m_oauthPart);
    auto *addressRow = new QHBoxLayout(m_addressRow);
    addressRow->setContentsMargins(0, 0, 0, 0);
    addressRow->setSpacing(4);
    m_signInAddress = makeEdit(m_addressRow, "SignInAddressEdit");
    m_signInAddress->setReadOnly(true);
    m_signInAddress->setToolTip(QStringLiteral("登录页面的地址：复制到浏览器中打开"));
    auto *copyAddress = new QPushButton(QStringLiteral("复制"), m_addressRow);
    copyAddress->setObjectName(QStringLiteral("SignInAddressCopyButton"));
    copyAddress->setAutoDefault(false);
    copyAddress->setFixedSize(65, 22);
    connect(copyAddress, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(m_signInAddress->text());
        m_signInAddress->selectAll();
        m_signInAddress->setFocus();
    });
    addressRow->addWidget(m_signInAddress, 1);
    addressRow->addWidget(copyAddress);
    m_addressRow->hide();
    // Spans both columns, since a sign-in address is long and has no caption of its own.
    grid->addWidget(m_addressRow, 6, 0, 1, 2);
    layout->addWidget(m_oauthPart);

    // The token command.
    m_commandPart = new QWidget(this);
    auto *commandRow = new QHBoxLayout(m_commandPart);
    commandRow->setContentsMargins(0, 0, 0, 0);
    commandRow->setSpacing(4);
    m_tokenCommand = makeEdit(m_commandPart, "TokenCommandEdit");
    m_tokenCommand->setPlaceholderText(
        QStringLiteral("例如 oauth2l fetch --scope https://mail.google.com/"));
    m_tokenCommand->setToolTip(
        QStringLiteral("一条输出访问令牌的命令：程序把它的输出当作访问令牌。命令不经过 shell 运行，"
                       "所以不能使用管道、重定向或变量。"));
    auto *commandLabel = new QLabel(QStringLiteral("令牌命令："), m_commandPart);
    commandLabel->setBuddy(m_tokenCommand);
    commandLabel->setFixedWidth(kLabelWidth);
    commandRow->addWidget(commandLabel);
    commandRow->addWidget(m_tokenCommand, 1);
    layout->addWidget(m_commandPart);

    // The default opener, in use until setUrlOpener() replaces it. Its answer may come much later,
    // so openSignInPage() checks that the answer still matters.
    m_openUrl = [](const QUrl &url, QObject *context, std::function<void(bool)> done) {
        platform::openUrlWatched(url, context, std::move(done));
    };
    m_oauth = new account::OAuthClient(this);
    connect(m_oauth, &account::OAuthClient::browserNeeded, this, &SignInPanel::openSignInPage);
    connect(m_oauth, &account::OAuthClient::finished, this, &SignInPanel::showSignInResult);
    connect(m_kind, &QComboBox::currentIndexChanged, this, &SignInPanel::kindChosen);
    connect(m_fill, &QPushButton::clicked, this, &SignInPanel::acceptPreset);
    connect(m_signIn, &QPushButton::clicked, this, &SignInPanel::startSignIn);
    connect(m_cancelSignIn, &QPushButton::clicked, this, &SignInPanel::cancelSignIn);
    // Hidden explicitly, or showing the panel would show the row too. It has to happen before
    // updateVisibility(), which takes a row that is not hidden for an offer on display.
    m_offerRow->hide();
    updateVisibility();
}

account::SignInKind SignInPanel::kind() const
{
    // A combo box without a selection has index -1, which becomes 0, the first entry.
    return static_cast<account::SignInKind>(std::max(0, m_kind->currentIndex()));
}

void SignInPanel::setSettings(const account::MailSettings &settings)
{
    // Ended first, while the inputs still belong to the old settings. The kind set next may run
    // kindChosen(), which then finds nothing to cancel.
    m_oauth->cancel();
    m_kind->setCurrentIndex(static_cast<int>(settings.signIn));
    m_authorizationUrl->setText(settings.oauth.authorizationUrl);
    m_tokenUrl->setText(settings.oauth.tokenUrl);
    m_clientId->setText(settings.oauth.clientId);
    m_clientSecret->setText(settings.oauth.clientSecret);
    m_scope->setText(settings.oauth.scope);
    m_tokenCommand->setText(settings.tokenCommand);
    // Unset means that no sign-in was made here, which differs from an empty token. This and the
    // account's flag must be set before showSignInState(), which reads both for the status text.
    m_newRefreshToken.reset();
    m_accountSignedIn = !settings.oauth.refreshToken.isEmpty();
    m_loginHint = settings.userName;
    showSignInState();
    updateVisibility();
}

void SignInPanel::applyTo(account::MailSettings &settings) const
{
    // The inputs of every kind are written, not just those of the chosen one, so switching the
    // kind loses no text.
    settings.signIn = kind();
    settings.oauth.authorizationUrl = m_authorizationUrl->text().trimmed();
    settings.oauth.tokenUrl = m_tokenUrl->text().trimmed();
    settings.oauth.clientId = m_clientId->text().trimmed();
    // Taken as typed, unlike its neighbours: spaces at the ends of a secret could belong to it.
    settings.oauth.clientSecret = m_clientSecret->text();
    // Scopes are separated by single spaces, so a pasted list with line breaks or double spaces is
    // reduced to that form: "a  b " becomes "a b".
    settings.oauth.scope = m_scope->text().simplified();
    // Three cases: unset leaves the token in `settings` alone, empty erases it, and text replaces
    // it.
    if (m_newRefreshToken)
        settings.oauth.refreshToken = *m_newRefreshToken;
    settings.tokenCommand = m_tokenCommand->text().trimmed();
}

void SignInPanel::offerPresetFor(const QString &address, const account::MailSettings &current)
{
    m_preset = account::presetForAddress(address);
    // The server matches regardless of case and outer spaces. The sign-in kind counts only if the
    // current settings need a login; without one, equal server, port and security are enough to
    // withhold the offer.
    const bool alreadySet =
        m_preset && current.server.trimmed().compare(m_preset->server, Qt::CaseInsensitive) == 0 &&
        current.port == m_preset->port && current.security == m_preset->security &&
        (!current.needsLogin || current.signIn == m_preset->signIn);
    if (!m_preset || alreadySet) {
        m_preset.reset();
        // Asks about the row itself, which may be marked as shown while the panel's window is not.
        // If no offer stood there, updateVisibility() and its signal are spared.
        if (m_offerRow->isVisible() || !m_offerRow->isHidden()) {
            m_offerRow->hide();
            updateVisibility();
        }
        return;
    }
    QString how = m_preset->signIn == account::SignInKind::OAuth
                      ? QStringLiteral("OAuth 登录")
                      : QStringLiteral("密码为") + m_preset->passwordHint;
    // The first call fills %1 and %2, the port then takes the lowest marker left, %3, and the last
    // call fills %4 and %5. Port 587 with StartTls and an OAuth preset ends in "端口
    // 587，STARTTLS，OAuth 登录".
    m_offer->setText(QStringLiteral("%1：%2，端口 %3，%4，%5")
                         .arg(m_preset->name, m_preset->server)
                         .arg(m_preset->port)
                         .arg(securityText(m_preset->security), how));
    m_offerRow->show();
    updateVisibility();
}

void SignInPanel::setAccountSignedIn(bool signedIn)
{
    m_accountSignedIn = signedIn;
    // While a sign-in runs, the status label holds its progress text. The flag is only remembered
    // then, and showSignInState() brings it out once the sign-in is over.
    if (!m_oauth->isBusy())
        showSignedIn();
}

void SignInPanel::renewRefreshToken(const QString &previous, const QString &renewed)
{
    // Only a token gained here is replaced, and only if it is the very one that was renewed; a
    // renewal of the account's own token or of an older one leaves the panel alone. An empty
    // `renewed` turns the status to "未登录" and makes applyTo() erase the token.
    if (m_newRefreshToken && *m_newRefreshToken == previous) {
        m_newRefreshToken = renewed;
        if (!m_oauth->isBusy())
            showSignedIn();
    }
}

void SignInPanel::setPasswordHint(const QString &text)
{
    if (m_passwordHint->text() == text)
        return;
    m_passwordHint->setText(text);
    updateVisibility();
}

void SignInPanel::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // A spontaneous one is the window minimised: the user may be on the browser's page.
    if (event->spontaneous() || !m_oauth->isBusy())
        return;
    // Goes through cancelSignIn() and not just the client, so that the buttons, status and address
    // are back at rest when the panel is shown again.
    cancelSignIn();
}

// A sign-in waiting for the browser belongs to the OAuth choice: another choice ends it.
void SignInPanel::kindChosen()
{
    if (kind() != account::SignInKind::OAuth && m_oauth->isBusy())
        cancelSignIn();
    updateVisibility();
}

// The preset's sign-in goes here; the server settings are the dialog's.
void SignInPanel::acceptPreset()
{
    if (!m_preset)
        return;
    // A copy, because m_preset is reset before the signal goes out, and a slot may call
    // offerPresetFor(), which overwrites it.
    const account::ProviderPreset preset = *m_preset;
    // A sign-in still waiting asked another provider, or the same one for another client.
    if (m_oauth->isBusy())
        cancelSignIn();
    m_kind->setCurrentIndex(static_cast<int>(preset.signIn));
    // The token address is compared before the input is overwritten. If it differs, the token
    // becomes set but empty, so applyTo() erases the stored one; if it is the same, the sign-in is
    // kept. A preset of another kind leaves the OAuth inputs untouched.
    if (preset.signIn == account::SignInKind::OAuth) {
        // Another provider's sign-in is no sign-in here.
        if (m_tokenUrl->text().trimmed() != preset.tokenUrl)
            m_newRefreshToken = QString();
        m_authorizationUrl->setText(preset.authorizationUrl);
        m_tokenUrl->setText(preset.tokenUrl);
        m_scope->setText(preset.scope);
        showSignInState();
    }
    m_preset.reset();
    m_offerRow->hide();
    updateVisibility();
    // Sent last, when the offer is gone and the panel's own inputs are filled, so a slot that
    // reads the panel or asks for a new offer meets a settled state.
    Q_EMIT presetAccepted(preset);
}

// SignInButton "登录…": the system browser shows the provider's page; the answer comes
// back to this program on 127.0.0.1.
void SignInPanel::startSignIn()
{
    // Filled by applyTo() so that the sign-in uses the same trimmed values that would be saved.
    account::MailSettings settings;
    applyTo(settings);
    if (!m_oauth->signIn(settings.oauth, m_loginHint))
        return;
    // Counted only once the client has accepted the sign-in. browserNeeded has to arrive after
    // signIn() returns: an address set during the call would be cleared here, and its run number
    // would be out of date.
    ++m_signInRun;
    m_signInAddress->clear();
    m_signInStatus->setText(kWaitingForBrowser);
    showSignInState();
}

// The page goes to the browser and, whatever the browser does, to the address row: a
// browser may open on another screen, or the user may close its page by mistake.
void SignInPanel::openSignInPage(const QUrl &url)
{
    // Fully encoded, so that the copied text works as an address: a space stays %20. It is set
    // before showSignInState(), which shows the row only if there is text in it.
    m_signInAddress->setText(url.toString(QUrl::FullyEncoded));
    m_signInAddress->setCursorPosition(0);
    showSignInState();
    // Kept by value for the late answer. If run 1 is cancelled the counter goes to 2 and the next
    // start makes it 3, so an answer for run 1 finds 1 != 3 and is dropped, although the client is
    // busy again.
    const int run = m_signInRun;
    m_openUrl(url, this, [this, run](bool opened) {
        if (opened || run != m_signInRun || !m_oauth->isBusy())
            return;
        // The sign-in goes on: only the status changes, and the user can still finish in a browser
        // opened by hand.
        m_signInStatus->setText(kNoBrowser);
        // Selected whole for Ctrl+C, the cursor at its start so that the provider's address
        // shows rather than the end of the query.
        const int length = int(m_signInAddress->text().size());
        m_signInAddress->setFocus();
        // A negative length selects backwards: with 120 characters the selection runs from 120 to
        // 0 and the cursor ends at 0.
        m_signInAddress->setSelection(length, -length);
        Q_EMIT layoutChanged();
    });
}

// SignInCancelButton "取消", and every change that makes a waiting sign-in pointless: the
// listener closes, and the browser's late answer exchanges nothing.
void SignInPanel::cancelSignIn()
{
    // Has to come before showSignInState(), which reads isBusy() to decide what to show. The
    // counter then outdates an opener's answer still on its way.
    m_oauth->cancel();
    ++m_signInRun;
    showSignInState();
}

void SignInPanel::showSignInResult(const account::OAuthResult &result)
{
    // A failed sign-in leaves m_newRefreshToken as it was, so an earlier success made here still
    // counts.
    if (result.ok())
        m_newRefreshToken = result.refreshToken;
    showSignInState();
    // The panel is brought to rest before the message opens, and a panel out of sight raises none.
    if (!result.ok() && isVisible())
        plainWarning(window(), window()->windowTitle(), result.errorText);
}

void SignInPanel::showSignedIn()
{
    // What happened here outranks the account: a set but empty token reads "未登录" even if the
    // account holds one.
    const bool signedIn = m_newRefreshToken ? !m_newRefreshToken->isEmpty() : m_accountSignedIn;
    m_signInStatus->setText(signedIn ? kSignedIn : kNotSignedIn);
}

// "登录…" is there whenever no sign-in runs; "取消" and the address only while one does.
void SignInPanel::showSignInState()
{
    const bool waiting = m_oauth->isBusy();
    m_signIn->setEnabled(!waiting);
    m_cancelSignIn->setVisible(waiting);
    // The status is rewritten only at rest. While waiting it stays with startSignIn() and
    // openSignInPage(), whose texts this would otherwise overwrite.
    if (!waiting) {
        m_signInAddress->clear();
        showSignedIn();
    }
    m_addressRow->setVisible(waiting && !m_signInAddress->text().isEmpty());
    Q_EMIT layoutChanged();
}

void SignInPanel::updateVisibility()
{
    const account::SignInKind chosen = kind();
    m_oauthPart->setVisible(chosen == account::SignInKind::OAuth);
    m_commandPart->setVisible(chosen == account::SignInKind::TokenCommand);
    const bool passwordHint =
        chosen == account::SignInKind::Password && !m_passwordHint->text().isEmpty();
    // The offer speaks of the password already.
    m_passwordHint->setVisible(passwordHint && m_offerRow->isHidden());
    // isHidden() tells whether the row itself was hidden, whereas isVisible() is false for every
    // child of a hidden panel, so a hidden panel could not come back for a new offer. With the
    // password kind, no hint and no offer the panel hides; once offerPresetFor() shows the row,
    // this turns true and the panel returns.
    const bool anything =
        chosen != account::SignInKind::Password || !m_offerRow->isHidden() || passwordHint;
    setVisible(anything);
    Q_EMIT layoutChanged();
}

} // namespace forms
