#pragma once

// TSmtpCli: the message composer. Builds on the engine (smtpengine.h): answers
// its data-phase hooks with the header rewrite, the text part and base64 attachments
// (RFC 2045), one line per call, never holding the whole message or a whole file.

#include "mail/smtpengine.h"

class TSmtpCli : public TCustomSmtpClient
{
    Q_OBJECT

public:
    explicit TSmtpCli(QObject *parent = nullptr);
    ~TSmtpCli() override;

    // Full paths of the attachment files, in order. The setter clears the list, trims
    // each entry, skips empty ones and raises SmtpException "File not found '<name>'"
    // for a name that is not an existing file (the entries taken before it stay).
    // Changing the list through the reference performs no check.
    QStringList &EmailFiles() { return m_EmailFiles; }
    const QStringList &EmailFiles() const { return m_EmailFiles; }
    void setEmailFiles(const QStringList &files);

    void Data() override;

Q_SIGNALS:
    // May change an attachment's name and content type (defaults: the file name without
    // its directory, "application/octet-stream").
    void OnAttachContentType(int FileNumber, QString &FileName, QString &ContentType);
    // May append lines to an attachment's part header.
    void OnAttachHeader(int FileNumber, const QString &FileName, QStringList &HdrLines);

protected:
    void DoGetData(int LineNum, char *MsgLine, int MaxLen, bool &More) override;
    void DoHeaderLine(char *Msg, int Size) override;
    virtual void DoAttachContentType(int FileNumber, QString &FileName, QString &ContentType);
    virtual void DoAttachHeader(int FileNumber, const QString &FileName, QStringList &HdrLines);

    void PrepareMessage();

    // Fields of TSmtpCli, in their given order.
    QStringList m_BodyQueue;
    QStringList m_EmailFiles;
    int m_FileIndex = 0;
    QString m_Boundary;
    TAttachmentFile m_AttachFile;
    bool m_FileOpen = false;
    bool m_AskApplication = false;
    int m_AppLineNum = 0;
    qsizetype m_BodyQueueHead = 0; // entries of BodyQueue before it are already handed out
    QByteArray m_AttachLine;       // the encoded line being handed out
};
