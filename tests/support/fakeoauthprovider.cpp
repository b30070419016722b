/*
 * Answers HTTP requests on a local socket from the caller's own event loop, one request per
 * connection. Bytes gather per socket until a request is complete, then answer() picks the
 * authorization or the token step by method and path. A code stored by authorize() is traded in
 * token(), which hands out tokens through issueTokens(); that also rewrites the token file. Faulty
 * requests leave a line in the complaints in several places, so a test can see what the client did
 * wrong even where the flow goes on.
 */
#include "fakeoauthprovider.h"

#include "fakesmtpserver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>

namespace {

QByteArray httpResponse(int status, const QByteArray &reason, const QByteArray &headers,
                        const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// Any status other than 200 gets the reason "Bad Request", so this suits the token endpoint's two
// outcomes only.
QByteArray jsonResponse(int status, const QJsonObject &json)
{
    return httpResponse(status, status == 200 ? "OK" : "Bad Request",
                        "Content-Type: application/json\r\nCache-Control: no-store\r\n",
                        QJsonDocument(json).toJson(QJsonDocument::Compact));
}

QByteArray oauthError(const QString &error, const QString &description)
{
    return jsonResponse(400, QJsonObject{{QStringLiteral("error"), error},
                                         {QStringLiteral("error_description"), description}});
}

} // namespace

FakeOAuthProvider::FakeOAuthProvider(QString validTokensFile, QObject *parent)
    : QObject(parent)
    , m_tokensFile(std::move(validTokensFile))
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeOAuthProvider::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
    // Creates the file before the first sign-in, so a reader finds it holding a single line break
    // and no tokens.
    writeValidTokens();
}

FakeOAuthProvider::~FakeOAuthProvider() = default;

QString FakeOAuthProvider::authorizationUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/authorize").arg(m_server.serverPort());
}

QString FakeOAuthProvider::tokenUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/token").arg(m_server.serverPort());
}

// Refresh tokens stay as they are, so a client can still get a new access token with the one it
// holds.
void FakeOAuthProvider::expireAccessTokens()
{
    m_accessTokens.clear();
    writeValidTokens();
}

// Access tokens already handed out stay in the file; only the next refresh fails, with
// invalid_grant.
void FakeOAuthProvider::revokeRefreshTokens()
{
    m_refreshTokens.clear();
}

void FakeOAuthProvider::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // The buffer entry must go with its socket, because the key is the bare pointer and a
        // later socket could get the same address. Deletion is deferred since this runs inside the
        // socket's own signal.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeOAuthProvider::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // A request may arrive in pieces: until the blank line is there, the bytes wait in the buffer
    // for the next readyRead.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    // Splitting at LF leaves a CR at the end of each line, which the trimmed() calls take off.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    qsizetype length = 0;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // The 4 is the blank line's CR LF CR LF: with headerEnd at 120 and a Content-Length of 30, the
    // request is complete at 154 bytes.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    // The body is copied out before the buffer is cleared and answered, because closing the
    // connection removes the buffer that the reference points to.
    const QByteArray body = buffer.mid(headerEnd + 4, length);
    buffer.clear();
    if (requestLine.size() < 2) {
        socket->disconnectFromHost();
        return;
    }
    answer(socket, requestLine[0], QUrl(QString::fromLatin1(requestLine[1])), body);
}

void FakeOAuthProvider::answer(QTcpSocket *socket, const QByteArray &method, const QUrl &target,
                               const QByteArray &body)
{
    QByteArray response;
    if (method == "GET" && target.path() == u"/authorize") {
        response = authorize(QUrlQuery(target));
    } else if (method == "POST" && target.path() == u"/token") {
        response = token(QUrlQuery(QString::fromLatin1(body)));
    } else {
        response = httpResponse(404, "Not Found", {}, {});
    }
    socket->write(response);
    // Closes only after the queued response has been written, in keeping with its "Connection:
    // close" header.
    socket->disconnectFromHost();
}

// Checks what a client must send (RFC 6749 4.1.1, RFC 7636 4.3) and sends the browser on.
QByteArray FakeOAuthProvider::authorize(const QUrlQuery &query)
{
    // Counted before any check, so refused and malformed authorizations count too.
    ++m_authorizations;
    m_lastAuthorization = query;
    const QString redirectUri =
        query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    const QUrl redirect(redirectUri);
    if (redirect.scheme() != u"http" || redirect.host() != u"127.0.0.1" || redirect.port() <= 0) {
        m_complaints << QStringLiteral("redirect_uri is not a loopback address: ") + redirectUri;
        return httpResponse(400, "Bad Request", {}, "bad redirect_uri");
    }
    QUrlQuery back;
    back.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state")));
    const auto sendBack = [&redirect, &back] {
        QUrl to = redirect;
        to.setQuery(back);
        return httpResponse(302, "Found", "Location: " + to.toEncoded() + "\r\n", {});
    };
    // From here on a fault is only noted and the client still gets its code, so the sign-in can
    // run on and the test reads the complaints afterwards.
    if (query.queryItemValue(QStringLiteral("client_id")) != QString::fromLatin1(ClientId))
        m_complaints << QStringLiteral("unknown client_id");
    if (query.queryItemValue(QStringLiteral("response_type")) != u"code")
        m_complaints << QStringLiteral("response_type is not code");
    if (query.queryItemValue(QStringLiteral("code_challenge_method")) != u"S256")
        m_complaints << QStringLiteral("no S256 code challenge");
    const QString challenge = query.queryItemValue(QStringLiteral("code_challenge"));
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that makes 43 characters
    // without padding.
    if (challenge.size() != 43)
        m_complaints << QStringLiteral("code_challenge is not a SHA-256 in base64url");
    // Refuses once, then clears itself, so a second try in the same test can succeed. No code is
    // stored.
    if (m_deny) {
        m_deny = false;
        QUrl to = redirect;
        to.setQuery(back);
        // The error is appended as raw bytes to the encoded URL, so its "+" and percent escapes
        // reach the client exactly as written. It starts with "&" because the state already opened
        // the query.
        const QByteArray location = to.toEncoded() +
                                    "&error=access_denied&error_description=End-User+aborted+"
                                    "interaction%3A+%E2%80%9Cno%E2%80%9D";
        return httpResponse(302, "Found", "Location: " + location + "\r\n", {});
    }
    // One counter numbers codes, access tokens and refresh tokens, so no two share a number: a
    // first sign-in yields code-1, access-2 and refresh-3.
    const QString code = QStringLiteral("code-%1").arg(++m_counter);
    m_codes.insert(code, {challenge, redirectUri});
    back.addQueryItem(QStringLiteral("code"), code);
    return sendBack();
}

QByteArray FakeOAuthProvider::token(const QUrlQuery &form)
{
    // Checked before the form is looked at, so a failed request neither uses up a code or refresh
    // token nor adds to the counters, and the client can repeat it unchanged.
    if (m_failStatus != 0) {
        const int status = m_failStatus;
        m_failStatus = 0;
        return httpResponse(status, "Unavailable", {}, "try later");
    }
    const auto value = [&form](const char *key) {
        return form.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    if (value("client_id") != QString::fromLatin1(ClientId))
        return oauthError(QStringLiteral("invalid_client"), QStringLiteral("unknown client"));
    const QString grant = value("grant_type");
    if (grant == u"authorization_code") {
        ++m_codeExchanges;
        const auto pending = m_codes.constFind(value("code"));
        if (pending == m_codes.constEnd())
            return oauthError(QStringLiteral("invalid_grant"), QStringLiteral("unknown code"));
        // Copied because the removal below invalidates the iterator. The code is spent before the
        // checks that follow, so a wrong redirect_uri or verifier uses it up as well.
        const PendingCode code = *pending;
        m_codes.remove(value("code")); // a code is good once
        if (value("redirect_uri") != code.redirectUri) {
            m_complaints << QStringLiteral("redirect_uri differs from the authorization's");
            return oauthError(QStringLiteral("invalid_grant"), QStringLiteral("redirect_uri"));
        }
        // The verifier is hashed and encoded the way the client made its challenge, unpadded
        // base64url, so the two compare as plain text.
        const QByteArray hashed =
            QCryptographicHash::hash(value("code_verifier").toLatin1(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (QString::fromLatin1(hashed) != code.challenge) {
            m_complaints << QStringLiteral("wrong PKCE verifier");
            return oauthError(QStringLiteral("invalid_grant"), QStringLiteral("PKCE"));
        }
        // Each code exchange opens a new grant number, which ties together the refresh tokens that
        // descend from it.
        return issueTokens(true, {}, ++m_grants);
    }
    if (grant == u"refresh_token") {
        ++m_refreshes;
        const QString refreshToken = value("refresh_token");
        // Looked up before the live tokens, so that reuse is told apart from a plain revocation.
        // The refresh tokens of other grants are left alone.
        if (const auto spent = m_spentTokens.constFind(refreshToken);
            spent != m_spentTokens.constEnd()) {
            ++m_spentPresented;
            const int spentGrant = *spent;
            m_refreshTokens.removeIf(
                [spentGrant](const auto &it) { return it.value() == spentGrant; });
            return oauthError(QStringLiteral("invalid_grant"),
                              QStringLiteral("The refresh token was already used."));
        }
        if (!m_refreshTokens.contains(refreshToken))
            return oauthError(QStringLiteral("invalid_grant"),
                              QStringLiteral("The refresh token has been revoked."));
        const int tokenGrant = m_refreshTokens.value(refreshToken);
        // With rotation the old token moves to the spent ones under its grant, and its successor
        // gets the same grant. Without it the token stays good and the answer carries no
        // refresh_token.
        if (m_rotate) {
            m_refreshTokens.remove(refreshToken);
            m_spentTokens.insert(refreshToken, tokenGrant);
        }
        return issueTokens(m_rotate, refreshToken, tokenGrant);
    }
    return oauthError(QStringLiteral("unsupported_grant_type"), grant);
}

QByteArray FakeOAuthProvider::issueTokens(bool withRefreshToken, const QString &keptRefreshToken,
                                          int grant)
{
    const QString access = QStringLiteral("access-%1").arg(++m_counter);
    m_accessTokens << access;
    // Written before the response goes out, so a login made right after the client gets the token
    // finds it in the file.
    writeValidTokens();
    // expires_in is only what the client is told; nothing here runs out by time, only through
    // expireAccessTokens().
    QJsonObject json{{QStringLiteral("access_token"), access},
                     {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                     {QStringLiteral("expires_in"), m_expiresIn}};
    if (withRefreshToken) {
        const QString refresh = QStringLiteral("refresh-%1").arg(++m_counter);
        m_refreshTokens.insert(refresh, grant);
        json.insert(QStringLiteral("refresh_token"), refresh);
        m_lastRefreshToken = refresh;
    } else {
        m_lastRefreshToken = keptRefreshToken;
    }
    return jsonResponse(200, json);
}

void FakeOAuthProvider::writeValidTokens()
{
    // The whole list is written anew each time, and leaving the function closes the file, so the
    // content is on hand for other processes.
    QFile file(m_tokensFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(m_accessTokens.join(u'\n').toLatin1() + '\n');
}

int fetchLikeABrowser(const QUrl &url, int ms, QString *page)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    // Waiting runs the event loop, which lets a provider or a listener living in this same thread
    // answer the request.
    const bool done = waitUntil([reply] { return reply->isFinished(); }, ms);
    // A reply that finished without any HTTP answer, such as a refused connection, has no status
    // attribute and gives 0 too.
    const int status =
        done ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (page)
        *page = done ? QString::fromUtf8(reply->readAll()) : QString();
    reply->deleteLater();
    return status;
}
