#pragma once

// The settings dialog's part for the ways of signing in besides the password: the
// choice itself ("登录方式：", placed by the dialog in its own grid), the OAuth client's
// fields with "登录…", which signs in through the system browser, the token command, and
// the offer of a provider's preset for the sender's address. The panel shows only what
// the choice needs and hides itself when nothing is left to show. While a sign-in waits for
// the browser, the panel shows the sign-in page's address to copy and "取消": a browser
// that cannot be opened, or a page closed by mistake, must not leave the user stuck.

#include "account/mailsettings.h"
#include "account/providerpresets.h"

#include <QFrame>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QUrl;

namespace account {
class OAuthClient;
struct OAuthResult;
} // namespace account

namespace forms {

class SignInPanel : public QFrame
{
    Q_OBJECT

public:
    // Opens a web page and says later, through the callback, whether a browser took it
    // (platform::openUrlWatched, or a test's stand-in).
    using UrlOpener =
        std::function<void(const QUrl &url, QObject *context, std::function<void(bool)> done)>;

    explicit SignInPanel(QWidget *parent = nullptr);

    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    // SignInKindBox: index i is the stored value i.
    QComboBox *kindBox() const { return m_kind; }
    account::SignInKind kind() const;

    // Shows `settings`' sign-in; ends a sign-in still waiting for the browser.
    void setSettings(const account::MailSettings &settings);
    // Writes the panel's fields into `settings`. The refresh token only when a sign-in was
    // made here since setSettings() (or a preset of another provider dropped it): the
    // account's own belongs to the account, which may have renewed it meanwhile.
    void applyTo(account::MailSettings &settings) const;
    // Whether the account (not a sign-in made here) holds a refresh token now.
    void setAccountSignedIn(bool signedIn);

    // The account a sign-in asks the provider for.
    void setLoginHint(const QString &userName) { m_loginHint = userName; }
    // Offers the preset of `address`'s provider unless `current` has its values already.
    void offerPresetFor(const QString &address, const account::MailSettings &current);
    // A refresh token the provider replaced during a test mail (`renewed` empty: the
    // provider refused `previous`).
    void renewRefreshToken(const QString &previous, const QString &renewed);
    // What the password field wants for the server chosen (a provider's authorisation code
    // rather than the account's password); shown with the password sign-in, empty: nothing.
    void setPasswordHint(const QString &text);

Q_SIGNALS:
    // The user accepted the offered preset: the dialog fills in its own inputs. The panel
    // has taken the preset's sign-in kind and OAuth addresses by then.
    void presetAccepted(const account::ProviderPreset &preset);
    // Something shown or hidden: the dialog's height follows.
    void layoutChanged();

protected:
    // The dialog closed (any way), or the panel went away with its kind: a sign-in still
    // going on ends, its listener closed, and no code is exchanged afterwards.
    void hideEvent(QHideEvent *event) override;

private:
    void kindChosen();
    void acceptPreset();
    void startSignIn();
    void openSignInPage(const QUrl &url);
    void cancelSignIn();
    void showSignInResult(const account::OAuthResult &result);
    void showSignedIn();
    void showSignInState();
    void updateVisibility();

    QComboBox *m_kind = nullptr;
    QWidget *m_offerRow = nullptr;
    QLabel *m_offer = nullptr;
    QPushButton *m_fill = nullptr;
    QWidget *m_oauthPart = nullptr;
    QLineEdit *m_authorizationUrl = nullptr;
    QLineEdit *m_tokenUrl = nullptr;
    QLineEdit *m_clientId = nullptr;
    QLineEdit *m_clientSecret = nullptr;
    QLineEdit *m_scope = nullptr;
    QPushButton *m_signIn = nullptr;
    QPushButton *m_cancelSignIn = nullptr;
    QLabel *m_signInStatus = nullptr;
    QWidget *m_addressRow = nullptr;
    QLineEdit *m_signInAddress = nullptr;
    QLabel *m_passwordHint = nullptr;
    QWidget *m_commandPart = nullptr;
    QLineEdit *m_tokenCommand = nullptr;

    account::OAuthClient *m_oauth = nullptr;
    UrlOpener m_openUrl;
    // Counts the sign-ins started, so that a browser's late answer for one that ended
    // cannot speak for the next.
    int m_signInRun = 0;
    // What a sign-in made here left, saved with "确定"; empty: the sign-in was dropped.
    std::optional<QString> m_newRefreshToken;
    bool m_accountSignedIn = false;
    QString m_loginHint;
    std::optional<account::ProviderPreset> m_preset;
};

} // namespace forms
