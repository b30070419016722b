#pragma once

// TCustomSmtpClient: the event-driven SMTP client engine.
//
// Follows RFC 5321 (SMTP), RFC 4954 (AUTH), RFC 2195 (CRAM-MD5), RFC 4648 (Base64),
// RFC 1321 (MD5) and RFC 2104 (HMAC); the message text it sends is built by TSmtpCli
// (RFC 822 / RFC 2045, smtpcomposer.h).
//
// Every operation only starts a request and returns at once. The outcome arrives later,
// through the socket's signals delivered by the thread's event loop, and is reported by
// the signal OnRequestDone, which is always queued: it never fires inside the call that
// started or ended the request. Misuse (a request while one runs, a command without a
// session...) raises SmtpException synchronously; a failed request never raises, it ends
// with a result code (ResultCode) and a reply text (LastResponse, ErrorMessage).
//
// The client belongs to the thread that created it; nothing is locked. Signals that carry
// references or buffers (OnGetData, OnHeaderLine, OnProcessHeader) must be connected
// directly (the default for receivers in the same thread).

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

class QIODevice;
class QTcpSocket;
class QHostInfo;

enum TSmtpState : int {
    smtpReady = 0,
    smtpDnsLookup = 1,
    smtpConnecting = 2,
    smtpConnected = 3,
    smtpInternalReady = 4,
    smtpWaitingBanner = 5,
    smtpWaitingResponse = 6,
    smtpAbort = 7,
};

enum TSmtpAuthType : int {
    smtpAuthNone = 0,
    smtpAuthPlain = 1,
    smtpAuthLogin = 2,
    smtpAuthCramMD5 = 3,
};

enum TSmtpContentType : int {
    smtpHTML = 0,
    smtpPlainText = 1,
};

enum TSmtpRequest : int {
    smtpRqConnect = 0,
    smtpRqHelo = 1,
    smtpRqMailFrom = 2,
    smtpRqVrfy = 3,
    smtpRqRcptTo = 4,
    smtpRqData = 5,
    smtpRqQuit = 6,
    smtpRqRset = 7,
    smtpRqOpen = 8,
    smtpRqMail = 9,
    smtpRqEhlo = 10,
    smtpRqAuth = 11,
};

enum TSmtpStep : int {
    smtpStepNone = 0,
    smtpStepHelo = 1,
    smtpStepConnect = 2,
    smtpStepMailFrom = 3,
    smtpStepRcptTo = 4,
    smtpStepData = 5,
    smtpStepVrfy = 6,
    smtpStepQuit = 7,
    smtpStepRset = 8,
    smtpStepEhlo = 9,
    smtpStepAuth = 10,
};

// A set of TSmtpStep in 16 bits: bit n stands for the step of ordinal n.
using TSmtpSteps = quint16;
constexpr TSmtpSteps smtpStepBit(TSmtpStep s)
{
    return TSmtpSteps(1u << unsigned(s));
}

// The exception the client raises for misuse (never for a failed request).
class SmtpException : public std::runtime_error
{
public:
    explicit SmtpException(const QString &message);
    const QString &Message() const { return m_message; }
    // The class name as the engine writes it into made-up reply texts.
    virtual const char *ClassName() const { return "ESmtpException"; }

private:
    QString m_message;
};

// What the socket layer raises: the refusal of an empty Host ("DNS lookup: invalid host
// name."), "Winsock.GetHostName failed", a port that cannot be resolved. It is an
// SmtpException too, so one catch covers everything the client raises.
class ESocketException : public SmtpException
{
public:
    using SmtpException::SmtpException;
    const char *ClassName() const override { return "ESocketException"; }
};

// The socket layer's text for a Winsock error number ("Connection refused" for 10061,
// "Not a WinSock error" for numbers it does not know).
QString WSocketErrorDesc(int error);

// One attachment being read and encoded: the device it is read from and the
// base64 text not yet handed out. Only the line being built (and one read chunk) is held.
class TAttachmentFile
{
public:
    TAttachmentFile();
    ~TAttachmentFile();
    TAttachmentFile(const TAttachmentFile &) = delete;
    TAttachmentFile &operator=(const TAttachmentFile &) = delete;

    // Takes over a device opened for reading (tests install failing devices here).
    void setDevice(std::unique_ptr<QIODevice> device);
    QIODevice *device() const { return m_device.get(); }
    bool isOpen() const;
    void close();

    // Encoded text read ahead of the line being handed out (a whole number of 60-character
    // lines, except at the end of the file).
    QByteArray pending;
    qsizetype pendingPos = 0;
    bool atEnd = false;

private:
    std::unique_ptr<QIODevice> m_device;
};

class TCustomSmtpClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Host READ Host WRITE setHost)
    Q_PROPERTY(QString LocalAddr READ LocalAddr WRITE setLocalAddr)
    Q_PROPERTY(QString Port READ Port WRITE setPort)
    Q_PROPERTY(QString SignOn READ SignOn WRITE setSignOn)
    Q_PROPERTY(QString Username READ Username WRITE setUsername)
    Q_PROPERTY(QString Password READ Password WRITE setPassword)
    Q_PROPERTY(QString FromName READ FromName WRITE setFromName)
    Q_PROPERTY(QString HdrFrom READ HdrFrom WRITE setHdrFrom)
    Q_PROPERTY(QString HdrTo READ HdrTo WRITE setHdrTo)
    Q_PROPERTY(QString HdrCc READ HdrCc WRITE setHdrCc)
    Q_PROPERTY(QString HdrReplyTo READ HdrReplyTo WRITE setHdrReplyTo)
    Q_PROPERTY(QString HdrReturnPath READ HdrReturnPath WRITE setHdrReturnPath)
    Q_PROPERTY(QString HdrSubject READ HdrSubject WRITE setHdrSubject)
    Q_PROPERTY(QString HdrSender READ HdrSender WRITE setHdrSender)
    Q_PROPERTY(QString CharSet READ CharSet WRITE setCharSet)
    Q_PROPERTY(QString ErrorMessage READ ErrorMessage)
    Q_PROPERTY(QString LastResponse READ LastResponse)
    Q_PROPERTY(int Tag READ Tag WRITE setTag)
    Q_PROPERTY(bool OwnHeaders READ OwnHeaders WRITE setOwnHeaders)
    Q_PROPERTY(bool Connected READ Connected)

public:
    explicit TCustomSmtpClient(QObject *parent = nullptr);
    ~TCustomSmtpClient() override;

    // --- Properties -------------------------------------------------------
    const QString &Host() const { return m_Host; }
    void setHost(const QString &v) { m_Host = v; }
    const QString &LocalAddr() const { return m_LocalAddr; }
    void setLocalAddr(const QString &v) { m_LocalAddr = v; }
    const QString &Port() const { return m_Port; }
    void setPort(const QString &v) { m_Port = v; }
    const QString &SignOn() const { return m_SignOn; }
    void setSignOn(const QString &v) { m_SignOn = v; }
    const QString &Username() const { return m_Username; }
    void setUsername(const QString &v) { m_Username = v; }
    const QString &Password() const { return m_Password; }
    void setPassword(const QString &v) { m_Password = v; }
    TSmtpAuthType AuthType() const { return m_AuthType; }
    void setAuthType(TSmtpAuthType v) { m_AuthType = v; }
    const QString &FromName() const { return m_FromName; }
    void setFromName(const QString &v) { m_FromName = v; }

    // Envelope recipients, one per entry. The reference may be changed directly; the
    // setters copy a list, or split a text into lines (CR, LF or CR LF).
    QStringList &RcptName() { return m_RcptName; }
    const QStringList &RcptName() const { return m_RcptName; }
    void setRcptName(const QStringList &v) { m_RcptName = v; }
    void setRcptNameText(const QString &text);

    // Body lines, without line ends. Same conventions as RcptName.
    QStringList &MailMessage() { return m_MailMessage; }
    const QStringList &MailMessage() const { return m_MailMessage; }
    void setMailMessage(const QStringList &v) { m_MailMessage = v; }
    void setMailMessageText(const QString &text);

    const QString &HdrFrom() const { return m_HdrFrom; }
    void setHdrFrom(const QString &v) { m_HdrFrom = v; }
    const QString &HdrTo() const { return m_HdrTo; }
    void setHdrTo(const QString &v) { m_HdrTo = v; }
    const QString &HdrCc() const { return m_HdrCc; }
    void setHdrCc(const QString &v) { m_HdrCc = v; }
    const QString &HdrReplyTo() const { return m_HdrReplyTo; }
    void setHdrReplyTo(const QString &v) { m_HdrReplyTo = v; }
    const QString &HdrReturnPath() const { return m_HdrReturnPath; }
    void setHdrReturnPath(const QString &v) { m_HdrReturnPath = v; }
    const QString &HdrSubject() const { return m_HdrSubject; }
    void setHdrSubject(const QString &v) { m_HdrSubject = v; }
    const QString &HdrSender() const { return m_HdrSender; }
    void setHdrSender(const QString &v) { m_HdrSender = v; }

    TSmtpState State() const { return m_State; }
    const QString &CharSet() const { return m_CharSet; }
    void setCharSet(const QString &v) { m_CharSet = v; }
    TSmtpContentType ContentType() const { return m_ContentType; }
    void setContentType(TSmtpContentType v);
    const QString &ErrorMessage() const { return m_ErrorMessage; }
    const QString &LastResponse() const { return m_LastResponse; }
    int Tag() const { return m_Tag; }
    void setTag(int v) { m_Tag = v; }
    bool OwnHeaders() const { return m_OwnHeaders; }
    void setOwnHeaders(bool v) { m_OwnHeaders = v; }
    bool Connected() const { return m_Connected; }

    // Read-only views of the engine's result fields.
    int ResultCode() const { return m_ResultCode; }
    // Counts the requests started (Abort included); steps of a sequence and the lines of a
    // running request do not count. Whoever waits for a request compares it to know
    // whether the result fields still describe that request.
    quint64 RequestSerial() const { return m_RequestSerial; }
    int ReplyCode() const { return m_ReplyCode; }
    TSmtpRequest RequestKind() const { return m_RequestKind; }

    // --- Operations -------------------------------------------------
    virtual void Connect();
    virtual void Helo();
    virtual void Ehlo();
    virtual void Auth();
    virtual void Vrfy();
    virtual void MailFrom();
    virtual void RcptTo();
    virtual void Data();
    virtual void Quit();
    virtual void Rset();
    virtual void Abort();
    virtual void Open();
    virtual void Mail();

    // Rfc822DateTime: localTime moved to UTC by adding
    // biasMinutes (UTC = local + bias), "Thu, 8 Jul 2010 02:25:30 GMT".
    static QString Rfc822DateTime(const QDateTime &localTime, int biasMinutes);
    // The bias in force at localTime, in minutes (UTC = local + bias); 0 when unknown.
    static int TimeZoneBias(const QDateTime &localTime);

    // Reply-code rule: blanks skipped, an optional sign, decimal
    // digits (none give 0; digits after the ninth are read past, so no overflow). Returns true for
    // a continuation line (a "-" right after the digits), false for a final line.
    static bool ParseReplyCode(const QByteArray &line, int &code);

    // Size of the window of data queued in the socket during DATA, and the longest
    // reply line (the 4096-byte reply buffer holds 4095 bytes and a NUL).
    static constexpr qint64 DataWindowBytes = 64 * 1024;
    static constexpr int ReplyBufferSize = 4096;
    static constexpr int LineBufferSize = 1024;

Q_SIGNALS:
    void OnDisplay(const QString &Msg);
    void OnCommand(const QString &Msg);
    void OnResponse(const QString &Msg);
    // Msg: a NUL-terminated line in a buffer of Size bytes, which the handler may rewrite.
    void OnHeaderLine(char *Msg, int Size);
    void OnProcessHeader(QStringList &HdrLines);
    // Writes one NUL-terminated line of at most MaxLen bytes (no CR LF) into MsgLine and
    // leaves More true, or sets More false when the body has ended.
    void OnGetData(int LineNum, char *MsgLine, int MaxLen, bool &More);
    // Always delivered from the event loop (queued), never inside the call.
    void OnRequestDone(TSmtpRequest RqType, quint16 ErrorCode);
    void OnSessionConnected(quint16 Error);
    void OnSessionClosed(quint16 Error);
    // The unpublished state subscriber (DoStateChange).
    void OnStateChange(TSmtpState NewState);

protected:
    // Virtual operations (slot order).
    virtual void DoDisplay(const QString &Msg);
    virtual void DoCommand(const QString &Msg);
    virtual void DoResponse(const QString &Msg);
    virtual void DoRequestDone(quint16 ErrorCode);
    virtual void DoStateChange();
    virtual void DoGetData(int LineNum, char *MsgLine, int MaxLen, bool &More);
    virtual void DoHeaderLine(char *Msg, int Size);
    virtual void DoProcessHeader(QStringList &HdrLines);
    virtual void DoSessionConnected(quint16 Error);
    virtual void DoSessionClosed(quint16 Error);
    virtual void WriteCommand(const QString &Cmd);
    virtual void OpenAttachment(TAttachmentFile &F, const QString &FileName);
    virtual void ReadAttachmentLine(TAttachmentFile &F, QByteArray &Line, bool &More);
    virtual void CloseAttachment(TAttachmentFile &F);
    virtual void NotifyWndProc(quint16 ErrorCode);

    // Whether DoDisplay should be called for each message line of DATA. The data lines
    // are only traced when someone listens (OnDisplay connected); a subclass that
    // overrides DoDisplay and wants every data line returns true.
    virtual bool DisplayDataLines() const;

    // The current local time (fake clocks in tests override it).
    virtual QDateTime CurrentTime() const;

    // The socket has written part of the message out: called on every such progress from
    // the 354 reply until the DATA request ends, including while the last window and the
    // closing dot drain. Lines are asked for only when half the window has drained, which
    // on a slow uplink may take longer than a waiting caller's time limit.
    virtual void DataProgress();

    void SetState(TSmtpState s);
    void StoreState(TSmtpState s); // without DoStateChange, for stores inside one request
    void EnsureReady() const;
    // EnsureReady, then "SMTP component not connected" without a session: the checks of
    // StartCommand, for operations that must check before they prepare anything.
    void CheckCanStart() const;
    void NoteError();

    using Continuation = void (TCustomSmtpClient::*)();
    void StartCommand(TSmtpRequest rq, const QString &cmd, std::initializer_list<int> accepted,
                      Continuation after = nullptr, const QString &shown = QString());

    // Engine fields, kept under their given names.
    TSmtpState m_State = smtpReady;
    int m_ReplyCode = 0;
    int m_ResultCode = 0;
    TSmtpRequest m_RequestKind = smtpRqConnect;
    bool m_Connected = false;
    bool m_EsmtpOk = false;
    bool m_DoneReported = true;
    quint64 m_RequestSerial = 0;
    int m_AcceptedCodes[16] = {};
    Continuation m_AfterReply = nullptr;
    TSmtpSteps m_PendingSteps = 0;
    TSmtpStep m_CurrentStep = smtpStepNone;
    int m_SequenceResult = 0;
    bool m_InSequence = false;
    Continuation m_NextStep = nullptr;
    int m_ItemIndex = -1;
    QStringList m_HeaderLines;
    int m_BodyLineNum = 0;
    bool m_MoreBody = false;
    QString m_ErrorMessage;
    QString m_LastResponse;

private:
    // Socket notifications.
    void onLookupDone(const QHostInfo &info);
    void onConnected();
    void onSocketError(int qtError);
    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();

    void lookupDone(int error, const QString &address);
    void failLocal(TSmtpRequest rq, const QString &text);
    void nextRcpt();
    void startTcpConnect();
    void sessionClosed(quint16 error);
    void processReplyBuffer(quint16 error);
    void handleReply(const QByteArray &raw);
    bool overtaken(quint64 session, quint64 request) const;
    QString localName() const;
    QString addressCommand(const QString &verb, const QString &address) const;
    void sendLine(const QByteArray &bytes);
    void failAndDrop(const QString &text);
    void handleNotificationException(const QString &what);
    template<typename F> void guarded(F &&f);

    // Continuations.
    void ehloDone();
    void sendNextRcpt();
    void dataAfterDataCommand();
    void sendNextDataLine();
    void authLogin1();
    void authLogin2();
    void authCram1();

    // Sequences.
    void startSequence(TSmtpRequest rq, TSmtpSteps steps);
    void runNextStep();
    void runStep(TSmtpStep step);
    void buildHeaderLines();

    QString m_Host;
    QString m_LocalAddr = QStringLiteral("0.0.0.0");
    QString m_Port = QStringLiteral("smtp");
    QString m_SignOn;
    QString m_Username;
    QString m_Password;
    TSmtpAuthType m_AuthType = smtpAuthNone;
    QString m_FromName;
    QStringList m_RcptName;
    QStringList m_MailMessage;
    QString m_HdrFrom, m_HdrTo, m_HdrCc, m_HdrReplyTo, m_HdrReturnPath, m_HdrSubject, m_HdrSender;
    QString m_CharSet = QStringLiteral("iso-8859-1");
    TSmtpContentType m_ContentType = smtpPlainText;
    QString m_ContentTypeText = QStringLiteral("text/plain");
    int m_Tag = 0;
    bool m_OwnHeaders = false;

    std::unique_ptr<QTcpSocket> m_Socket;
    QByteArray m_ReplyBuffer; // ReplyBufferSize bytes, NUL-terminated at m_ReplyLen
    int m_ReplyLen = 0;
    int m_LookupId = -1;
    QString m_LookupAddress;
    bool m_DataSentArmed = false;
    bool m_DataPhase = false;
    bool m_DataInFlight = false; // from the 354 reply until the DATA request ends
    bool m_StartingSequence = false;
    bool m_IgnoreSocketErrors = false;
    quint64 m_SessionSerial = 0;
    QByteArray m_DataBatch;
    char m_LineBuffer[LineBufferSize + 2] = {};

    friend class TSmtpCli;
};
