#pragma once

// The program's own OAuth 2.0 sign-in (RFC 6749) for an SMTP login by access token: the
// authorization-code flow with PKCE (RFC 7636, S256) and a loopback redirect on
// 127.0.0.1 at a port the system picks (RFC 8252), and the refresh of an access token by
// the refresh token the sign-in left.
//
// The loopback listener (loopbacklistener.h) and the token requests (httpexchange.h) are
// the program's own and bounded, in bytes and in time: anything on this machine can reach
// the listener, and a token endpoint's answer is read in full before it is believed.
// A library's flow class would not do either: Qt 6.4's (the version Debian 12 has) knows
// no PKCE and drops a token endpoint's error answer (HTTP 400 with a JSON error, RFC 6749
// 5.2) with a log line, so a revoked refresh token would leave the sign-in waiting.
//
// The class opens no browser: browserNeeded() hands the sign-in page to whoever can show
// it (the settings dialog opens the system browser; tests fetch the page themselves).

#include "account/httpexchange.h"
#include "account/loopbacklistener.h"
#include "account/mailsettings.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

namespace account {

struct OAuthResult
{
    enum class Problem {
        None,
        SignInNeeded, // no refresh token, or the provider refused it (revoked, expired)
        Refused,      // the provider or the user refused the sign-in
        Unreachable,  // no answer from the provider: may pass later
        Unusable,     // the settings cannot work (no client id, an address not https)
    };

    Problem problem = Problem::None;
    QString accessToken;
    // How long the access token is taken, in seconds from the provider's answer; 0: not
    // said. Whoever keeps the token reckons its end on the program's clock.
    int lifetimeSeconds = 0;
    QString refreshToken; // the one to keep: a new one when the provider sent one
    QString errorText;    // the sentence for the user, in Chinese

    bool ok() const { return problem == Problem::None; }
};

class OAuthClient : public QObject
{
    Q_OBJECT

public:
    // How long the sign-in waits for the browser to come back.
    static constexpr int SignInTimeLimitSeconds = 300;
    // The whole of one token request, from the connection to the answer's last byte.
    static constexpr int RequestTimeLimitSeconds = 30;

    explicit OAuthClient(QObject *parent = nullptr);
    ~OAuthClient() override;

    // Starts the sign-in for `settings` (its refresh token is not used); `loginHint`, when
    // not empty, tells the provider which account is meant. browserNeeded() follows with the
    // sign-in page, then finished(). False when a request runs already.
    bool signIn(const OAuthSettings &settings, const QString &loginHint = {});
    // Asks for a new access token with settings.refreshToken; finished() follows.
    bool refresh(const OAuthSettings &settings);
    bool isBusy() const { return m_busy; }
    // Ends a running request without a report: the listener is closed and nothing is
    // exchanged afterwards.
    void cancel();

    // For tests: a shorter limit for a token request than RequestTimeLimitSeconds.
    void setRequestTimeLimit(int milliseconds)
    {
        m_requestTimeLimitMs = milliseconds;
        m_exchange.setTimeLimit(milliseconds);
    }

    // The sign-in's redirect address while a sign-in waits for the browser; empty otherwise.
    QString redirectUri() const { return m_redirectUri; }

    // Whether `url` may carry a secret: https, or http to this machine.
    static bool isSafeEndpoint(const QUrl &url);

Q_SIGNALS:
    void browserNeeded(const QUrl &url);
    // Exactly once per signIn() or refresh() that returned true, always queued.
    void finished(const account::OAuthResult &result);

private:
    LoopbackPage onCallback(const QString &path, const QList<QPair<QString, QString>> &query);
    void requestTokens(const QList<QPair<QString, QString>> &form);
    void onTokenAnswer(const HttpAnswer &answer);
    void finish(OAuthResult result);
    void fail(OAuthResult::Problem problem, const QString &text);
    void stopListening();
    QString checkSettings(const OAuthSettings &settings, bool signingIn) const;

    LoopbackListener m_listener;
    HttpExchange m_exchange;
    QString m_tokenHost; // of the running token request, for the sentences
    int m_requestTimeLimitMs = RequestTimeLimitSeconds * 1000;
    QTimer m_signInTimeLimit;
    bool m_busy = false;
    OAuthSettings m_settings;
    QString m_state;
    QString m_codeVerifier;
    QString m_redirectUri;
};

} // namespace account

Q_DECLARE_METATYPE(account::OAuthResult)
