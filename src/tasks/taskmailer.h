#pragma once

// The task mailer: sends one task's mail with the account's settings (server, port,
// connection security, login) and the program's fixed ones (plain text, a time limit of
// 15 seconds, the LOGIN mechanism when the settings ask for a login with a password, the
// copy addresses as envelope recipients only, after the recipients) through the message
// builder as one send request of the SMTP session, and reports its outcome. A login with
// an OAuth access token gets the token first (from the token command, or the sign-in's
// refresh token) and, when the server refuses it, a fresh one once more. Asynchronous:
// nothing waits for the server. The command-line sender sends through it too, so the two
// cannot drift apart and send the same message for the same input.

#include "account/mailsettings.h"
#include "account/oauthclient.h"
#include "account/tokencommand.h"
#include "mail/messagebuilder.h"
#include "mail/smtpsession.h"
#include "tasks/clock.h"

#include <QDateTime>

#include <QObject>
#include <QString>
#include <QStringList>

namespace tasks {

struct TaskMail // the mail of one task
{
    // The fields as the task file holds them: one address, or several separated by ";" or
    // "," (mail::splitAddressList()).
    QString recipient; // the To header and the first envelope recipients
    QString cc;        // envelope recipients after them; never a Cc header
    QString subject;
    QStringList bodyLines;
    QString attachmentPath; // empty: no attachment
    // No later try follows this one. While one may, a server that refuses some addresses
    // for now (4xx) gets the mail for none of them this time, so that the next try can send
    // it to all and to none twice; at the last try the mail goes to those it takes.
    bool lastTry = true;
};

struct TaskMailResult
{
    bool sent = false; // the server accepted the message
    QString errorText; // when !sent: the technical line (the server's reply, the local error)
    QString lastReply; // when sent: the server's answer to the message
    // Recipients the server refused, each the address, ": " and the server's reply: when
    // sent, those that did not get the mail; when it failed at the recipients, all that
    // were refused.
    QStringList refusedRecipients;
    // When !sent: what failed, and in which step.
    mail::SendFailure failure;

    // The same mail may pass later (no connection, a time-out, a 4xx reply); false for
    // what will fail again (a 5xx reply, a refused login, a missing attachment).
    bool isTransient() const { return !sent && failure.isTransient(); }
    // The message went out in full but the server's answer did not come: it may have arrived.
    bool mayHaveArrived() const { return !sent && failure.mayHaveArrived(); }
    // The sentence for the user, in Chinese; errorText is the technical line behind it.
    QString userText() const { return failure.userText(); }
    // What a failure box shows: the sentence and the server's own words, if any.
    QString reportText() const { return failure.reportText(); }
    // "以下收件人被服务器拒收：" and the refused recipients separated by `separator`: on lines
    // of their own for a box ("\n"), one after the other for the journal's one line.
    QString refusalText(const QString &separator) const
    {
        const QString head = QStringLiteral("以下收件人被服务器拒收：");
        return head + (separator == u"\n" ? separator : QString()) +
               refusedRecipients.join(separator);
    }
};

class TaskMailer : public QObject
{
    Q_OBJECT

public:
    // `clock` (not null) gives the Date header its time and reckons an access token's end.
    explicit TaskMailer(const Clock *clock, QObject *parent = nullptr);
    ~TaskMailer() override;

    // Starts sending `mail` with `settings`; finished() follows later, queued, exactly once.
    // Returns false (and emits nothing) when a send is already running.
    bool send(const account::MailSettings &settings, const TaskMail &mail);
    bool isBusy() const { return m_busy; }

    // What the command-line sender may change; the program keeps the defaults.
    // 0 or less: no limit.
    void setTimeout(int seconds) { m_timeoutSeconds = seconds; }
    // The mechanism used when the settings ask for a login: with a password one of PLAIN,
    // LOGIN, CRAM-MD5; with a token XOAUTH2, OAUTHBEARER or OAuth (the server's choice,
    // also what a password mechanism means for a token).
    void setLoginMechanism(mail::SmtpSession::AuthMechanism mechanism) { m_mechanism = mechanism; }
    // Trusted besides the system's certificates under TLS.
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates)
    {
        m_extraCaCertificates = certificates;
    }
    // Files attached after the task's own attachment.
    void setExtraAttachments(const QStringList &paths) { m_extraAttachments = paths; }
    // trace() carries the conversation while this is on (credentials masked).
    void setTraceEnabled(bool on);
    // Asked right before the message's final "." goes out (mail::SmtpSession's gate).
    void setMessageEndGate(mail::SmtpSession::MessageEndGate gate)
    {
        m_session.setMessageEndGate(std::move(gate));
    }

Q_SIGNALS:
    void finished(const tasks::TaskMailResult &result);
    void trace(const QString &line);
    // The settings ask for a login, but the server refused EHLO: the mail goes without.
    void loginSkipped();
    // The provider replaced the sign-in's refresh token (`previous`) with `renewed`: the
    // account must keep the new one at once, before anything else happens, since the old
    // one is spent and a provider that sees it again may revoke the whole sign-in.
    // `renewed` empty: the provider refused `previous` (revoked, expired), and only a new
    // sign-in helps. Comes before the mail goes on.
    void refreshTokenRenewed(const QString &previous, const QString &renewed);

private:
    void obtainToken(bool fresh);
    void onTokenCommandFinished(const account::TokenCommandResult &result);
    void onRefreshed(const account::OAuthResult &result);
    void startSession(const QString &token);
    mail::SmtpSession::AuthMechanism tokenMechanism() const;
    void onSessionFinished(const mail::SmtpResult &result);
    void finish(const TaskMailResult &result);
    void report(const TaskMailResult &result);

    mail::MessageBuilder m_message; // read by the session, so it outlives it
    mail::SmtpSession m_session;
    bool m_busy = false;
    QString m_host; // of the running send, for the sentence of a failure
    int m_port = 0;
    QString m_caFile;
    account::MailSettings m_settings; // of the running send
    mail::Envelope m_envelope;
    bool m_triedFreshToken = false;
    account::TokenCommand m_tokenCommand;
    account::OAuthClient m_oauth;
    // The access token of the last refresh, kept for the sends that follow while it is
    // good, for the refresh token it came from.
    QString m_accessToken;
    QDateTime m_accessTokenExpiry;
    QString m_accessTokenSource;

    int m_timeoutSeconds = 15;
    mail::SmtpSession::AuthMechanism m_mechanism = mail::SmtpSession::AuthMechanism::Login;
    QStringList m_extraAttachments;
    QList<QSslCertificate> m_extraCaCertificates;
    const Clock *m_clock;
};

} // namespace tasks
