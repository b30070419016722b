#pragma once

// The SMTP session's state machine (internal to the mail library): the steps of a request,
// one handler per awaited reply working on a whole reply (smtpreply.h), the login through
// the authenticator, the message transfer with its flow control, and the typed outcome.
// The connection, the framing and the time limit belong to the transport.

#include "mail/sendresult.h"
#include "mail/smtpauthenticator.h"
#include "mail/smtpreply.h"
#include "mail/smtpsession.h"
#include "mail/smtptransport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace mail::detail {

// The name EHLO and HELO give when the settings give none: the local host's name where it
// can be a domain (RFC 5321 2.3.5: labels of letters, digits and hyphens, and the whole
// within the 63 bytes servers have long read it into), else the address literal of our end
// of the connection, "[192.0.2.1]" or "[IPv6:2001:db8::1]" (RFC 5321 4.1.3), which every
// server takes. Empty when the host's name is empty (it could not be read) or there is no
// local address.
QString helloName(const QString &hostName, const QHostAddress &localAddress);

class SmtpTransaction : public QObject
{
    Q_OBJECT

public:
    // Every state but Idle and Finishing names what the transaction waits for.
    enum class State {
        Idle,                    // no request runs; connected or not
        Connecting,              // name lookup, TCP connection, TLS from the first byte
        Encrypting,              // the STARTTLS handshake runs
        AwaitingGreeting,        // 220
        AwaitingHelo,            // 250
        AwaitingEhlo,            // 250
        AwaitingEhloAgain,       // 250, under the TLS that STARTTLS began
        AwaitingStartTlsGoAhead, // 220 after STARTTLS
        AwaitingAuthReply,       // 334 or 235, as the authenticator says
        AwaitingMailFrom,        // 250
        AwaitingRcpt,            // 250 or 251
        AwaitingDataGoAhead,     // 354
        SendingMessage,          // the message goes out; replies are only traced
        AwaitingDataAccepted,    // 250 for the final "."
        AwaitingQuitReply,       // 221
        Finishing,               // the outcome is on its way to finished()
    };
    Q_ENUM(State)

    // Bytes of the message queued in the socket at most; refilled when half has gone.
    static constexpr qint64 SendWindowBytes = 64 * 1024;
    // The longest QUIT waits for the server's answer.
    static constexpr int QuitTimeoutSeconds = 5;

    using Settings = SmtpSession::Settings;

    explicit SmtpTransaction(QObject *parent = nullptr);
    ~SmtpTransaction() override;

    // The session's request: the settings hold for the whole of it.
    bool send(const Settings &settings, const Envelope &envelope, MessageSource *message);
    void abort();

    State state() const { return m_state; }
    bool isBusy() const { return m_state != State::Idle; }
    bool isConnected() const { return m_transport.isConnected(); }
    bool isAuthenticated() const { return m_authenticated; }
    bool offersEightBitMime() const { return m_offersEightBitMime; }
    bool offersSize() const { return m_offersSize; }

Q_SIGNALS:
    void finished(const mail::SmtpResult &result);
    void trace(const QString &line);

private:
    static SmtpStep stepOf(State state);
    void setState(State to);
    SendFailure checkEnvelope(const Envelope &envelope);
    void beginRequest(SendFailure refusedAtOnce);
    void settle();
    void finishRequest();
    void fail(SendFailure failure, bool dropConnection);
    void failMadeUp(FailureKind kind, const QString &madeUpReply, bool dropConnection);
    void refuse();
    void abortWith(FailureKind kind, const QString &text);
    bool sentMessageEnd(FailureKind kind) const;
    bool traceLine(const QString &line);

    // Steps.
    void startConnect();
    void sendHello(State awaiting, const QString &verb);
    void startAuthOrMail();
    void sendMailFrom();
    void sendRcpt();
    void sendCommand(State awaiting, const QString &command, const QString &shown = QString());

    // Transport notifications.
    void onReady();
    void onEncrypted();
    void onLine(const QByteArray &raw);
    void onTransportFailed(const TransportFailure &failure);
    void onProgress();
    void onDeadlineExpired();

    // Reply handlers: one per awaited reply, each on the whole reply.
    void noteEhloKeyword(const QByteArray &raw);
    bool accepted(std::initializer_list<int> codes) const;
    void onReply();
    void onGreeting();
    void onHeloReply();
    void onEhloReply();
    void onStartTlsGoAhead();
    void onAuthReply();
    void onMailFromReply();
    void onRcptReply();
    void onDataGoAhead();
    void onDataAccepted();
    void onQuitReply();

    void sendMessageLines();

    Settings m_settings; // of the running request
    SmtpTransport m_transport;

    State m_state = State::Idle; // the one record of where the request is
    SmtpResult m_result;
    // The outcome while QUIT runs: how QUIT goes does not change it.
    std::optional<SmtpResult> m_outcome;
    SmtpReply m_reply; // the reply being read
    bool m_authenticated = false;
    bool m_offersEightBitMime = false;
    bool m_offersSize = false;
    QStringList m_offeredAuth; // the mechanisms of EHLO's AUTH line, upper case
    std::optional<SmtpAuthenticator> m_authenticator;
    // Counts requests, so a handler that returns after a receiver of trace() ended the
    // request can tell.
    quint64 m_requestId = 0;

    QString m_sender;         // checked
    QStringList m_recipients; // checked
    qsizetype m_rcptIndex = 0;
    qsizetype m_rcptAccepted = 0;
    std::optional<SmtpReply> m_temporaryRefusal; // the first 4xx to a RCPT TO
    bool m_deferOnTemporaryRefusal = false;
    MessageSource *m_source = nullptr;
    QByteArrayView m_lineRest; // what is left of a line longer than the window's room
    bool m_lineOpen = false;
    QByteArray m_batch;
};

} // namespace mail::detail
