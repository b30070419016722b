#pragma once

// The SMTP login (internal to the mail library): AUTH PLAIN (RFC 4616), LOGIN and
// CRAM-MD5 (RFC 2195) as a conversation of commands and replies, without a socket. The
// transaction sends what start() and answer() give and hands back each final reply.

#include "mail/smtpreply.h"
#include "mail/smtpsession.h"

#include <QByteArray>
#include <QString>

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
        Next,        // send the command answer() filled in
        LoggedIn,    // 235
        Refused,     // a reply the step does not accept
        BadChallenge // the CRAM-MD5 prompt carries no Base64 challenge
    };

    SmtpAuthenticator(SmtpSession::AuthMechanism mechanism, QString user, QString password);

    Command start();
    // Takes the final reply to the last command. For BadChallenge, *next holds nothing and
    // badChallengeText() is the failure's text.
    Outcome answer(const SmtpReply &reply, Command *next);
    QString badChallengeText(const SmtpReply &reply) const;

private:
    enum class Awaiting { Result, LoginUserPrompt, LoginPasswordPrompt, CramChallenge };

    SmtpSession::AuthMechanism m_mechanism;
    QString m_user;
    QString m_password;
    Awaiting m_awaiting = Awaiting::Result;
};

} // namespace mail::detail
