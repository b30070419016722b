// Stub: the engine lands in the next commits; the declarations in smtpengine.h are final.
#include "mail/smtpengine.h"

#include <QIODevice>
#include <QTcpSocket>

SmtpException::SmtpException(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

QString WSocketErrorDesc(int) { return QStringLiteral("Not a WinSock error"); }

TAttachmentFile::TAttachmentFile() = default;
TAttachmentFile::~TAttachmentFile() = default;
void TAttachmentFile::setDevice(std::unique_ptr<QIODevice> device) { m_device = std::move(device); }
bool TAttachmentFile::isOpen() const { return m_device && m_device->isOpen(); }
void TAttachmentFile::close() { m_device.reset(); }

TCustomSmtpClient::TCustomSmtpClient(QObject *parent) : QObject(parent), m_Socket(new QTcpSocket) {}
TCustomSmtpClient::~TCustomSmtpClient() = default;
void TCustomSmtpClient::setRcptNameText(const QString &) {}
void TCustomSmtpClient::setMailMessageText(const QString &) {}
void TCustomSmtpClient::setContentType(TSmtpContentType v) { m_ContentType = v; }
void TCustomSmtpClient::Connect() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::Helo() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::Ehlo() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::Auth() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::Vrfy() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::MailFrom() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::RcptTo() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::Data() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::Quit() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::Rset() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::Abort() {}
void TCustomSmtpClient::Open() { throw SmtpException(QStringLiteral("not implemented")); }
void TCustomSmtpClient::Mail() { throw SmtpException(QStringLiteral("not implemented")); }
QString TCustomSmtpClient::Rfc822DateTime(const QDateTime &, int) { return {}; }
int TCustomSmtpClient::TimeZoneBias(const QDateTime &) { return 0; }
void TCustomSmtpClient::DoDisplay(const QString &Msg) { Q_EMIT OnDisplay(Msg); }
void TCustomSmtpClient::DoCommand(const QString &Msg) { Q_EMIT OnCommand(Msg); }
void TCustomSmtpClient::DoResponse(const QString &Msg) { Q_EMIT OnResponse(Msg); }
void TCustomSmtpClient::DoRequestDone(quint16) {}
void TCustomSmtpClient::DoStateChange() { Q_EMIT OnStateChange(m_State); }
void TCustomSmtpClient::DoGetData(int, char *, int, bool &More) { More = false; }
void TCustomSmtpClient::DoHeaderLine(char *Msg, int Size) { Q_EMIT OnHeaderLine(Msg, Size); }
void TCustomSmtpClient::DoProcessHeader(QStringList &HdrLines) { Q_EMIT OnProcessHeader(HdrLines); }
void TCustomSmtpClient::DoSessionConnected(quint16 Error) { Q_EMIT OnSessionConnected(Error); }
void TCustomSmtpClient::DoSessionClosed(quint16 Error) { Q_EMIT OnSessionClosed(Error); }
void TCustomSmtpClient::WriteCommand(const QString &) {}
void TCustomSmtpClient::OpenAttachment(TAttachmentFile &, const QString &) {}
void TCustomSmtpClient::ReadAttachmentLine(TAttachmentFile &, QByteArray &, bool &More) { More = false; }
void TCustomSmtpClient::CloseAttachment(TAttachmentFile &F) { F.close(); }
void TCustomSmtpClient::NotifyWndProc(quint16) {}
bool TCustomSmtpClient::DisplayDataLines() const { return false; }
QDateTime TCustomSmtpClient::CurrentTime() const { return QDateTime::currentDateTime(); }
void TCustomSmtpClient::SetState(TSmtpState s) { m_State = s; }
void TCustomSmtpClient::EnsureReady() const {}
void TCustomSmtpClient::NoteError() {}
void TCustomSmtpClient::StartCommand(TSmtpRequest, const QString &, std::initializer_list<int>, Continuation,
                                     const QString &) {}
