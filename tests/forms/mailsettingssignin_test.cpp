// The settings dialog's sign-in part: the sign-in kinds and the fields each needs, the
// provider preset offered from the sender's address and filled only when accepted, and
// "登录…" through the (test's) browser to a confirmed OAuth account that sends a test mail,
// and the account's refresh token kept by the account, never spent by the dialog.
#include "forms/mailsettingsdialog.h"
#include "forms/signinpanel.h"

#include "support/fakeautostart.h"
#include "support/fakeoauthprovider.h"
#include "support/fakesmtpserver.h"
#include "support/hostpath.h"
#include "support/modalwatcher.h"
#include "support/realsmtpserver.h"
#include "support/scheduledmails.h"
#include "support/testfiles.h"

#include "account/oauthclient.h"
#include "platform/secretprotector.h"
#include "tasks/taskbook.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <iostream>

using forms::MailSettingsDialog;
using namespace account;
using namespace tasks;
using namespace Qt::Literals::StringLiterals;

// Stands in for the system browser of `dialog`'s sign-in: keeps each address the program
// asks to open and says, as the desktop's opener does a moment later, whether a browser
// took it. Gone, it leaves a desktop without a browser behind.
class RecordingBrowser
{
public:
    explicit RecordingBrowser(QWidget *dialog, bool browserOpens = true)
        : m_panel(dialog->findChild<forms::SignInPanel *>(u"SignInPanel"_s))
    {
        m_panel->setUrlOpener([this, browserOpens](const QUrl &url, QObject *context,
                                                   std::function<void(bool)> done) {
            opened.append(url);
            QTimer::singleShot(0, context, [done, browserOpens] { done(browserOpens); });
        });
    }
    ~RecordingBrowser()
    {
        if (m_panel)
            m_panel->setUrlOpener(
                [](const QUrl &, QObject *context, std::function<void(bool)> done) {
                    QTimer::singleShot(0, context, [done] { done(false); });
                });
    }
    QList<QUrl> opened;

private:
    QPointer<forms::SignInPanel> m_panel;
};

namespace {

class SignInDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_keys.isValid());
        m_protector = platform::createPlatformSecretProtector(m_keys.path());
        book = std::make_unique<TaskBook>(m_dir.path(), m_protector.get(), &standingClock());
        book->load();
        dialog = std::make_unique<MailSettingsDialog>(book.get(), &standingClock(), &autostart,
                                                      u"/opt/vantoreshel/vantoreshel"_s);
        dialog->show();
        ASSERT_TRUE(dialog->isVisible());
    }

    template<typename T = QLineEdit> T *w(const char *name) const
    {
        T *found = dialog->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static void type(QLineEdit *edit, const QString &text)
    {
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    QComboBox *kind() const { return w<QComboBox>("SignInKindBox"); }
    void chooseKind(SignInKind chosen) const
    {
        QTest::keyClick(kind(), Qt::Key_Home);
        for (int i = 0; i < static_cast<int>(chosen); ++i)
            QTest::keyClick(kind(), Qt::Key_Down);
        ASSERT_EQ(kind()->currentIndex(), static_cast<int>(chosen));
    }
    bool shows(const char *name) const { return w<QWidget>(name)->isVisible(); }
    int outerHeight() const
    {
        waitUntil([this] { return dialog->frameGeometry().width() >= 383; });
        return dialog->frameGeometry().height();
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_keys;
    std::unique_ptr<platform::SecretProtector> m_protector;
    FakeAutostart autostart;
    std::unique_ptr<TaskBook> book;
    std::unique_ptr<MailSettingsDialog> dialog;
};

TEST_F(SignInDialogTest, EachKindShowsTheFieldsItNeeds)
{
    EXPECT_EQ(kind()->currentText(), u"密码"_s);
    EXPECT_FALSE(kind()->isEnabled()) << "follows CheckBox1 like the login inputs";
    EXPECT_FALSE(shows("SignInPanel"));
    EXPECT_EQ(outerHeight(), 314);

    w<QCheckBox>("CheckBox1")->click();
    EXPECT_TRUE(kind()->isEnabled());
    EXPECT_TRUE(w("Edit5")->isEnabled());

    chooseKind(SignInKind::OAuth);
    EXPECT_TRUE(shows("SignInPanel"));
    for (const char *name : {"OAuthAuthorizationUrlEdit", "OAuthTokenUrlEdit", "OAuthClientIdEdit",
                             "OAuthClientSecretEdit", "OAuthScopeEdit", "SignInButton"})
        EXPECT_TRUE(shows(name)) << name;
    EXPECT_FALSE(shows("TokenCommandEdit"));
    EXPECT_EQ(w<QPushButton>("SignInButton")->text(), u"登录…"_s);
    EXPECT_EQ(w<QLabel>("SignInStatus")->text(), u"未登录"_s);
    EXPECT_FALSE(w("Edit5")->isEnabled()) << "no password with a token";
    EXPECT_TRUE(w("Edit4")->isEnabled()) << "the login name still counts";
    EXPECT_GT(outerHeight(), 314);

    chooseKind(SignInKind::TokenCommand);
    EXPECT_TRUE(shows("TokenCommandEdit"));
    EXPECT_FALSE(shows("SignInButton"));
    type(w("TokenCommandEdit"), u"oauth2l fetch --scope 'https://mail.google.com/'"_s);
    w<QPushButton>("BitBtn1")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(book->mailSettings().signIn, SignInKind::TokenCommand);
    EXPECT_EQ(book->mailSettings().tokenCommand,
              u"oauth2l fetch --scope 'https://mail.google.com/'"_s);

    dialog->show();
    EXPECT_EQ(kind()->currentIndex(), static_cast<int>(SignInKind::TokenCommand));
    chooseKind(SignInKind::Password);
    EXPECT_FALSE(shows("SignInPanel"));
    EXPECT_EQ(outerHeight(), 314);
}

TEST_F(SignInDialogTest, PresetIsOfferedAndFilledOnlyWhenAccepted)
{
    type(w("Edit1"), u"someone@example.org"_s);
    EXPECT_FALSE(shows("PresetOffer"));

    type(w("Edit1"), u"12345@qq.com"_s);
    ASSERT_TRUE(shows("PresetOffer"));
    EXPECT_TRUE(
        w<QLabel>("PresetOffer")->text().startsWith(u"QQ邮箱：smtp.qq.com，端口 465，SSL/TLS"_s))
        << w<QLabel>("PresetOffer")->text().toStdString();
    EXPECT_EQ(w("Edit3")->text(), QString()) << "nothing filled before the user accepts";

    w<QPushButton>("PresetFillButton")->click();
    EXPECT_EQ(w("Edit3")->text(), u"smtp.qq.com"_s);
    EXPECT_EQ(w<QSpinBox>("PortSpinBox")->value(), 465);
    EXPECT_EQ(w<QComboBox>("SecurityComboBox")->currentText(), u"SSL/TLS"_s);
    EXPECT_TRUE(w<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_EQ(w("Edit4")->text(), u"12345@qq.com"_s);
    EXPECT_EQ(kind()->currentIndex(), static_cast<int>(SignInKind::Password));
    EXPECT_FALSE(shows("PresetOffer")) << "the settings are the preset's now";

    // An OAuth provider brings its addresses and scope, never a client id.
    type(w("Edit1"), u"me@gmail.com"_s);
    ASSERT_TRUE(shows("PresetOffer"));
    w<QPushButton>("PresetFillButton")->click();
    EXPECT_EQ(w("Edit3")->text(), u"smtp.gmail.com"_s);
    EXPECT_EQ(w<QSpinBox>("PortSpinBox")->value(), 587);
    EXPECT_EQ(kind()->currentIndex(), static_cast<int>(SignInKind::OAuth));
    EXPECT_EQ(w("OAuthTokenUrlEdit")->text(), u"https://oauth2.googleapis.com/token"_s);
    EXPECT_EQ(w("OAuthScopeEdit")->text(), u"https://mail.google.com/"_s);
    EXPECT_EQ(w("OAuthClientIdEdit")->text(), QString());
    EXPECT_EQ(w("Edit4")->text(), u"me@gmail.com"_s) << "the name the last preset filled goes";

    // Nothing was kept: Esc discards.
    QTest::keyClick(w("Edit3"), Qt::Key_Escape);
    EXPECT_EQ(book->mailSettings(), MailSettings{});
}

// The offer of every provider is readable to its last character: its label is as tall as
// its wrapped lines at the width it has, and inside the window. Also with a larger font,
// which wraps the offers into more lines than the usual one.
TEST_F(SignInDialogTest, PresetOfferIsShownWhole)
{
    const QFont usual = QApplication::font();
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(usual); });
    for (const qreal scale : {1.0, 1.6}) {
        if (scale > 1 && runsUnderWine()) {
            // Wine's wider fallback fonts make the larger one outgrow its screen.
            std::cout
                << "note: the 1.6x font is left out under Wine, whose fonts outgrow the screen\n";
            continue;
        }
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * scale);
        QApplication::setFont(font);
        dialog = std::make_unique<MailSettingsDialog>(book.get(), &standingClock(), &autostart,
                                                      u"/opt/vantoreshel/vantoreshel"_s);
        dialog->show();
        for (const QString &address :
             {u"zhangsan@qq.com"_s, u"me@outlook.com"_s, u"me@163.com"_s, u"me@icloud.com"_s}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2×").arg(address).arg(scale).toStdString());
            type(w("Edit1"), address);
            auto *offer = w<QLabel>("PresetOffer");
            ASSERT_TRUE(shows("PresetOffer"));
            const auto fits = [&] {
                const int needed = offer->heightForWidth(offer->width());
                auto *panel = w<QWidget>("SignInPanel");
                const QRect inPanel(offer->mapTo(panel, QPoint()), offer->size());
                return needed > 0 && needed <= offer->height() &&
                       panel->contentsRect().contains(inPanel);
            };
            // Where the screen has room, the window is as tall as its lines: nothing to
            // scroll to. Only a window as tall as the screen scrolls.
            const auto noScrolling = [&] {
                return dialog->frameGeometry().height() + 8 >=
                           dialog->screen()->availableGeometry().height() ||
                       !w<QScrollArea>("SettingsScrollArea")->verticalScrollBar()->isVisible();
            };
            EXPECT_TRUE(waitUntil(noScrolling, 2000));
            EXPECT_TRUE(waitUntil(fits, 2000))
                << offer->heightForWidth(offer->width()) << " > " << offer->height() << " for "
                << offer->text().toStdString();
        }
    }
}

// "填入" puts the address into "用户名" (the providers here log in with it), unless the
// user typed a name of their own for this address.
TEST_F(SignInDialogTest, FillSetsTheUserNameUnlessTypedForThisAddress)
{
    // Offers the preset of `address` again, as when the user comes back to it, and takes it.
    const auto fillFor = [this](const QString &address) {
        type(w("Edit3"), u"mail.example.org"_s);
        type(w("Edit1"), address);
        ASSERT_TRUE(shows("PresetOffer")) << address.toStdString();
        w<QPushButton>("PresetFillButton")->click();
    };
    fillFor(u"12345@qq.com"_s);
    EXPECT_EQ(w("Edit4")->text(), u"12345@qq.com"_s);
    fillFor(u"me@outlook.com"_s);
    EXPECT_EQ(w("Edit4")->text(), u"me@outlook.com"_s) << "one the last preset filled goes";

    type(w("Edit4"), u"corp\\me"_s);
    fillFor(u"me@outlook.com"_s);
    EXPECT_EQ(w("Edit4")->text(), u"corp\\me"_s) << "typed for this address";
    fillFor(u"12345@qq.com"_s);
    EXPECT_EQ(w("Edit4")->text(), u"12345@qq.com"_s) << "typed for another address";

    // A name typed before any address belongs to the address typed next.
    w("Edit1")->selectAll();
    QTest::keyClick(w("Edit1"), Qt::Key_Backspace);
    ASSERT_EQ(w("Edit1")->text(), QString());
    type(w("Edit4"), u"login-name"_s);
    fillFor(u"me@163.com"_s);
    EXPECT_EQ(w("Edit4")->text(), u"login-name"_s);
    fillFor(u"me@126.com"_s);
    EXPECT_EQ(w("Edit4")->text(), u"me@126.com"_s);

    // One kept with "确定" is the user's for the address kept with it.
    type(w("Edit4"), u"kept-login"_s);
    w<QPushButton>("BitBtn1")->click();
    ASSERT_FALSE(dialog->isVisible());
    dialog->show();
    fillFor(u"me@126.com"_s);
    EXPECT_EQ(w("Edit4")->text(), u"kept-login"_s);
}

// Where the server takes an authorisation code (or an app password) rather than the
// account's password, the password field says so, also after "填入" took the offer away
// and when the dialog opens again.
TEST_F(SignInDialogTest, PasswordFieldNamesWhatItTakes)
{
    const struct
    {
        QString address;
        QString placeholder; // empty: the account's own password, no hint
    } cases[] = {
        {u"12345@qq.com"_s, u"填写授权码"_s},
        {u"me@163.com"_s, u"填写授权码"_s},
        {u"me@icloud.com"_s, u"填写应用专用密码"_s},
        {u"me@aliyun.com"_s, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        type(w("Edit3"), u"mail.example.org"_s);
        type(w("Edit1"), c.address);
        w<QPushButton>("PresetFillButton")->click();
        EXPECT_EQ(w("Edit5")->placeholderText(), c.placeholder);
        EXPECT_EQ(shows("PasswordHint"), !c.placeholder.isEmpty());
        if (!c.placeholder.isEmpty()) {
            EXPECT_TRUE(w<QLabel>("PasswordHint")->text().contains(c.placeholder.mid(2)));
        }
    }

    type(w("Edit1"), u"12345@qq.com"_s);
    w<QPushButton>("PresetFillButton")->click();
    ASSERT_TRUE(shows("PasswordHint"));
    chooseKind(SignInKind::TokenCommand);
    EXPECT_FALSE(shows("PasswordHint")) << "no password with a token";
    EXPECT_EQ(w("Edit5")->placeholderText(), QString());
    chooseKind(SignInKind::Password);
    w<QPushButton>("BitBtn1")->click();
    dialog->show();
    EXPECT_FALSE(shows("PresetOffer"));
    EXPECT_TRUE(shows("PasswordHint"));
    EXPECT_EQ(w("Edit5")->placeholderText(), u"填写授权码"_s);
}

// A desktop whose browser cannot be opened: the panel says so and shows the page's address
// to copy; "取消" ends the sign-in, and "登录…" is there again whenever none runs.
TEST_F(SignInDialogTest, SignInWithoutABrowserShowsTheAddressAndCancels)
{
    QTemporaryDir tokens;
    ASSERT_TRUE(tokens.isValid());
    FakeOAuthProvider provider(tokens.filePath(u"valid"_s));
    RecordingBrowser noBrowser(dialog.get(), false);
    w<QCheckBox>("CheckBox1")->click();
    chooseKind(SignInKind::OAuth);
    type(w("OAuthAuthorizationUrlEdit"), provider.authorizationUrl());
    type(w("OAuthTokenUrlEdit"), provider.tokenUrl());
    type(w("OAuthClientIdEdit"), QString::fromLatin1(FakeOAuthProvider::ClientId));
    auto *signIn = w<QPushButton>("SignInButton");
    auto *cancel = w<QPushButton>("SignInCancelButton");
    auto *address = w("SignInAddressEdit");

    const auto startSignIn = [&] {
        signIn->click();
        ASSERT_TRUE(waitUntil(
            [&] { return w<QLabel>("SignInStatus")->text().startsWith(u"无法打开浏览器"_s); }));
        EXPECT_FALSE(signIn->isEnabled());
        EXPECT_TRUE(shows("SignInCancelButton"));
        ASSERT_TRUE(shows("SignInAddressEdit"));
        EXPECT_TRUE(address->isReadOnly());
        EXPECT_EQ(QUrl(address->text()), noBrowser.opened.last());
    };
    startSignIn();
    EXPECT_TRUE(address->text().startsWith(provider.authorizationUrl())) << "from its start";
    EXPECT_EQ(address->selectedText(), address->text()) << "ready to copy";
    EXPECT_EQ(address->cursorPosition(), 0) << "the provider's address shows";
    const QUrl page(address->text());

    cancel->click();
    EXPECT_TRUE(signIn->isEnabled());
    EXPECT_FALSE(shows("SignInCancelButton"));
    EXPECT_FALSE(shows("SignInAddressEdit"));
    EXPECT_EQ(w<QLabel>("SignInStatus")->text(), u"未登录"_s);
    EXPECT_NE(fetchLikeABrowser(page), 200) << "nothing listens any more";
    EXPECT_EQ(provider.codeExchanges(), 0);

    // Whatever ends a waiting sign-in gives "登录…" back: another provider's preset...
    startSignIn();
    type(w("Edit1"), u"me@outlook.com"_s);
    w<QPushButton>("PresetFillButton")->click();
    EXPECT_TRUE(signIn->isEnabled());
    EXPECT_FALSE(shows("SignInCancelButton"));
    EXPECT_EQ(w<QLabel>("SignInStatus")->text(), u"未登录"_s);
    // ...another sign-in kind...
    type(w("OAuthAuthorizationUrlEdit"), provider.authorizationUrl());
    type(w("OAuthTokenUrlEdit"), provider.tokenUrl());
    type(w("OAuthClientIdEdit"), QString::fromLatin1(FakeOAuthProvider::ClientId));
    startSignIn();
    chooseKind(SignInKind::Password);
    chooseKind(SignInKind::OAuth);
    EXPECT_TRUE(signIn->isEnabled());
    EXPECT_FALSE(shows("SignInAddressEdit"));
    // ...and the browser's page used after all, once the user copied the address.
    startSignIn();
    EXPECT_EQ(fetchLikeABrowser(QUrl(address->text())), 200);
    ASSERT_TRUE(waitUntil([&] { return w<QLabel>("SignInStatus")->text() == u"已登录"_s; }, 20000));
    EXPECT_TRUE(signIn->isEnabled());
    EXPECT_FALSE(shows("SignInCancelButton"));
    EXPECT_FALSE(shows("SignInAddressEdit"));
}

// At any scale (this test also runs with QT_SCALE_FACTOR=2) the dialog at its tallest, with
// the OAuth fields and a sign-in waiting, stands inside the screen's free area and every
// input can be scrolled to; it scrolls only where the screen is too small for it.
TEST_F(SignInDialogTest, TheDialogOpensInsideTheScreenAtAnyScale)
{
    QTemporaryDir tokens;
    ASSERT_TRUE(tokens.isValid());
    FakeOAuthProvider provider(tokens.filePath(u"valid"_s));
    RecordingBrowser noBrowser(dialog.get(), false);
    type(w("Edit1"), u"zhangsan@qq.com"_s);
    w<QCheckBox>("CheckBox1")->click();
    chooseKind(SignInKind::OAuth);
    type(w("OAuthAuthorizationUrlEdit"), provider.authorizationUrl());
    type(w("OAuthTokenUrlEdit"), provider.tokenUrl());
    type(w("OAuthClientIdEdit"), QString::fromLatin1(FakeOAuthProvider::ClientId));
    w<QPushButton>("SignInButton")->click();
    ASSERT_TRUE(waitUntil([&] { return shows("SignInAddressEdit"); }));
    ASSERT_TRUE(shows("PresetOffer"));

    const QRect area = dialog->screen()->availableGeometry();
    const auto inside = [&] {
        return area.contains(dialog->frameGeometry());
    };
    EXPECT_TRUE(waitUntil(inside, 2000))
        << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y() << " "
        << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height() << " in "
        << area.width() << "x" << area.height();
    auto *scroller = w<QScrollArea>("SettingsScrollArea");
    QApplication::processEvents(); // the layouts the new rows asked for
    for (const char *name :
         {"Edit1", "Edit3", "PresetFillButton", "OAuthClientIdEdit", "OAuthClientSecretEdit",
          "OAuthScopeEdit", "SignInButton", "SignInCancelButton", "SignInAddressEdit", "BitBtn1"}) {
        QWidget *input = w<QWidget>(name);
        const QPoint centre = input->mapTo(scroller->widget(), input->rect().center());
        scroller->ensureVisible(centre.x(), centre.y(), input->width() / 2 + 1,
                                input->height() / 2 + 1);
        const QRect shown(input->mapTo(scroller->viewport(), QPoint()), input->size());
        EXPECT_TRUE(scroller->viewport()->rect().contains(shown))
            << name << " at " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
            << shown.height() << " in " << scroller->viewport()->width() << "x"
            << scroller->viewport()->height() << " content " << scroller->widget()->width() << "x"
            << scroller->widget()->height() << " bars "
            << scroller->horizontalScrollBar()->maximum() << "/"
            << scroller->verticalScrollBar()->maximum();
    }
    if (area.height() >= 700 && area.width() >= 600) {
        EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());
        EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());
    }
}

TEST_F(SignInDialogTest, SignInThroughTheBrowserIsKeptWithOkAndSendsATestMail)
{
    QTemporaryDir tokens;
    ASSERT_TRUE(tokens.isValid());
    FakeOAuthProvider provider(tokens.filePath(u"valid"_s));
    RealSmtpServer server;
    server.setOAuthTokens(tokens.filePath(u"valid"_s));
    ASSERT_EQ(server.start(), QString());
    RecordingBrowser browser(dialog.get());

    type(w("Edit1"), u"me@mailint.test"_s);
    type(w("Edit3"), u"127.0.0.1"_s);
    w<QSpinBox>("PortSpinBox")->setValue(server.port());
    w<QCheckBox>("CheckBox1")->click();
    type(w("Edit4"), QString::fromUtf8(RealSmtpServer::User));
    chooseKind(SignInKind::OAuth);
    type(w("OAuthAuthorizationUrlEdit"), provider.authorizationUrl());
    type(w("OAuthTokenUrlEdit"), provider.tokenUrl());
    type(w("OAuthClientIdEdit"), QString::fromLatin1(FakeOAuthProvider::ClientId));

    w<QPushButton>("SignInButton")->click();
    EXPECT_FALSE(w<QPushButton>("SignInButton")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !browser.opened.isEmpty(); }));
    EXPECT_EQ(QUrlQuery(browser.opened.first()).queryItemValue(u"login_hint"_s),
              QString::fromUtf8(RealSmtpServer::User));
    EXPECT_EQ(fetchLikeABrowser(browser.opened.first()), 200);
    ASSERT_TRUE(waitUntil([&] { return w<QLabel>("SignInStatus")->text() == u"已登录"_s; }, 20000));
    EXPECT_TRUE(w<QPushButton>("SignInButton")->isEnabled());
    EXPECT_TRUE(book->mailSettings().oauth.refreshToken.isEmpty()) << "kept only with 确定";

    ModalWatcher watcher;
    w<QPushButton>("TestMailButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !watcher.texts.isEmpty(); }, 20000));
    EXPECT_TRUE(watcher.texts.first().startsWith(u"测试邮件已发往 me@mailint.test。"_s))
        << watcher.texts.first().toStdString();
    ASSERT_EQ(server.oauthLogins().size(), 1);
    EXPECT_EQ(server.oauthLogins().first().value(u"mechanism").toString(), u"OAUTHBEARER"_s);

    w<QPushButton>("BitBtn1")->click();
    EXPECT_FALSE(dialog->isVisible());
    const MailSettings &kept = book->mailSettings();
    EXPECT_EQ(kept.signIn, SignInKind::OAuth);
    EXPECT_EQ(kept.oauth.clientId, QString::fromLatin1(FakeOAuthProvider::ClientId));
    EXPECT_EQ(kept.oauth.refreshToken, provider.lastRefreshToken());
    EXPECT_FALSE(TestFiles::read(m_dir.filePath(kSettingsFileName))
                     .contains(provider.lastRefreshToken().toLatin1()));

    dialog->show();
    EXPECT_EQ(w<QLabel>("SignInStatus")->text(), u"已登录"_s);
}

TEST_F(SignInDialogTest, SignInThatCannotStartSaysWhy)
{
    RecordingBrowser browser(dialog.get());
    w<QCheckBox>("CheckBox1")->click();
    chooseKind(SignInKind::OAuth);
    type(w("OAuthTokenUrlEdit"), u"https://login.example.test/token"_s);
    ModalWatcher watcher;
    w<QPushButton>("SignInButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !watcher.texts.isEmpty(); }));
    EXPECT_EQ(watcher.texts, QStringList{u"请先填写 OAuth 客户端 ID。"_s});
    EXPECT_TRUE(browser.opened.isEmpty());
    EXPECT_EQ(w<QLabel>("SignInStatus")->text(), u"未登录"_s);
}

// An account signed in earlier with a provider that rotates its refresh tokens and revokes
// the whole sign-in when a spent one comes back, daily mails at 10:00 and 10:01, and the
// dialog open.
class OAuthAccountDialogTest : public SignInDialogTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid() && m_tokens.isValid());
        ASSERT_TRUE(ScheduledMails::write(m_dir.path(), u"rcpt@mailint.test"_s, 2));
        SignInDialogTest::SetUp();
        dialog->hide();
        provider = std::make_unique<FakeOAuthProvider>(m_tokens.filePath(u"valid"_s));
        provider->setRotateRefreshTokens(true);
        server.setOAuthTokens(m_tokens.filePath(u"valid"_s));
        ASSERT_EQ(server.start(), QString());

        MailSettings account;
        account.senderAddress = u"me@mailint.test"_s;
        account.server = u"127.0.0.1"_s;
        account.port = server.port();
        account.needsLogin = true;
        account.userName = QString::fromUtf8(RealSmtpServer::User);
        account.signIn = SignInKind::OAuth;
        account.oauth.authorizationUrl = provider->authorizationUrl();
        account.oauth.tokenUrl = provider->tokenUrl();
        account.oauth.clientId = QString::fromLatin1(FakeOAuthProvider::ClientId);
        account::OAuthClient client;
        QSignalSpy browser(&client, &account::OAuthClient::browserNeeded);
        QSignalSpy finished(&client, &account::OAuthClient::finished);
        ASSERT_TRUE(client.signIn(account.oauth));
        ASSERT_TRUE(waitUntil([&] { return browser.count() > 0; }));
        ASSERT_EQ(fetchLikeABrowser(browser.first().first().toUrl()), 200);
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
        account.oauth.refreshToken =
            finished.first().first().value<account::OAuthResult>().refreshToken;
        ASSERT_FALSE(account.oauth.refreshToken.isEmpty());
        ASSERT_TRUE(book->setMailSettings(account, nullptr));
        mails = std::make_unique<ScheduledMails>(book.get());
        dialog->show();
        ASSERT_EQ(w<QLabel>("SignInStatus")->text(), u"已登录"_s);
    }

    QString storedRefreshToken() const
    {
        TaskBook reloaded(m_dir.path(), m_protector.get(), &standingClock());
        reloaded.load();
        return reloaded.mailSettings().oauth.refreshToken;
    }

    // "发送测试邮件" and the box that answers it.
    QString sendTestMail()
    {
        ModalWatcher watcher;
        w<QPushButton>("TestMailButton")->click();
        if (!waitUntil([&] { return !watcher.texts.isEmpty(); }, 30000))
            return {};
        return watcher.texts.first();
    }

    // The mail of 10:`minute` goes, with the token the account holds then.
    void expectScheduledMailGoes(int minute, int storedBefore)
    {
        ASSERT_TRUE(mails->runMinute(minute));
        EXPECT_FALSE(server.waitForMessage(storedBefore + 1).isEmpty());
        EXPECT_EQ(server.storedCount(), storedBefore + 1);
        EXPECT_EQ(provider->spentTokensPresented(), 0);
        EXPECT_EQ(book->mailSettings().oauth.refreshToken, provider->lastRefreshToken());
        EXPECT_EQ(storedRefreshToken(), provider->lastRefreshToken());
    }

    QTemporaryDir m_tokens;
    std::unique_ptr<FakeOAuthProvider> provider;
    RealSmtpServer server;
    std::unique_ptr<ScheduledMails> mails;
};

// The test mail renews the account's token: the account keeps the new one at once, and
// Escape cannot leave the spent one behind.
TEST_F(OAuthAccountDialogTest, TestMailThenEscapeLeavesTheRenewedToken)
{
    const QString before = book->mailSettings().oauth.refreshToken;
    EXPECT_TRUE(sendTestMail().startsWith(u"测试邮件已发往 me@mailint.test。"_s));
    EXPECT_NE(provider->lastRefreshToken(), before);
    EXPECT_EQ(storedRefreshToken(), provider->lastRefreshToken()) << "on disk before Escape";
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    expectScheduledMailGoes(0, 1);
}

// A scheduled mail renews the token while the dialog is open; "确定" then keeps the
// account's new token, not the one the dialog saw when it opened.
TEST_F(OAuthAccountDialogTest, OkAfterAScheduledMailKeepsTheRenewedToken)
{
    expectScheduledMailGoes(0, 0);
    type(w("Edit2"), u"Another Name"_s);
    w<QPushButton>("BitBtn1")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(book->mailSettings().senderName, u"Another Name"_s);
    expectScheduledMailGoes(1, 1);
}

// The provider no longer takes the account's token: the panel says so and the account is
// signed out, so the dialog opens on "未登录" the next time too.
TEST_F(OAuthAccountDialogTest, RefusedTokenShowsSignedOut)
{
    provider->revokeRefreshTokens();
    const QString box = sendTestMail();
    EXPECT_TRUE(box.contains(u"登录令牌已失效，请重新登录"_s)) << box.toStdString();
    EXPECT_EQ(w<QLabel>("SignInStatus")->text(), u"未登录"_s);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(storedRefreshToken(), QString());
    dialog->show();
    EXPECT_EQ(w<QLabel>("SignInStatus")->text(), u"未登录"_s);
}

// A sign-in made in the dialog is written only with "确定"; closing the dialog ends a
// sign-in still waiting, and the browser's late answer exchanges nothing.
TEST_F(OAuthAccountDialogTest, SignInHereIsKeptOnlyWithOkAndEndsWithTheDialog)
{
    RecordingBrowser browser(dialog.get());
    const QString accountToken = book->mailSettings().oauth.refreshToken;
    const int exchanges = provider->codeExchanges();

    w<QPushButton>("SignInButton")->click();
    ASSERT_TRUE(waitUntil([&] { return browser.opened.size() == 1; }));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_NE(fetchLikeABrowser(browser.opened.first()), 200) << "nothing listens any more";
    EXPECT_EQ(provider->codeExchanges(), exchanges);

    dialog->show();
    EXPECT_TRUE(w<QPushButton>("SignInButton")->isEnabled());
    w<QPushButton>("SignInButton")->click();
    ASSERT_TRUE(waitUntil([&] { return browser.opened.size() == 2; }));
    EXPECT_EQ(fetchLikeABrowser(browser.opened.last()), 200);
    ASSERT_TRUE(waitUntil([&] { return provider->codeExchanges() == exchanges + 1; }));
    ASSERT_TRUE(waitUntil([&] { return w<QPushButton>("SignInButton")->isEnabled(); }));
    const QString signedInHere = provider->lastRefreshToken();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(storedRefreshToken(), accountToken) << "Escape keeps the account's";

    dialog->show();
    w<QPushButton>("SignInButton")->click();
    ASSERT_TRUE(waitUntil([&] { return browser.opened.size() == 3; }));
    EXPECT_EQ(fetchLikeABrowser(browser.opened.last()), 200);
    ASSERT_TRUE(waitUntil([&] { return provider->codeExchanges() == exchanges + 2; }));
    ASSERT_TRUE(waitUntil([&] { return w<QPushButton>("SignInButton")->isEnabled(); }));
    EXPECT_NE(provider->lastRefreshToken(), signedInHere);
    w<QPushButton>("BitBtn1")->click();
    EXPECT_EQ(storedRefreshToken(), provider->lastRefreshToken());
    expectScheduledMailGoes(0, 0);
}

} // namespace

#include "support/fakeclock.h"
