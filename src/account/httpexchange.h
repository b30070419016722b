#pragma once

// One HTTP/1.1 POST and its answer, bounded in every way a server could stretch it: the
// status line and headers, the body (whatever the transfer encoding: a length, chunks,
// or until the connection closes) and the time of the whole exchange from the first
// connection attempt to the last byte. Everything runs in the calling thread and reads
// no more from the socket than it has room for, so a server that sends without end costs
// the limit and nothing more.
//
// Made here rather than with QNetworkAccessManager: its HTTP thread buffers a chunked
// body without bound before the first readyRead reaches this thread, and its transfer
// time-out is one of silence only, so a byte a second holds it for ever.
//
// https is verified as the system verifies it (the certificate for the host name, an
// authority the system trusts); redirects are not followed (a form sent on to another
// address would carry its secrets where nobody checked).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QSslSocket;

namespace account {

struct HttpAnswer
{
    enum class Outcome {
        Answered,     // a whole answer came: status and body hold it
        NoConnection, // the server could not be reached, or broke off
        TimedOut,     // the whole exchange took longer than its time limit
        TooLarge,     // the headers or the body went past their limit
        NotHttp,      // what came back is not an HTTP answer
    };

    Outcome outcome = Outcome::NoConnection;
    int status = 0;
    QByteArray body;
    QString errorText;     // for NoConnection: the system's words
    qint64 limitBytes = 0; // for TooLarge: the limit it went past

    bool answered() const { return outcome == Outcome::Answered; }
};

class HttpExchange : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultBodyLimitBytes = 256 * 1024;
    static constexpr qint64 HeaderLimitBytes = 16 * 1024;

    explicit HttpExchange(QObject *parent = nullptr);
    ~HttpExchange() override;

    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

    // Posts `body` to `url` (http or https). finished() follows, queued, exactly once;
    // false (and nothing follows) while an exchange runs.
    bool post(const QUrl &url, const QByteArray &contentType, const QByteArray &body);
    bool isRunning() const { return m_socket != nullptr; }
    // Ends a running exchange without a report.
    void abort();

Q_SIGNALS:
    void finished(const account::HttpAnswer &answer);

private:
    enum class Stage { Head, Body, Chunks, Trailer, Done };
    enum class BodyKind { Length, Chunked, UntilClose, None };

    void onReadyRead();
    void onDisconnected();
    bool parse();
    bool parseHead();
    bool takeChunks();
    void end(HttpAnswer::Outcome outcome, const QString &errorText = {});
    void tooLarge(qint64 limit);

    QSslSocket *m_socket = nullptr;
    QTimer m_timeLimit;
    qint64 m_bodyLimit = DefaultBodyLimitBytes;
    int m_timeLimitMs = 30000;
    QByteArray m_request;
    QByteArray m_buffer; // read and not yet taken apart
    Stage m_stage = Stage::Head;
    BodyKind m_bodyKind = BodyKind::None;
    qint64 m_remaining = 0; // of the body (Length) or of the current chunk (Chunks)
    // Which exchange a queued report belongs to: one ended by abort() reports nothing.
    quint64 m_generation = 0;
    HttpAnswer m_answer;
};

} // namespace account

Q_DECLARE_METATYPE(account::HttpAnswer)
