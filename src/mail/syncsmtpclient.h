#pragma once

// TSyncSmtpCli: blocking calls over the composer. Each XxxSync starts the
// engine operation of the same name and waits in a nested event loop until the engine is
// ready again or Timeout seconds pass; it returns true when the request succeeded
// (ResultCode 0) and never raises. On time-out the connection is aborted, ErrorMessage is
// "426 Timeout" and ReplyCode 426. During DATA the limit runs from the last body line
// handed out or the last bytes the socket wrote, whichever is later. The wait blocks on the event
// queue (no busy polling) and dispatches every event of the thread, so timers and widgets stay
// alive while a mail is sent.

#include "mail/smtpcomposer.h"

#include <QDeadlineTimer>
#include <QList>

class TSyncSmtpCli : public TSmtpCli
{
    Q_OBJECT
    Q_PROPERTY(int Timeout READ Timeout WRITE setTimeout)
    Q_PROPERTY(bool MultiThreaded READ MultiThreaded WRITE setMultiThreaded)

public:
    explicit TSyncSmtpCli(QObject *parent = nullptr);
    ~TSyncSmtpCli() override;

    // Seconds a wait may last; 0 or less means no limit. Default 15.
    int Timeout() const { return m_Timeout; }
    void setTimeout(int seconds) { m_Timeout = seconds; }
    // Kept for the design settings; both values pump the same Qt event queue.
    bool MultiThreaded() const { return m_MultiThreaded; }
    void setMultiThreaded(bool v) { m_MultiThreaded = v; }

    virtual bool WaitForCompletion();
    virtual bool ConnectSync();
    virtual bool HeloSync();
    virtual bool EhloSync();
    virtual bool AuthSync();
    virtual bool VrfySync();
    virtual bool MailFromSync();
    virtual bool RcptToSync();
    virtual bool DataSync();
    virtual bool QuitSync();
    virtual bool RsetSync();
    virtual bool AbortSync();
    virtual bool OpenSync();
    virtual bool MailSync();

protected:
    void DoGetData(int LineNum, char *MsgLine, int MaxLen, bool &More) override;
    void DoStateChange() override;
    void DataProgress() override;

private:
    bool RunSync(void (TCustomSmtpClient::*op)());

    int m_Timeout = 15;
    bool m_MultiThreaded = false;
    QDeadlineTimer m_Deadline;
    struct WaitFrame;
    QList<WaitFrame *> m_WaitFrames;
};
