#include "mail/smtpsession.h"

#include "mail/smtptransaction.h"

namespace mail {

SmtpSession::SmtpSession(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<detail::SmtpTransaction>(this))
{
    qRegisterMetaType<mail::SmtpResult>();
}

SmtpSession::~SmtpSession() = default;

void SmtpSession::setHost(const QString &host)
{
    d->host = host;
}

void SmtpSession::setPort(quint16 port)
{
    d->port = port;
}

void SmtpSession::setSecurity(Security security)
{
    d->security = security;
}

void SmtpSession::setExtraCaCertificates(const QList<QSslCertificate> &certificates)
{
    d->extraCaCertificates = certificates;
}

void SmtpSession::setHeloName(const QString &name)
{
    d->heloName = name;
}

void SmtpSession::setLogin(AuthMechanism mechanism, const QString &user, const QString &password)
{
    d->mechanism = mechanism;
    d->user = user;
    d->password = password;
}

void SmtpSession::setTimeout(int seconds)
{
    d->timeoutSeconds = seconds;
}

void SmtpSession::setTraceEnabled(bool on)
{
    d->tracing = on;
}

bool SmtpSession::send(const Envelope &envelope, MessageSource *message)
{
    return d->send(envelope, message);
}

void SmtpSession::abort()
{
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
