#pragma once

// The two SASL mechanisms that carry an OAuth 2.0 access token instead of a password
// (internal to the mail library): OAUTHBEARER (RFC 7628) and XOAUTH2, the older form the
// large providers still offer. Both send the token in the first line; a server that
// refuses it answers 334 with a Base64 JSON error, which the client acknowledges with a
// dummy response before the server's final 5xx.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace mail::detail {

enum class BearerMechanism { XOAuth2, OAuthBearer };

// The mechanism to use of those the server offered (EHLO's AUTH keywords, any case):
// the standard one first. Nothing when it offers neither.
std::optional<BearerMechanism> chooseBearerMechanism(const QStringList &offered);

QString bearerMechanismName(BearerMechanism mechanism);

// The initial response, not yet Base64-encoded. `host` and `port` are the server's as the
// client connected to it; only OAUTHBEARER carries them.
QByteArray bearerInitialResponse(BearerMechanism mechanism, const QString &user,
                                 const QString &token, const QString &host, quint16 port);

// What the client answers to the server's error challenge, as it goes on the line: the
// Base64 of the single byte 0x01 for OAUTHBEARER, an empty line for XOAUTH2.
QString bearerErrorAcknowledgement(BearerMechanism mechanism);

// The error a "334 <base64 JSON>" challenge carries, as one line of text for the failure's
// report ("invalid_token", or the decoded JSON when it has no status); empty when the line
// carries none.
QString bearerErrorText(const QString &challengeLine);

} // namespace mail::detail
