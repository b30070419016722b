#pragma once

// The SMTP login (internal to the mail library): AUTH PLAIN (RFC 4616), LOGIN, CRAM-MD5
// (RFC 2195), and an OAuth 2.0 access token by OAUTHBEARER (RFC 7628) or XOAUTH2
// (bearersasl.h), as a conversation of commands and replies, without a socket. The
// transaction sends what start() and answer() give and hands back each final reply.

#include "mail/bearersasl.h"
#include "mail/smtpreply.h"
#include "mail/smtpsession.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace mail::detail {

class SmtpAuthenticator
{
public:
    struct Command
    {
        QString line;  // what goes out, without CR LF
        QString shown; // what the trace shows: the credential masked
    };

    enum class Outcome {
        Next,         // send the command answer() filled in
        LoggedIn,     // 235
        Refused,      // a reply the step does not accept
        BadChallenge, // the CRAM-MD5 prompt carries no Base64 challenge
        TokenRefused, // the server refused the access token (bearerError() says why)
    };

    // Where the login goes: the server as connected to, and the mechanisms its EHLO
    // offered (the OAuth choice picks from them).
    struct Server
    {
        QString host;
        quint16 port = 0;
        QStringList offeredMechanisms;
    };

    // For the token mechanisms `password` is the access token.
    SmtpAuthenticator(SmtpSession::AuthMechanism mechanism, QString user, QString password,
                      Server server);

    // The first command; nothing when the login cannot start, and unusableText() says why.
    std::optional<Command> start();
    QString unusableText() const { return m_unusable; }
    // Takes the final reply to the last command. For BadChallenge, *next holds nothing and
    // badChallengeText() is the failure's text.
    Outcome answer(const SmtpReply &reply, Command *next);
    QString badChallengeText(const SmtpReply &reply) const;
    // What the server's error challenge said after TokenRefused; empty when it sent none.
    QString bearerError() const { return m_bearerError; }

private:
    enum class Awaiting {
        Result,
        LoginUserPrompt,
        LoginPasswordPrompt,
        CramChallenge,
        BearerResult,       // 235, or the 334 error challenge
        BearerRefusalFinal, // the 5xx that follows the acknowledged error challenge
    };

    std::optional<Command> startBearer();

    SmtpSession::AuthMechanism m_mechanism;
    QString m_user;
    QString m_password;
    Server m_server;
    BearerMechanism m_bearer = BearerMechanism::OAuthBearer;
    Awaiting m_awaiting = Awaiting::Result;
    QString m_unusable;
    QString m_bearerError;
};

} // namespace mail::detail
