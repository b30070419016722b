// Stub: the synchronous client lands in the next commits; syncsmtpclient.h is final.
#include "mail/syncsmtpclient.h"

TSyncSmtpCli::TSyncSmtpCli(QObject *parent) : TSmtpCli(parent) {}
TSyncSmtpCli::~TSyncSmtpCli() = default;
bool TSyncSmtpCli::WaitForCompletion() { return false; }
bool TSyncSmtpCli::RunSync(void (TCustomSmtpClient::*op)())
{
    try {
        (this->*op)();
    } catch (...) {
        return false;
    }
    return WaitForCompletion();
}
bool TSyncSmtpCli::ConnectSync() { return RunSync(&TCustomSmtpClient::Connect); }
bool TSyncSmtpCli::HeloSync() { return RunSync(&TCustomSmtpClient::Helo); }
bool TSyncSmtpCli::EhloSync() { return RunSync(&TCustomSmtpClient::Ehlo); }
bool TSyncSmtpCli::AuthSync() { return RunSync(&TCustomSmtpClient::Auth); }
bool TSyncSmtpCli::VrfySync() { return RunSync(&TCustomSmtpClient::Vrfy); }
bool TSyncSmtpCli::MailFromSync() { return RunSync(&TCustomSmtpClient::MailFrom); }
bool TSyncSmtpCli::RcptToSync() { return RunSync(&TCustomSmtpClient::RcptTo); }
bool TSyncSmtpCli::DataSync() { return RunSync(&TCustomSmtpClient::Data); }
bool TSyncSmtpCli::QuitSync() { return RunSync(&TCustomSmtpClient::Quit); }
bool TSyncSmtpCli::RsetSync() { return RunSync(&TCustomSmtpClient::Rset); }
bool TSyncSmtpCli::AbortSync() { return RunSync(&TCustomSmtpClient::Abort); }
bool TSyncSmtpCli::OpenSync() { return RunSync(&TCustomSmtpClient::Open); }
bool TSyncSmtpCli::MailSync() { return RunSync(&TCustomSmtpClient::Mail); }
void TSyncSmtpCli::DoGetData(int LineNum, char *MsgLine, int MaxLen, bool &More)
{
    TSmtpCli::DoGetData(LineNum, MsgLine, MaxLen, More);
}
void TSyncSmtpCli::DoStateChange() { TSmtpCli::DoStateChange(); }
