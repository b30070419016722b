#pragma once

// A small OAuth 2.0 provider of the tests' own on 127.0.0.1 (a port the system picks),
// living in the test's thread: an authorization endpoint that checks the request and its
// PKCE challenge and sends the browser back to the loopback redirect with a code, and a
// token endpoint that trades a code (checking the PKCE verifier against the challenge) or
// a refresh token for tokens. Access tokens expire when the test says so, refresh tokens
// can be revoked. Rotating refresh tokens as real providers do, it takes each one once; a
// spent one that comes back revokes the whole sign-in (every token of its grant), as a
// provider must assume it was stolen (OAuth 2.0 Security BCP 4.14.2). The access tokens it takes at
// this moment are written to a file, one a line, which the test SMTP server (smtpserver.py
// --oauth-tokens) reads at every login.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

class QTcpSocket;

class FakeOAuthProvider : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *ClientId = "vantoreshel-test-client";

    // `validTokensFile`: where the access tokens taken now are kept.
    explicit FakeOAuthProvider(QString validTokensFile, QObject *parent = nullptr);
    ~FakeOAuthProvider() override;

    QString authorizationUrl() const;
    QString tokenUrl() const;

    // Settings for the next answers.
    void setExpiresIn(int seconds) { m_expiresIn = seconds; }
    void setRotateRefreshTokens(bool on) { m_rotate = on; }
    // The next authorization is refused by the "user" (error=access_denied, and a
    // description with its blanks sent as "+", as Microsoft's are).
    void setDenyNextAuthorization(bool on) { m_deny = on; }
    // The next token request is answered with this HTTP status and no JSON (0: none).
    void setFailNextTokenRequest(int status) { m_failStatus = status; }

    // Every access token handed out so far stops being taken.
    void expireAccessTokens();
    // Every refresh token stops being taken (the user revoked the program's access).
    void revokeRefreshTokens();

    int authorizations() const { return m_authorizations; }
    int codeExchanges() const { return m_codeExchanges; }
    int refreshes() const { return m_refreshes; }
    // Spent refresh tokens that came back (each revoked its sign-in).
    int spentTokensPresented() const { return m_spentPresented; }
    // Problems the provider found in requests, one sentence each ("wrong PKCE verifier").
    const QStringList &complaints() const { return m_complaints; }
    // The query of the last authorization request.
    QUrlQuery lastAuthorization() const { return m_lastAuthorization; }
    QString lastRefreshToken() const { return m_lastRefreshToken; }

private:
    struct PendingCode
    {
        QString challenge;
        QString redirectUri;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &method, const QUrl &target,
                const QByteArray &body);
    QByteArray authorize(const QUrlQuery &query);
    QByteArray token(const QUrlQuery &form);
    QByteArray issueTokens(bool withRefreshToken, const QString &keptRefreshToken, int grant);
    void writeValidTokens();

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QString m_tokensFile;
    int m_expiresIn = 3600;
    bool m_rotate = false;
    bool m_deny = false;
    int m_failStatus = 0;
    QHash<QString, PendingCode> m_codes;
    QHash<QString, int> m_refreshTokens; // taken now, with their grant
    QHash<QString, int> m_spentTokens;   // rotated away, with their grant
    int m_grants = 0;
    int m_spentPresented = 0;
    QStringList m_accessTokens;
    int m_counter = 0;
    int m_authorizations = 0;
    int m_codeExchanges = 0;
    int m_refreshes = 0;
    QStringList m_complaints;
    QUrlQuery m_lastAuthorization;
    QString m_lastRefreshToken;
};

// The browser's part of a sign-in: fetches `url` and follows its redirects (to the
// loopback address the program listens on) until a page answers. The page's HTTP status,
// or 0 when nothing answered within ms milliseconds; its text through `page`.
int fetchLikeABrowser(const QUrl &url, int ms = 20000, QString *page = nullptr);
