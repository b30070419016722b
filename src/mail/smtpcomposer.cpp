// Stub: the composer lands in the next commits; the declarations in smtpcomposer.h are final.
#include "mail/smtpcomposer.h"

TSmtpCli::TSmtpCli(QObject *parent) : TCustomSmtpClient(parent) {}
TSmtpCli::~TSmtpCli() = default;
void TSmtpCli::setEmailFiles(const QStringList &files) { m_EmailFiles = files; }
void TSmtpCli::Data() { TCustomSmtpClient::Data(); }
void TSmtpCli::DoGetData(int LineNum, char *MsgLine, int MaxLen, bool &More)
{
    TCustomSmtpClient::DoGetData(LineNum, MsgLine, MaxLen, More);
}
void TSmtpCli::DoHeaderLine(char *Msg, int Size) { TCustomSmtpClient::DoHeaderLine(Msg, Size); }
void TSmtpCli::DoAttachContentType(int FileNumber, QString &FileName, QString &ContentType)
{
    Q_EMIT OnAttachContentType(FileNumber, FileName, ContentType);
}
void TSmtpCli::DoAttachHeader(int FileNumber, const QString &FileName, QStringList &HdrLines)
{
    Q_EMIT OnAttachHeader(FileNumber, FileName, HdrLines);
}
void TSmtpCli::PrepareMessage() {}
