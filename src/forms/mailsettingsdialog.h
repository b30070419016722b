#pragma once

#include <QDialog>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace platform {
class Autostart;
}

namespace tasks {
class TaskStore;
}

namespace forms {

// The mail account and the start with the desktop session. Shows the store's mail
// settings each time it opens; "确定" (also Enter and Esc) takes the inputs over, sets or
// removes the autostart entry and saves. The close box takes nothing over.
class MailSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // `autostart` may be null (no autostart on this system); then the choice is only
    // stored.
    MailSettingsDialog(tasks::TaskStore *store, platform::Autostart *autostart,
                       QString executablePath, QWidget *parent = nullptr);

public Q_SLOTS:
    void confirm(); // BitBtn1 "确定"

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void enableLogin(bool on);

    tasks::TaskStore *m_store;
    platform::Autostart *m_autostart;
    QString m_executablePath;

    QGridLayout *m_grid = nullptr;
    QLineEdit *m_fromMail = nullptr;
    QLineEdit *m_fromName = nullptr;
    QLineEdit *m_smtpHost = nullptr;
    QLineEdit *m_userName = nullptr;
    QLineEdit *m_password = nullptr;
    QCheckBox *m_needsLogin = nullptr;
    QCheckBox *m_startWithSession = nullptr;
    QPushButton *m_okButton = nullptr;
};

} // namespace forms
