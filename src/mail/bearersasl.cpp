/*
 * Builds the client's side of a bearer token login: picks a mechanism the server offers, forms the
 * unencoded first response for it, and handles the server's error challenge. The chosen mechanism
 * has to be passed on to the later steps, since both the response layout and the acknowledgement
 * depend on it.
 */
#include "mail/bearersasl.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace mail::detail {

std::optional<BearerMechanism> chooseBearerMechanism(const QStringList &offered)
{
    const auto offers = [&offered](QLatin1String name) {
        return offered.contains(name, Qt::CaseInsensitive);
    };
    // OAUTHBEARER wins when both are offered; names match in any letter case.
    if (offers(QLatin1String("OAUTHBEARER")))
        return BearerMechanism::OAuthBearer;
    if (offers(QLatin1String("XOAUTH2")))
        return BearerMechanism::XOAuth2;
    return std::nullopt;
}

QString bearerMechanismName(BearerMechanism mechanism)
{
    return mechanism == BearerMechanism::OAuthBearer ? QStringLiteral("OAUTHBEARER")
                                                     : QStringLiteral("XOAUTH2");
}

namespace {

// A GS2 authorization identity (RFC 5801): "," and "=" would end or escape the field.
QByteArray gs2Name(const QString &user)
{
    QByteArray out;
    for (const char c : user.toUtf8()) {
        if (c == ',')
            out += "=2C";
        else if (c == '=')
            out += "=3D";
        else
            out += c;
    }
    return out;
}

} // namespace

QByteArray bearerInitialResponse(BearerMechanism mechanism, const QString &user,
                                 const QString &token, const QString &host, quint16 port)
{
    const QByteArray auth = "auth=Bearer " + token.toLatin1();
    if (mechanism == BearerMechanism::XOAuth2)
        return "user=" + user.toUtf8() + '\x01' + auth + "\x01\x01";
    // The user "a,b" gives "n,a=a=2Cb," before the first 0x01; host and port are left out when
    // empty or 0.
    QByteArray response = "n,a=" + gs2Name(user) + ",\x01";
    if (!host.isEmpty())
        response += "host=" + host.toUtf8() + '\x01';
    if (port != 0)
        response += "port=" + QByteArray::number(port) + '\x01';
    return response + auth + "\x01\x01";
}

QString bearerErrorAcknowledgement(BearerMechanism mechanism)
{
    // "AQ==" is base64 for the single byte 0x01; XOAUTH2 is answered with an empty line.
    return mechanism == BearerMechanism::OAuthBearer ? QStringLiteral("AQ==") : QString();
}

QString bearerErrorText(const QString &challengeLine)
{
    // The first four characters, reply code and separator, are skipped; a line with nothing after
    // them has no text.
    if (challengeLine.size() <= 4)
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(challengeLine.mid(4).trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    // Input that isn't a JSON object yields an empty status and falls through to the plain text
    // below.
    const QJsonDocument json = QJsonDocument::fromJson(*decoded);
    const QString status = json.object().value(QLatin1String("status")).toString();
    if (!status.isEmpty())
        return status;
    // Not what the RFC describes, but still the server's words: kept on one line.
    QString text = QString::fromUtf8(*decoded).simplified();
    text.truncate(200);
    return text;
}

} // namespace mail::detail
