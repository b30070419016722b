#include "mail/smtpauthenticator.h"

#include "mail/accesstoken.h"
#include "platform/textcodec.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <optional>

namespace mail::detail {

namespace {

// What the trace shows instead of an encoded credential.
const QString CredentialMask = QStringLiteral("********");

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The challenge of a "334 <base64>" line, or nothing when the line does not carry one.
std::optional<QByteArray> cramChallenge(const QString &line)
{
    if (line.size() < 5)
        return std::nullopt;
    const QString text = line.mid(4);
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

SmtpAuthenticator::SmtpAuthenticator(SmtpSession::AuthMechanism mechanism, QString user,
                                     QString password, Server server)
    : m_mechanism(mechanism)
    , m_user(std::move(user))
    , m_password(std::move(password))
    , m_server(std::move(server))
{}

// The credentials go out as they are; the trace shows them masked.
std::optional<SmtpAuthenticator::Command> SmtpAuthenticator::start()
{
    switch (m_mechanism) {
    case SmtpSession::AuthMechanism::Plain: {
        // The login name goes in both identities: servers log in whoever is named in the
        // second, so the sender address there would fail an account named otherwise.
        const QByteArray user = platform::TextCodec::encode(m_user);
        const QByteArray text = user + '\0' + user + '\0' + platform::TextCodec::encode(m_password);
        m_awaiting = Awaiting::Result;
        return Command{QStringLiteral("AUTH PLAIN ") + base64(text),
                       QStringLiteral("AUTH PLAIN ") + CredentialMask};
    }
    case SmtpSession::AuthMechanism::Login:
        m_awaiting = Awaiting::LoginUserPrompt;
        return Command{QStringLiteral("AUTH LOGIN"), QStringLiteral("AUTH LOGIN")};
    case SmtpSession::AuthMechanism::CramMd5:
        m_awaiting = Awaiting::CramChallenge;
        return Command{QStringLiteral("AUTH CRAM-MD5"), QStringLiteral("AUTH CRAM-MD5")};
    case SmtpSession::AuthMechanism::XOAuth2:
    case SmtpSession::AuthMechanism::OAuthBearer:
    case SmtpSession::AuthMechanism::OAuth:
        return startBearer();
    case SmtpSession::AuthMechanism::None:
        break;
    }
    m_unusable = QStringLiteral("500 No Authorization Type Selected.");
    return std::nullopt;
}

// The token goes in the first line (RFC 4954's initial response), so a server that takes
// it answers 235 at once.
std::optional<SmtpAuthenticator::Command> SmtpAuthenticator::startBearer()
{
    if (m_mechanism == SmtpSession::AuthMechanism::OAuth) {
        const std::optional<BearerMechanism> offered =
            chooseBearerMechanism(m_server.offeredMechanisms);
        if (!offered) {
            m_unusable = QStringLiteral("500 The server offers no OAuth login (neither "
                                        "OAUTHBEARER nor XOAUTH2)");
            return std::nullopt;
        }
        m_bearer = *offered;
    } else {
        m_bearer = m_mechanism == SmtpSession::AuthMechanism::XOAuth2
                       ? BearerMechanism::XOAuth2
                       : BearerMechanism::OAuthBearer;
    }
    if (!isPrintableToken(m_password)) {
        m_unusable = m_password.isEmpty()
                         ? QStringLiteral("500 No access token")
                         : QStringLiteral("500 The access token holds characters that cannot "
                                          "be sent");
        return std::nullopt;
    }
    m_awaiting = Awaiting::BearerResult;
    const QString verb = QStringLiteral("AUTH ") + bearerMechanismName(m_bearer) + u' ';
    return Command{verb + base64(bearerInitialResponse(m_bearer, m_user, m_password, m_server.host,
                                                       m_server.port)),
                   verb + CredentialMask};
}

// The text of the LOGIN prompts is not examined. The CRAM-MD5 answer is the user name and
// the HMAC-MD5 of the challenge keyed with the password (Qt hashes a key longer than the
// 64-byte block).
SmtpAuthenticator::Outcome SmtpAuthenticator::answer(const SmtpReply &reply, Command *next)
{
    if (m_awaiting == Awaiting::Result)
        return reply.code == 235 ? Outcome::LoggedIn : Outcome::Refused;
    if (m_awaiting == Awaiting::BearerRefusalFinal)
        return Outcome::TokenRefused;
    if (m_awaiting == Awaiting::BearerResult) {
        if (reply.code == 235)
            return Outcome::LoggedIn;
        if (reply.code == 334) {
            // RFC 7628 3.2.2: the error comes as a challenge, and the exchange must be
            // finished with the dummy response before the server gives its final reply.
            m_bearerError = bearerErrorText(reply.lastLine());
            m_awaiting = Awaiting::BearerRefusalFinal;
            const QString acknowledgement = bearerErrorAcknowledgement(m_bearer);
            *next = {acknowledgement, acknowledgement};
            return Outcome::Next;
        }
        // Servers that skip the challenge refuse a token with 535 at once; a 4xx is a
        // refusal for now, not a verdict on the token.
        return reply.code == 535 ? Outcome::TokenRefused : Outcome::Refused;
    }
    if (reply.code != 334)
        return Outcome::Refused;
    switch (m_awaiting) {
    case Awaiting::LoginUserPrompt:
        m_awaiting = Awaiting::LoginPasswordPrompt;
        *next = {base64(platform::TextCodec::encode(m_user)), CredentialMask};
        return Outcome::Next;
    case Awaiting::LoginPasswordPrompt:
        m_awaiting = Awaiting::Result;
        *next = {base64(platform::TextCodec::encode(m_password)), CredentialMask};
        return Outcome::Next;
    case Awaiting::CramChallenge: {
        const std::optional<QByteArray> challenge = cramChallenge(reply.lastLine());
        if (!challenge)
            return Outcome::BadChallenge;
        const QByteArray digest = QMessageAuthenticationCode::hash(
            *challenge, platform::TextCodec::encode(m_password), QCryptographicHash::Md5);
        m_awaiting = Awaiting::Result;
        *next = {base64(platform::TextCodec::encode(m_user) + ' ' + digest.toHex()),
                 CredentialMask};
        return Outcome::Next;
    }
    case Awaiting::Result:
    case Awaiting::BearerResult:
    case Awaiting::BearerRefusalFinal:
        break;
    }
    return Outcome::Refused;
}

QString SmtpAuthenticator::badChallengeText(const SmtpReply &reply) const
{
    return QStringLiteral("500 Malformed MD5 Challege: ") + reply.lastLine();
}

} // namespace mail::detail
