#pragma once

// A real SMTP server for tests that meet one as a user would: aiosmtpd (Debian's
// python3-aiosmtpd) on 127.0.0.1, plain or with TLS, run by smtpserver.py beside this
// file. Also the certificates its TLS modes present, made with openssl.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A certificate file with its private key, both PEM.
struct CertificateFiles
{
    QString cert;
    QString key;
};

// Certificates for the TLS tests, made with openssl: a private CA that no system trusts,
// and three server certificates.
struct TestCertificates
{
    QString caFile;
    CertificateFiles server;     // 127.0.0.1 and localhost, signed by the CA
    CertificateFiles otherHost;  // other.mailint.test only, signed by the CA
    CertificateFiles nameOnly;   // localhost by name only (no address), signed by the CA
    CertificateFiles selfSigned; // 127.0.0.1 and localhost, signed by itself

    // Makes them in `dir`; empty on success, else what went wrong.
    QString make(const QString &dir);
};

// What one client put on the wire, as the test server's relay kept it.
struct ConnectionRecord
{
    bool found = false;
    QByteArray raw; // every byte the client sent, encrypted or not
    // The same stream as the SMTP server read it, decrypted, in segments of one kind.
    QList<QPair<bool /*tls*/, QByteArray>> clear;

    QByteArray clearBeforeTls() const; // what was said before encryption began
    QByteArray clearInTls() const;
};

// aiosmtpd on 127.0.0.1 with AUTH PLAIN and LOGIN for one user, storing each accepted
// message in a spool folder and counting the QUITs it was sent.
class RealSmtpServer
{
public:
    static constexpr const char *User = "vantor";
    static constexpr const char *Password = "s3cret-Pa55";

    enum class Tls {
        None,            // plain SMTP, AUTH offered without TLS on loopback
        StartTls,        // STARTTLS offered and required; AUTH only after it
        StartTlsRefused, // STARTTLS offered, answered 454
        Implicit,        // TLS from the first byte
    };
    struct Options
    {
        Tls tls = Tls::None;
        CertificateFiles certificate; // for the TLS modes
    };

    RealSmtpServer();
    ~RealSmtpServer();
    RealSmtpServer(const RealSmtpServer &) = delete;
    RealSmtpServer &operator=(const RealSmtpServer &) = delete;

    // Offer SIZE with this limit (set before start()); 0, the default: no SIZE.
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    // Offer XOAUTH2 and OAUTHBEARER (or those named in `mechanisms`, comma-separated) and
    // take a token while it is a line of `tokensFile`, read at every login (set before
    // start()).
    void setOAuthTokens(const QString &tokensFile, const QString &mechanisms = {})
    {
        m_oauthTokensFile = tokensFile;
        m_oauthMechanisms = mechanisms;
    }
    // Empty on success, else why the server did not come up.
    QString start();
    QString start(const Options &options);
    quint16 port() const { return m_port; }
    int storedCount() const;
    int quitCount() const;

    // Waits for message number n (1, 2, ...) and returns the path of its stem (add ".eml"
    // or ".json"); empty when it does not arrive within the time given.
    QString waitForMessage(int n, int ms = 10000) const;

    // Connections are numbered 1, 2, ... in the order they came. A record appears once
    // both sides have closed; `found` is false when it does not within the time given.
    int connectionCount() const;

    // Each OAuth login so far, in order: "mechanism", "user", "token", "host", "port",
    // "taken", and for a refused token "acknowledgement" (the client's answer to the error
    // challenge, Base64).
    QList<QJsonObject> oauthLogins() const;
    ConnectionRecord waitForConnection(int n, int ms = 10000) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    qint64 m_sizeLimit = 0;
    QString m_oauthTokensFile;
    QString m_oauthMechanisms;
};

QJsonObject readJsonFile(const QString &path);
