#pragma once

#include "account/mailsettings.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace platform {
class Autostart;
}

namespace account {
struct ProviderPreset;
}

namespace tasks {
class Clock;
class TaskMailer;
class TaskBook;
struct TaskMailResult;
} // namespace tasks

namespace forms {

class SignInPanel;

// The mail account, how the connection to the server is protected, and the start with
// the desktop session. Shows the task book's mail settings each time it opens; only "确定"
// (also Enter) takes the inputs over, sets or removes the autostart entry and saves. Esc
// and the close box take nothing over. "发送测试邮件" tries the inputs as they stand with a
// mail to the sender's own address, without keeping them; the window stays usable and
// says that the mail is on its way until the answer comes. The sign-in kinds besides the
// password, and the provider presets, live in a panel of their own below (signinpanel.h),
// which shows only when it has something to show.
class MailSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // `clock` (not null) is the test mail's: its Date, and the end of an access token it
    // gets. `autostart` may be null (no autostart on this system); then the
    // choice is only stored.
    MailSettingsDialog(tasks::TaskBook *book, const tasks::Clock *clock,
                       platform::Autostart *autostart, QString executablePath,
                       QWidget *parent = nullptr);
    // The sign-in panel still tells of its layout while the dialog is being destroyed (it
    // ends a waiting sign-in as it is hidden): the dialog no longer listens by then.
    ~MailSettingsDialog() override;

public Q_SLOTS:
    void confirm(); // BitBtn1 "确定"
    void sendTestMail();

protected:
    void setVisible(bool visible) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void enableLogin(bool on);
    void securityChosen(int index);
    void updatePlainPasswordWarning();
    void updatePasswordHint();
    bool userNameTypedForAddress(const QString &address) const;
    bool refuseBadSender(bool required);
    bool refuseBadCaFile();
    void chooseCaFile();
    account::MailSettings settingsFromInputs() const;
    void showTestMailResult(const tasks::TaskMailResult &result);
    void keepRenewedToken(const QString &previous, const QString &renewed);
    void fillPreset(const account::ProviderPreset &preset);
    void fitHeight();
    void keepInsideScreen();

    tasks::TaskBook *m_book;
    platform::Autostart *m_autostart;
    QString m_executablePath;

    QScrollArea *m_scroller = nullptr;
    QGridLayout *m_grid = nullptr;
    int m_outerWidth = 0;  // the given width, and what the input columns grew by
    int m_fittedWidth = 0; // the window's width the height was last fitted to
    QLineEdit *m_fromMail = nullptr;
    QLineEdit *m_fromName = nullptr;
    QLineEdit *m_smtpHost = nullptr;
    QLineEdit *m_userName = nullptr;
    QLineEdit *m_password = nullptr;
    QCheckBox *m_needsLogin = nullptr;
    QSpinBox *m_port = nullptr;
    QComboBox *m_security = nullptr;
    QComboBox *m_missedRuns = nullptr;
    QLabel *m_plainPasswordWarning = nullptr;
    QLineEdit *m_caFile = nullptr;
    QPushButton *m_caBrowse = nullptr;
    QCheckBox *m_startWithSession = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_testMailButton = nullptr;
    tasks::TaskMailer *m_testMailer = nullptr;
    SignInPanel *m_signIn = nullptr;
    // The sender address the user typed the user name for (empty: none typed yet); nothing:
    // the user name is not the user's own typing.
    std::optional<QString> m_userNameTypedFor;
    QString m_testMailRecipient;
    account::OAuthSettings m_testMailOAuth; // of the running test mail
};

} // namespace forms
