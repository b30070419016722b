#pragma once

// How a mail request ended: success, or one typed failure that says who failed (the
// server, the network, TLS, the clock, the user, this machine) and in which step. The
// technical text of each failure is the exact line the failure box shows under the
// sentence for the user; the sentence itself is built from the type, here and nowhere else.

#include "mail/smtpreply.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace mail {

// The step of a mail request a failure happened in.
enum class SmtpStep {
    None,
    Connect,  // name lookup and TCP connection
    Tls,      // the TLS handshake, from the first byte or after STARTTLS
    Greeting, // the server's 220
    Hello,    // EHLO or HELO
    StartTls, // the STARTTLS command
    Login,    // AUTH
    MailFrom, // MAIL FROM
    RcptTo,   // RCPT TO
    Data,     // DATA, before any of the message
    Message,  // the message and its final "."
    Quit,     // QUIT
};

enum class FailureKind {
    None,
    ServerRefused, // a reply the step does not accept: `reply` holds it
    BadReply,      // an answer that is no SMTP reply, or one the step cannot use
    Network,       // `network` says what
    Tls,           // the handshake failed or the certificate was refused
    TimedOut,      // no answer within the time limit
    Cancelled,     // abort()
    Local,         // this machine: an attachment unreadable, an address unusable, no TLS
};

// Why a server's certificate was refused.
enum class CertificateProblem {
    None,
    WrongHost, // valid, but for another name than the one connected to
    Untrusted, // self-signed, or its authority is not among the trusted ones
    Expired,   // expired or not yet valid
    Other,
};

// What failed on this machine, when the failure is Local.
enum class LocalProblem {
    Other,
    AttachmentMissing,  // `about` is the file's path
    AttachmentUnusable, // not a regular file (a folder, FIFO, device); `about` says which, in
                        // Chinese
    BadAddress,         // `about` says which address and why, in Chinese
    NoRecipient,
    LoginUnusable,           // the login cannot start as set up (no OAuth mechanism offered, no
                             // access token): technicalText says which, `about` the sentence when
                             // this machine knows it better (a token command that failed)
    TokenServiceUnreachable, // the OAuth provider did not answer the token request:
                             // `about` says so; may pass later
};

enum class NetworkProblem {
    None,
    HostNotFound,
    Refused,
    Unreachable,
    Reset,  // reset by the peer or lost on the way
    Closed, // the server closed the connection in the middle of a request
    Other,
};

struct SendFailure
{
    FailureKind kind = FailureKind::None;
    SmtpStep step = SmtpStep::None;
    SmtpReply reply; // ServerRefused: the refusing reply
    NetworkProblem network = NetworkProblem::None;
    CertificateProblem certificate = CertificateProblem::None; // Tls: why it was refused
    LocalProblem local = LocalProblem::Other;                  // Local: what
    QString about; // Local: the file or the address it is about
    // Where and how long: filled in by whoever knows (the task mailer), for the sentence.
    QString host;
    int port = 0;
    int timeoutSeconds = 0;
    // The certificate file the settings added to the trusted authorities; empty for none.
    QString caFile;
    QString technicalText; // "550 no such user", "500 Connection refused (Winsock error #10061)",
                           // "426 Timeout"
    // The whole message and its final "." had gone out and the server's answer to them did
    // not come (no answer in time, the connection lost, a cancel, an answer that is no
    // reply): the server may have taken the mail. Only its reply tells, and there was none.
    bool afterMessageEnd = false;
    // ServerRefused at the login: the server refused the OAuth access token (expired or
    // revoked). A fresh token may pass; the same one will not.
    bool tokenRefused = false;

    bool isFailure() const { return kind != FailureKind::None; }
    // Whether the same mail may pass later unchanged: no connection, a time-out, a 4xx
    // reply. A 5xx reply, a refused login, a refused certificate or a missing attachment
    // will fail again the same way; a mail that may have arrived must not go again by itself.
    bool isTransient() const;
    // Whether the server may have taken the mail although the request failed.
    bool mayHaveArrived() const { return isFailure() && afterMessageEnd; }
    // A short sentence for the user, in Chinese, that says what to check.
    QString userText() const;
    // The server's own words, when it answered: its reply line. Empty otherwise.
    QString serverWords() const;
    // What a failure box shows: the sentence, and under it the server's own words.
    QString reportText() const;
};

// The outcome of one request of the SMTP session.
struct SmtpResult
{
    SendFailure failure;
    // The last reply line received before the request settled (the server's answer to the
    // message for a sent mail), or a made-up reply line.
    QString lastReply;
    // Each recipient the server refused: the address, ": " and the server's reply. For a
    // sent mail those that did not get it; for a request that failed at the recipients,
    // every one refused.
    QStringList refusedRecipients;
    // A login was asked for, but the server refused EHLO and HELO stood in without one.
    bool loginSkipped = false;

    bool ok() const { return !failure.isFailure(); }
};

} // namespace mail

Q_DECLARE_METATYPE(mail::SmtpResult)
