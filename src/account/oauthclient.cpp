/*
 * Obtains OAuth 2.0 access tokens, either by a browser sign-in with an authorization code and PKCE
 * or from a stored refresh token. signIn() starts the listener and asks for the browser;
 * onCallback() checks what comes back and passes the code to requestTokens(). refresh() goes there
 * directly, and onTokenAnswer() turns the endpoint's reply into a result. Results leave through
 * finish(), which fail() also uses, while cancel() queues none. m_busy admits one operation at a
 * time and must be set before fail() or finish(), which otherwise report nothing.
 */
#include "account/oauthclient.h"

#include "mail/accesstoken.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>

namespace account {

namespace {

// The answer a token endpoint gives is a few KiB; anything far larger is no answer.
constexpr qint64 TokenReplyLimitBytes = 256 * 1024;
// What a provider may put in a sentence of ours.
constexpr qsizetype ProviderTextLimit = 300;

// A missing key and an empty value both come back as an empty string, and the callers treat them
// alike. Of repeated keys the first counts.
QString firstValue(const QList<QPair<QString, QString>> &items, QStringView key)
{
    for (const auto &[name, value] : items) {
        if (name == key)
            return value;
    }
    return {};
}

const QString kPageClose = QStringLiteral("可以关闭这个页面，回到 Vantoreshel。");

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomText(int bytes)
{
    // Left uninitialised because generate() overwrites every byte. The system generator is used
    // since the text must not be predictable; 16 bytes become 22 characters.
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return base64Url(random);
}

} // namespace

OAuthClient::OAuthClient(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<account::OAuthResult>();
    m_exchange.setBodyLimit(TokenReplyLimitBytes);
    m_exchange.setTimeLimit(RequestTimeLimitSeconds * 1000);
    connect(&m_exchange, &HttpExchange::finished, this, &OAuthClient::onTokenAnswer);
    // Runs inside the listener's request handling, and the page it returns is what the browser
    // shows.
    m_listener.setHandler([this](const QString &path, const QList<QPair<QString, QString>> &query) {
        return onCallback(path, query);
    });
    m_signInTimeLimit.setSingleShot(true);
    connect(&m_signInTimeLimit, &QTimer::timeout, this, [this] {
        fail(OAuthResult::Problem::Refused,
             QStringLiteral("登录没有完成：%1 分钟内浏览器没有返回。")
                 .arg(SignInTimeLimitSeconds / 60));
    });
}

OAuthClient::~OAuthClient()
{
    cancel();
}

bool OAuthClient::isSafeEndpoint(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    const QString host = url.host();
    return url.scheme() == u"http" && (host == u"localhost" || QHostAddress(host).isLoopback());
}

// Returns the text of the first problem, or an empty string when the settings can be used. A
// refresh opens no browser, so the authorization address is checked for a sign-in alone.
QString OAuthClient::checkSettings(const OAuthSettings &settings, bool signingIn) const
{
    if (settings.clientId.trimmed().isEmpty())
        return QStringLiteral("请先填写 OAuth 客户端 ID。");
    const QUrl token(settings.tokenUrl.trimmed());
    if (!isSafeEndpoint(token))
        return QStringLiteral("OAuth 令牌地址必须以 https:// 开头：%1").arg(settings.tokenUrl);
    if (signingIn && !isSafeEndpoint(QUrl(settings.authorizationUrl.trimmed())))
        return QStringLiteral("OAuth 授权地址必须以 https:// 开头：%1")
            .arg(settings.authorizationUrl);
    return {};
}

// False means another operation is running and nothing was started. Past that check a failure
// still returns true and is reported through finished(), so a caller handles failures in one
// place.
bool OAuthClient::signIn(const OAuthSettings &settings, const QString &loginHint)
{
    if (m_busy)
        return false;
    m_busy = true;
    m_settings = settings;
    if (const QString problem = checkSettings(settings, true); !problem.isEmpty()) {
        fail(OAuthResult::Problem::Unusable, problem);
        return true;
    }
    // RFC 8252 7.3: the loopback address itself, not "localhost", which a resolver or a
    // firewall may send elsewhere.
    if (!m_listener.listen()) {
        fail(OAuthResult::Problem::Unusable,
             QStringLiteral("无法在 127.0.0.1 上等待浏览器返回登录结果。"));
        return true;
    }
    m_redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(m_listener.port());

    // Ties the browser's return to this sign-in: onCallback() takes no code or error that comes
    // without the same value.
    m_state = randomText(16);
    // RFC 7636: 32 random bytes give the 43 characters of the longest-lived verifier
    // the RFC recommends.
    m_codeVerifier = randomText(32);
    // The browser's address carries just this hash. The verifier itself goes out with the token
    // request, so a code seen on its way back can't be redeemed without it.
    const QString challenge =
        base64Url(QCryptographicHash::hash(m_codeVerifier.toLatin1(), QCryptographicHash::Sha256));

    QUrl url(settings.authorizationUrl.trimmed());
    // Starts from the query the address already has, so parameters that belong to the provider's
    // address are kept.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), settings.clientId.trimmed());
    query.addQueryItem(QStringLiteral("redirect_uri"), m_redirectUri);
    // simplified() turns line breaks and runs of blanks into single blanks, the separator OAuth
    // expects between scopes.
    if (!settings.scope.trimmed().isEmpty())
        query.addQueryItem(QStringLiteral("scope"), settings.scope.simplified());
    query.addQueryItem(QStringLiteral("state"), m_state);
    query.addQueryItem(QStringLiteral("code_challenge"), challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    if (!loginHint.trimmed().isEmpty())
        query.addQueryItem(QStringLiteral("login_hint"), loginHint.trimmed());
    url.setQuery(query);
    // Bounds the wait for the browser. stopListening() stops it once the code is in, and from then
    // on the exchange's own limit applies.
    m_signInTimeLimit.start(SignInTimeLimitSeconds * 1000);
    // Queued, so signIn() has returned before a receiver opens the browser.
    QMetaObject::invokeMethod(
        this, [this, url] { Q_EMIT browserNeeded(url); }, Qt::QueuedConnection);
    return true;
}

// The browser came back to the loopback address. Anything but the answer to this
// sign-in (a stale tab, a page that guessed the port) is not taken; the page says what
// became of it.
LoopbackPage OAuthClient::onCallback(const QString &path,
                                     const QList<QPair<QString, QString>> &query)
{
    // Browsers ask for other paths too, such as a site icon; these must not touch the sign-in.
    if (path != u"/")
        return {404, QStringLiteral("Not Found")};
    if (!m_busy || m_redirectUri.isEmpty())
        return {400, QStringLiteral("这个登录已经结束。") + kPageClose};
    // Checked before error or code is read, so a request without the right state can't end the
    // sign-in, even if it carries an error. Listening goes on.
    if (m_state.isEmpty() || firstValue(query, u"state") != m_state)
        return {400, QStringLiteral("这个登录结果不属于 Vantoreshel 正在进行的登录（state 不符），"
                                    "没有被采用。")};
    const QString error = firstValue(query, u"error");
    if (!error.isEmpty()) {
        const QString description = firstValue(query, u"error_description");
        const QString text =
            QStringLiteral("登录被拒绝：%1")
                .arg((description.isEmpty() ? error : description).left(ProviderTextLimit));
        // fail() closes the listener from inside its own handler. The page below still reaches the
        // browser because the listener marked this connection as answered beforehand.
        fail(OAuthResult::Problem::Refused, text);
        return {200, text + QStringLiteral("\n") + kPageClose};
    }
    const QString code = firstValue(query, u"code");
    if (code.isEmpty()) {
        const QString text = QStringLiteral("登录没有完成：浏览器没有带回授权码。");
        fail(OAuthResult::Problem::Refused, text);
        return {400, text + QStringLiteral("\n") + kPageClose};
    }
    // Copied because stopListening() clears m_redirectUri. Closing the listener before the request
    // is sent also means that one code is taken per sign-in.
    const QString redirectUri = m_redirectUri;
    stopListening();
    m_redirectUri = redirectUri; // the token request must name the same address
    requestTokens({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("redirect_uri"), redirectUri},
                   {QStringLiteral("code_verifier"), m_codeVerifier}});
    return {200, QStringLiteral("已收到授权，Vantoreshel 正在完成登录。") + kPageClose};
}

bool OAuthClient::refresh(const OAuthSettings &settings)
{
    if (m_busy)
        return false;
    m_busy = true;
    m_settings = settings;
    // Nothing is sent without a refresh token. SignInNeeded tells this case apart from settings
    // that can't be used.
    if (settings.refreshToken.isEmpty()) {
        fail(OAuthResult::Problem::SignInNeeded,
             QStringLiteral("还没有登录，请在“设置”中点“登录…”。"));
        return true;
    }
    if (const QString problem = checkSettings(settings, false); !problem.isEmpty()) {
        fail(OAuthResult::Problem::Unusable, problem);
        return true;
    }
    requestTokens({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                   {QStringLiteral("refresh_token"), settings.refreshToken}});
    return true;
}

void OAuthClient::requestTokens(const QList<QPair<QString, QString>> &form)
{
    QList<QPair<QString, QString>> fields = form;
    fields.append({QStringLiteral("client_id"), m_settings.clientId.trimmed()});
    if (!m_settings.clientSecret.isEmpty())
        fields.append({QStringLiteral("client_secret"), m_settings.clientSecret});
    // Every byte but the unreserved ones percent-encoded, so a "+", "&" or "%" in a code or
    // a secret arrives as it is.
    QByteArray encoded;
    for (const auto &[key, value] : fields) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }

    const QUrl url(m_settings.tokenUrl.trimmed());
    m_tokenHost = url.host();
    // The exchange is free at this point, since m_busy lets in one operation at a time and both
    // finish() and cancel() abort it; on a running exchange post() would return false and send
    // nothing.
    m_exchange.post(url, QByteArrayLiteral("application/x-www-form-urlencoded"), encoded);
}

void OAuthClient::onTokenAnswer(const HttpAnswer &answer)
{
    if (!m_busy)
        return;
    const QString host = m_tokenHost;
    switch (answer.outcome) {
    case HttpAnswer::Outcome::Answered:
        break;
    case HttpAnswer::Outcome::NoConnection:
        fail(OAuthResult::Problem::Unreachable,
             QStringLiteral("无法连接到 OAuth 服务器 %1：%2").arg(host, answer.errorText));
        return;
    case HttpAnswer::Outcome::TimedOut:
        fail(OAuthResult::Problem::Unreachable,
             QStringLiteral("OAuth 服务器 %1 没有在 %2 秒内给出完整的回答。")
                 .arg(host)
                 .arg((m_requestTimeLimitMs + 999) / 1000));
        return;
    case HttpAnswer::Outcome::TooLarge:
        fail(OAuthResult::Problem::Unreachable,
             QStringLiteral("OAuth 服务器 %1 的回答超过 %2 KiB，不是令牌的回答。")
                 .arg(host)
                 .arg(answer.limitBytes / 1024));
        return;
    case HttpAnswer::Outcome::NotHttp:
        fail(OAuthResult::Problem::Unreachable,
             QStringLiteral("OAuth 服务器 %1 的回答不是有效的 HTTP 回答。").arg(host));
        return;
    }
    const int status = answer.status;
    // A body that is not JSON gives an empty object: error stays empty and the status decides the
    // case, and with status 200 the access token comes out empty.
    const QJsonObject json = QJsonDocument::fromJson(answer.body).object();

    const QString error = json.value(QLatin1String("error")).toString();
    if (status != 200 || !error.isEmpty()) {
        // RFC 6749 5.2: invalid_grant is a refresh token (or code) the provider no longer
        // takes: revoked, expired, or given for another client.
        if (error == u"invalid_grant") {
            fail(OAuthResult::Problem::SignInNeeded, QStringLiteral("登录令牌已失效，请重新登录"));
            return;
        }
        // Unreachable covers trouble that says nothing about the client or its token: a 503, or a
        // 404 or redirect without an error code. A 400 or 401, or any status below 500 with an
        // error code such as invalid_client, goes on to Refused.
        if (status >= 500 || (error.isEmpty() && status != 400 && status != 401)) {
            fail(OAuthResult::Problem::Unreachable,
                 QStringLiteral("OAuth 服务器 %1 暂时无法处理请求（HTTP %2）。")
                     .arg(host)
                     .arg(status));
            return;
        }
        const QString description = json.value(QLatin1String("error_description")).toString();
        QString why = error.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : error;
        if (!description.isEmpty())
            why += QStringLiteral("：") + description.left(ProviderTextLimit);
        fail(OAuthResult::Problem::Refused,
             QStringLiteral("OAuth 服务器 %1 拒绝了请求（%2），请检查客户端 ID 和地址。")
                 .arg(host, why));
        return;
    }

    OAuthResult result;
    result.accessToken = json.value(QLatin1String("access_token")).toString();
    if (!mail::isPrintableToken(result.accessToken)) {
        fail(OAuthResult::Problem::Refused,
             QStringLiteral("OAuth 服务器 %1 的回答中没有可用的访问令牌。").arg(host));
        return;
    }
    const QString tokenType = json.value(QLatin1String("token_type")).toString();
    // A missing token_type is let through. The comparison ignores case, so "bearer" and "Bearer"
    // both pass.
    if (!tokenType.isEmpty() && tokenType.compare(u"bearer", Qt::CaseInsensitive) != 0) {
        fail(OAuthResult::Problem::Refused,
             QStringLiteral("OAuth 服务器 %1 给出的令牌类型是 %2，不是 Bearer。")
                 .arg(host, tokenType));
        return;
    }
    // Going through QVariant accepts the number 3600 as well as the string "3600". A missing or
    // unreadable value gives 0, and a negative one is raised to 0.
    const int expiresIn = json.value(QLatin1String("expires_in")).toVariant().toInt();
    result.lifetimeSeconds = std::max(expiresIn, 0);
    // RFC 6749 6: a refresh that brings no new refresh token leaves the old one valid.
    const QString refreshToken = json.value(QLatin1String("refresh_token")).toString();
    result.refreshToken = refreshToken.isEmpty() ? m_settings.refreshToken : refreshToken;
    finish(std::move(result));
}

void OAuthClient::fail(OAuthResult::Problem problem, const QString &text)
{
    OAuthResult result;
    result.problem = problem;
    result.errorText = text;
    finish(std::move(result));
}

void OAuthClient::finish(OAuthResult result)
{
    // Gives one report per operation: m_busy falls below, so a second call before the next
    // operation returns here.
    if (!m_busy)
        return;
    stopListening();
    m_exchange.abort();
    // Cleared before the report is queued, so a receiver of finished() can start the next
    // operation straight away.
    m_busy = false;
    m_state.clear();
    m_codeVerifier.clear();
    QMetaObject::invokeMethod(
        this, [this, result] { Q_EMIT finished(result); }, Qt::QueuedConnection);
}

// The same cleanup as finish(), but with no result queued. It doesn't look at m_busy, so it may
// also be called when idle, as the destructor does.
void OAuthClient::cancel()
{
    m_signInTimeLimit.stop();
    stopListening();
    m_exchange.abort();
    m_busy = false;
    m_state.clear();
    m_codeVerifier.clear();
}

void OAuthClient::stopListening()
{
    // Without this the timer could fail a sign-in whose token request is already under way.
    m_signInTimeLimit.stop();
    // An empty m_redirectUri makes onCallback() answer that the sign-in is over.
    m_redirectUri.clear();
    // A page already on its way to the browser still goes out; nothing more comes in.
    m_listener.close();
}

} // namespace account
