#pragma once

// The SMTP session: the client side of SMTP over one TCP connection, plain or protected
// by TLS.
//
// Follows RFC 5321 (SMTP), RFC 3207 (STARTTLS), RFC 8314 (TLS from the first byte),
// RFC 4954 (AUTH), RFC 4616 (PLAIN), RFC 2195 (CRAM-MD5), RFC 7628 (OAUTHBEARER) and
// XOAUTH2, RFC 6152 (8BITMIME), RFC 1870
// (SIZE), RFC 4648 (Base64), RFC 1321 (MD5) and RFC 2104 (HMAC); the message text comes
// from a MessageSource (the message builder, messagebuilder.h).
//
// send() is the one request a program needs: connect, greet (EHLO; HELO only where the
// server refuses EHLO), STARTTLS and the login where set, one mail transaction (MAIL FROM
// declaring BODY=8BITMIME and SIZE= where the server offers them, one RCPT TO per
// recipient, DATA with the message), and QUIT whenever the connection is still up, the
// failed attempts included: no connection outlives its request. The mail goes to the
// recipients the server takes; a request whose recipients are all refused fails. send()
// returns at once; the outcome arrives later as one finished() signal, always from the
// event loop, never inside the call that started it. A call that cannot start (another
// request runs, no recipients, no message) returns false and nothing follows. abort()
// drops the connection at once.
//
// Every address of the envelope must pass checkMailAddress() (mailaddress.h); one that
// does not fails the request as a local failure before anything of it is sent.
//
// Under TLS the server's certificate must be valid for the host name given to setHost()
// and lead to a certificate the system trusts (or one given to
// setExtraCaCertificates()); otherwise the request fails before anything else is said,
// and no credential ever leaves. There is no way to accept a certificate that fails.
//
// The session belongs to the thread that created it; nothing is locked. Its layers (the
// transport, the authenticator, the transaction) are internal to the mail library.

#include "mail/sendresult.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace mail {

class MessageSource;

namespace detail {
class SmtpTransaction;
}

// The envelope of one mail transaction: plain mailboxes (mailaddress.h).
struct Envelope
{
    QString sender;         // MAIL FROM
    QStringList recipients; // RCPT TO, in this order
    // Some recipients refused for now (4xx) while others were taken: true ends the
    // transaction before DATA, so that the whole mail can go to all of them at a later try
    // and to none twice; false sends it to those taken. Either way the refused ones are
    // listed in the result with the server's reply.
    bool deferOnTemporaryRefusal = false;
};

class SmtpSession : public QObject
{
    Q_OBJECT

public:
    // XOAuth2 and OAuthBearer send an OAuth 2.0 access token in place of the password;
    // OAuth takes whichever of the two the server's EHLO offers, OAUTHBEARER first.
    enum class AuthMechanism { None, Plain, Login, CramMd5, XOAuth2, OAuthBearer, OAuth };
    Q_ENUM(AuthMechanism)

    enum class Security {
        None,     // plain TCP throughout
        StartTls, // plain TCP, encrypted by STARTTLS before anything but EHLO is said
        Tls,      // encrypted from the first byte
    };
    Q_ENUM(Security)

    explicit SmtpSession(QObject *parent = nullptr);
    ~SmtpSession() override;

    // The settings take effect at the next request.
    void setHost(const QString &host);
    void setPort(quint16 port);
    void setSecurity(Security security); // None by default
    // Trusted besides the system's certificates: a private server's own authority.
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates);
    // The name sent with EHLO and HELO; empty (the default): the local host's name.
    void setHeloName(const QString &name);
    // None (the default) logs in nowhere. For the OAuth mechanisms `password` is the access
    // token.
    void setLogin(AuthMechanism mechanism, const QString &user, const QString &password);
    // Seconds a request may last, 0 or less for no limit (default 15). During the
    // message transfer the limit runs from the last progress (a line handed to the
    // socket, bytes the socket wrote), so a long message on a slow link goes through.
    void setTimeout(int seconds);
    // trace() carries every command, reply and message line of the requests started while
    // this is on (credentials masked).
    void setTraceEnabled(bool on);
    // Asked right before a request's final "." goes out, the one step after which the
    // server may take the mail: a caller that must put that moment on record first does so
    // here. False (with the reason) drops the connection instead of ending the message, and
    // the request fails as a local failure that the server cannot have taken. Null (the
    // default): the end goes out unasked.
    using MessageEndGate = std::function<bool(QString *why)>;
    void setMessageEndGate(MessageEndGate gate);

    // The session reads `message` until the request has ended; it must outlive that.
    bool send(const Envelope &envelope, MessageSource *message);
    // Drops the connection without QUIT. A running request ends as cancelled ("426
    // Operation aborted."); while idle nothing is reported.
    void abort();

    bool isBusy() const;
    // The last greeting logged in (false when the server refused EHLO and HELO stood in).
    bool isAuthenticated() const;
    // What the server's EHLO reply offered; nothing after HELO.
    bool offersEightBitMime() const;
    bool offersSize() const;

Q_SIGNALS:
    void finished(const mail::SmtpResult &result);
    // "> " + each line sent, "< " + each line received.
    void trace(const QString &line);

private:
    // What the setters chose; each request takes a copy.
    struct Settings
    {
        QString host;
        quint16 port = 25;
        QString heloName;
        Security security = Security::None;
        QList<QSslCertificate> extraCaCertificates;
        AuthMechanism mechanism = AuthMechanism::None;
        QString user;
        QString password;
        int timeoutSeconds = 15;
        bool tracing = false;
        MessageEndGate messageEndGate;
    };
    friend class detail::SmtpTransaction; // takes the settings with each request

    Settings m_settings;
    std::unique_ptr<detail::SmtpTransaction> d;
};

} // namespace mail
