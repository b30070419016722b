/*
 * Gathers the settings of a request and leaves the whole exchange with the server to one
 * transaction object. The setters touch only m_settings, which the transaction copies when it
 * accepts a request, so a change made during a running request waits for the next. The
 * transaction's signals are passed on as the session's own.
 */
#include "mail/smtpsession.h"

#include "mail/smtptransaction.h"

namespace mail {

SmtpSession::SmtpSession(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<detail::SmtpTransaction>())
{
    // Queued connections can carry the result only once its type is registered.
    qRegisterMetaType<mail::SmtpResult>();
    connect(d.get(), &detail::SmtpTransaction::finished, this, &SmtpSession::finished);
    connect(d.get(), &detail::SmtpTransaction::trace, this, &SmtpSession::trace);
}

// Defined here because the header only forward-declares SmtpTransaction, and unique_ptr needs the
// complete type to delete it.
SmtpSession::~SmtpSession() = default;

void SmtpSession::setHost(const QString &host)
{
    m_settings.host = host;
}

void SmtpSession::setPort(quint16 port)
{
    m_settings.port = port;
}

void SmtpSession::setSecurity(Security security)
{
    m_settings.security = security;
}

void SmtpSession::setExtraCaCertificates(const QList<QSslCertificate> &certificates)
{
    m_settings.extraCaCertificates = certificates;
}

void SmtpSession::setHeloName(const QString &name)
{
    m_settings.heloName = name;
}

void SmtpSession::setLogin(AuthMechanism mechanism, const QString &user, const QString &password)
{
    m_settings.mechanism = mechanism;
    m_settings.user = user;
    m_settings.password = password;
}

void SmtpSession::setTimeout(int seconds)
{
    m_settings.timeoutSeconds = seconds;
}

void SmtpSession::setMessageEndGate(MessageEndGate gate)
{
    m_settings.messageEndGate = std::move(gate);
}

void SmtpSession::setTraceEnabled(bool on)
{
    m_settings.tracing = on;
}

bool SmtpSession::send(const Envelope &envelope, MessageSource *message)
{
    return d->send(m_settings, envelope, message);
}

void SmtpSession::abort()
{
    // A request that is already finishing keeps its outcome: only the connection drops, and the
    // queued finished() still arrives.
    d->abort();
}

bool SmtpSession::isBusy() const
{
    return d->isBusy();
}

bool SmtpSession::isAuthenticated() const
{
    return d->isAuthenticated();
}

bool SmtpSession::offersEightBitMime() const
{
    return d->offersEightBitMime();
}

bool SmtpSession::offersSize() const
{
    return d->offersSize();
}

} // namespace mail
