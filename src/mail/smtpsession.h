#pragma once

// The SMTP session: the client side of SMTP over one TCP connection, plain or protected
// by TLS.
//
// Follows RFC 5321 (SMTP), RFC 3207 (STARTTLS), RFC 8314 (TLS from the first byte),
// RFC 4954 (AUTH), RFC 4616 (PLAIN), RFC 2195 (CRAM-MD5), RFC 6152 (8BITMIME), RFC 1870
// (SIZE), RFC 4648 (Base64), RFC 1321 (MD5) and RFC 2104 (HMAC); the message text comes
// from a MessageSource (the message builder, messagebuilder.h).
//
// Three requests: open() connects, reads the greeting and greets back (EHLO and AUTH when
// a login is set, else HELO; with STARTTLS: EHLO, STARTTLS, the TLS handshake and EHLO
// again before anything else); sendMail() hands over one mail transaction (MAIL FROM, one
// RCPT TO per recipient, DATA with the message), declaring BODY=8BITMIME and SIZE= where
// the server's EHLO offered them; quit() says QUIT and closes the connection. Each
// returns at once; the outcome arrives
// later as one finished() signal, always from the event loop, never inside the call that
// started the request. A call that cannot start (another request runs, open() with a
// session up, sendMail() without one or without recipients) returns false and nothing
// follows. abort() drops the connection at once.
//
// Under TLS the server's certificate must be valid for the host name given to setHost()
// and lead to a certificate the system trusts (or one given to
// setExtraCaCertificates()); otherwise open() fails before anything else is said, and no
// credential ever leaves. There is no way to accept a certificate that fails.
//
// The session belongs to the thread that created it; nothing is locked.

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class QHostInfo;
class QSslError;
class QSslSocket;
class QTcpSocket;

namespace mail {

class MessageSource;

// How a request ended.
struct SmtpResult
{
    // 0: success. Otherwise the refusing reply's code, a socket error number (Winsock
    // numbering), 500 for a failure the session made up, 426 for abort and time-out.
    int code = 0;
    // The first error the request met (a refusal, a made-up failure text, "426 Timeout",
    // "426 Operation aborted."). It may be set on success too: a refused recipient that
    // was not the last one, an EHLO that HELO stood in for.
    QString errorText;
    // The last reply line received, or the reply text the session made up.
    QString lastReply;
    // Each recipient the server refused, as the address, ": " and the server's reply.
    QStringList refusedRecipients;

    bool ok() const { return code == 0; }
};

// The envelope of one mail transaction.
struct Envelope
{
    QString sender;         // MAIL FROM
    QStringList recipients; // RCPT TO, in this order
};

class SmtpSession : public QObject
{
    Q_OBJECT

public:
    // Every state but Idle and Finishing names what the session waits for.
    enum class State {
        Idle,                        // no request runs; connected or not
        LookingUpHost,               // the server's name is being resolved
        Connecting,                  // the TCP connection is being made
        Encrypting,                  // the TLS handshake runs
        AwaitingGreeting,            // 220
        AwaitingHelo,                // 250
        AwaitingEhlo,                // 250
        AwaitingStartTlsGoAhead,     // 220 after STARTTLS
        AwaitingLoginUserPrompt,     // 334 after AUTH LOGIN
        AwaitingLoginPasswordPrompt, // 334 after the user name
        AwaitingCramChallenge,       // 334 with the challenge after AUTH CRAM-MD5
        AwaitingAuthResult,          // 235
        AwaitingMailFrom,            // 250
        AwaitingRcpt,                // 250 or 251
        AwaitingDataGoAhead,         // 354
        SendingMessage,              // the message goes out; replies are only traced
        AwaitingDataAccepted,        // 250 for the final "."
        AwaitingQuitReply,           // 221
        Finishing,                   // the outcome is on its way to finished()
    };
    Q_ENUM(State)

    enum class AuthMechanism { None, Plain, Login, CramMd5 };
    Q_ENUM(AuthMechanism)

    enum class Security {
        None,     // plain TCP throughout
        StartTls, // plain TCP, encrypted by STARTTLS before anything but EHLO is said
        Tls,      // encrypted from the first byte
    };
    Q_ENUM(Security)

    explicit SmtpSession(QObject *parent = nullptr);
    ~SmtpSession() override;

    void setHost(const QString &host) { m_host = host; }
    void setPort(quint16 port) { m_port = port; }
    // None by default. Takes effect at the next open().
    void setSecurity(Security security) { m_security = security; }
    // Trusted besides the system's certificates: a private server's own authority.
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates)
    {
        m_extraCaCertificates = certificates;
    }
    // The name sent with HELO and EHLO; empty (the default): the local host's name.
    void setHeloName(const QString &name) { m_heloName = name; }
    // The login made by open(); None (the default) greets with HELO and logs in nowhere.
    void setLogin(AuthMechanism mechanism, const QString &user, const QString &password);
    // Seconds a request may last, 0 or less for no limit (default 15). During the
    // message transfer the limit runs from the last progress (a line handed to the
    // socket, bytes the socket wrote), so a long message on a slow link goes through.
    void setTimeout(int seconds) { m_timeoutSeconds = seconds; }
    // trace() carries every command, reply and message line only while this is on
    // (credentials masked).
    void setTraceEnabled(bool on) { m_tracing = on; }

    bool open();
    // The session reads `message` until the request has ended; it must outlive that.
    bool sendMail(const Envelope &envelope, MessageSource *message);
    // Says QUIT and closes the connection once the server has answered (or has closed it,
    // or QuitTimeoutSeconds have passed: the session's business is done by then).
    bool quit();
    // Drops the connection without QUIT. A running request ends with 426 "426 Operation
    // aborted."; while idle nothing is reported.
    void abort();

    State state() const { return m_state; }
    bool isBusy() const { return m_state != State::Idle; }
    bool isConnected() const { return m_connected; }
    // The last open() logged in (false when the server refused EHLO and HELO stood in).
    bool isAuthenticated() const { return m_authenticated; }
    // What the server's EHLO reply offered; nothing after HELO.
    bool offersEightBitMime() const { return m_offersEightBitMime; }
    bool offersSize() const { return m_offersSize; }

    // Returns true for a continuation line ("250-"), false for a final one. Blanks are
    // skipped, one sign is allowed, digits after the ninth are read past (no overflow);
    // a line without digits has code 0.
    static bool parseReplyCode(QByteArrayView line, int *code);
    // The socket layer's text for an error number ("Connection refused" for 10061, "Not
    // a WinSock error" for one it does not know).
    static QString socketErrorText(int error);

    // Bytes of the message queued in the socket at most; refilled when half has gone.
    static constexpr qint64 SendWindowBytes = 64 * 1024;
    // Received text not yet split into lines: the longest reply line is 4093 characters.
    static constexpr int ReplyBufferBytes = 4096;
    // The longest quit() waits for the server's answer.
    static constexpr int QuitTimeoutSeconds = 5;

Q_SIGNALS:
    void finished(const mail::SmtpResult &result);
    // "> " + each line sent, "< " + each line received.
    void trace(const QString &line);

private:
    enum class Step { Connect, Helo, Ehlo, StartTls, Auth, MailFrom, Rcpt, Data, Quit };

    void setState(State to);
    void beginRequest(QList<Step> steps, int timeoutSeconds);
    void runNextStep();
    void finishRequest();
    void fail();
    void failWith(const QString &madeUpReply);
    void failAndDrop(const QString &madeUpReply);
    void abortWith(const QString &text);
    void noteError();
    bool traceLine(const QString &line);

    // Steps.
    void startConnect();
    void connectTo(const QString &address);
    void useSocketFor(Security security);
    void configureTls();
    void sendHelo(State awaiting, const QString &verb);
    void startAuth();
    void sendMailFrom();
    void sendRcpt();
    void sendCommand(State awaiting, const QString &command, const QString &shown = QString());

    // Reply handling: one handler per awaited reply.
    void handleReplyLine(const QByteArray &raw);
    void noteEhloKeyword(const QByteArray &raw);
    bool accept(std::initializer_list<int> codes);
    void onGreeting();
    void onHeloReply();
    void onEhloReply();
    void onStartTlsGoAhead();
    void onLoginUserPrompt();
    void onLoginPasswordPrompt();
    void onCramChallenge();
    void onAuthResult();
    void onMailFromReply();
    void onRcptReply();
    void onDataGoAhead();
    void onDataAccepted();
    void onQuitReply();

    // The message transfer.
    void sendMessageLines();
    void refreshDeadline();
    void onDeadlineTimer();

    // Socket notifications.
    void onLookupDone(const QHostInfo &info);
    void onConnected();
    void onEncrypted();
    void onSslErrors(const QList<QSslError> &errors);
    void failEncryption(const QString &why);
    void onSocketError(int qtError);
    void onDisconnected();
    void onReadyRead();
    void onBytesWritten();
    void dropConnection();
    void connectionLost();

    // Marks a socket notification that may reach receivers of trace().
    struct SocketSignalScope
    {
        explicit SocketSignalScope(SmtpSession *session)
            : m_session(session)
        {
            ++m_session->m_inSocketSignal;
        }
        ~SocketSignalScope()
        {
            if (m_session)
                --m_session->m_inSocketSignal;
        }
        SocketSignalScope(const SocketSignalScope &) = delete;
        SocketSignalScope &operator=(const SocketSignalScope &) = delete;
        QPointer<SmtpSession> m_session;
    };

    QString m_host;
    quint16 m_port = 25;
    QString m_heloName;
    Security m_security = Security::None;
    QList<QSslCertificate> m_extraCaCertificates;
    AuthMechanism m_mechanism = AuthMechanism::None;
    QString m_user;
    QString m_password;
    int m_timeoutSeconds = 15;
    int m_requestTimeoutSeconds = 15; // the running request's limit
    bool m_tracing = false;

    State m_state = State::Idle;
    QList<Step> m_steps;
    SmtpResult m_result;
    int m_replyCode = 0;
    bool m_connected = false;
    bool m_authenticated = false;
    bool m_offersEightBitMime = false;
    bool m_offersSize = false;
    int m_ehloReplyLines = 0; // lines of the EHLO reply read so far
    // Counts connections and requests, so a handler that returns after a receiver of
    // trace() ended the request or the connection can tell.
    quint64 m_connectionId = 0;
    quint64 m_requestId = 0;

    Envelope m_envelope;
    qsizetype m_rcptIndex = 0;
    MessageSource *m_source = nullptr;
    QByteArrayView m_lineRest; // what is left of a line longer than the window's room
    bool m_lineOpen = false;
    QByteArray m_batch;

    // A QSslSocket while the session is set up for TLS, else a plain QTcpSocket.
    std::unique_ptr<QTcpSocket> m_socket;
    // Why the certificate was refused, until the handshake's failure is taken.
    QString m_certificateErrors;
    QByteArray m_replyBuffer;
    int m_replyLen = 0;
    int m_lookupId = -1;
    int m_inSocketSignal = 0;
    QTimer m_deadlineTimer;
    QDeadlineTimer m_deadline;
};

} // namespace mail
