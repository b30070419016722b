// TSyncSmtpCli: blocking calls with a time-out.
#include "mail/syncsmtpclient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>

// One wait in progress; waits nest when a handler dispatched by an outer wait calls again.
struct TSyncSmtpCli::WaitFrame
{
    QEventLoop loop;
    bool quitByUs = false;
    bool clientGone = false; // the client was destroyed while this wait ran
};

TSyncSmtpCli::TSyncSmtpCli(QObject *parent)
    : TSmtpCli(parent)
{}

// A handler run by a wait may delete the client (delete or deleteLater). Every wait still
// on the stack is ended and told so, and returns without touching the freed object.
TSyncSmtpCli::~TSyncSmtpCli()
{
    for (WaitFrame *f : std::as_const(m_WaitFrames)) {
        f->clientGone = true;
        f->loop.quit();
    }
}

// Waits until the engine is ready again. Instead of polling the queue and sleeping zero
// milliseconds, it blocks in a nested event loop that ends when the state
// becomes smtpReady (DoStateChange), when a timer set to the deadline fires, or when the
// application asks every event loop to exit; it dispatches the same events and gives up at
// the same moment. QDeadlineTimer runs on the monotonic clock, so no tick counter wraps.
bool TSyncSmtpCli::WaitForCompletion()
{
    m_Deadline = QDeadlineTimer(qint64(m_Timeout) * 1000);
    // A handler run by this wait may abort the request and start another one; the result
    // fields then describe that one, and nothing was done for this call.
    const quint64 request = RequestSerial();
    bool giveUp = false;
    if (m_State != smtpReady) {
        WaitFrame frame;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &frame.loop, [&frame] {
            frame.quitByUs = true;
            frame.loop.quit();
        });
        m_WaitFrames.append(&frame);
        const QPointer<TSyncSmtpCli> self(this);
        for (;;) {
            if (m_State == smtpReady || RequestSerial() != request)
                break;
            if (!QCoreApplication::instance() || QCoreApplication::closingDown() ||
                (m_Timeout > 0 && m_Deadline.hasExpired())) {
                giveUp = true;
                break;
            }
            if (m_Timeout > 0) {
                // The deadline moves with each body line; the timer is set again on waking.
                const qint64 left =
                    std::clamp<qint64>(m_Deadline.remainingTime(), 1, qint64(24) * 3600 * 1000);
                timer.start(int(left));
            }
            frame.quitByUs = false;
            frame.loop.exec();
            if (frame.clientGone || !self)
                return false; // deleted by a handler: no member may be read any more
            timer.stop();
            if (!frame.quitByUs && m_State != smtpReady && RequestSerial() == request) {
                // QCoreApplication::exit() ended every loop of the thread: the application
                // is quitting. Its own loop still sees the request, as exit() told it too.
                giveUp = true;
                break;
            }
        }
        m_WaitFrames.removeOne(&frame);
    }
    if (RequestSerial() != request)
        return false;
    if (!giveUp)
        return m_ResultCode == 0;
    // Time-out or termination: drop the connection; the request ends in smtpReady.
    try {
        Abort();
    } catch (...) {
    }
    m_ErrorMessage = QStringLiteral("426 Timeout");
    m_ReplyCode = 426;
    return false;
}

void TSyncSmtpCli::DoStateChange()
{
    if (m_State == smtpReady) {
        // Every wait in progress re-checks; an outer one returns once the inner ones have.
        // Done before the base fires OnStateChange, whose handler might raise.
        for (WaitFrame *f : std::as_const(m_WaitFrames)) {
            f->quitByUs = true;
            f->loop.quit();
        }
    }
    TSmtpCli::DoStateChange();
}

void TSyncSmtpCli::DataProgress()
{
    TSmtpCli::DataProgress();
    // A slow uplink that still takes the message is not a server that stopped answering.
    if (m_Timeout > 0)
        m_Deadline = QDeadlineTimer(qint64(m_Timeout) * 1000);
}

void TSyncSmtpCli::DoGetData(int LineNum, char *MsgLine, int MaxLen, bool &More)
{
    TSmtpCli::DoGetData(LineNum, MsgLine, MaxLen, More);
    if (m_Timeout > 0)
        m_Deadline = QDeadlineTimer(qint64(m_Timeout) * 1000);
}

bool TSyncSmtpCli::RunSync(void (TCustomSmtpClient::*op)())
{
    try {
        (this->*op)();
    } catch (...) {
        return false; // the engine refused to start: no text recorded
    }
    return WaitForCompletion();
}

bool TSyncSmtpCli::ConnectSync()
{
    return RunSync(&TCustomSmtpClient::Connect);
}
bool TSyncSmtpCli::HeloSync()
{
    return RunSync(&TCustomSmtpClient::Helo);
}
bool TSyncSmtpCli::EhloSync()
{
    return RunSync(&TCustomSmtpClient::Ehlo);
}
bool TSyncSmtpCli::AuthSync()
{
    return RunSync(&TCustomSmtpClient::Auth);
}
bool TSyncSmtpCli::VrfySync()
{
    return RunSync(&TCustomSmtpClient::Vrfy);
}
bool TSyncSmtpCli::MailFromSync()
{
    return RunSync(&TCustomSmtpClient::MailFrom);
}
bool TSyncSmtpCli::RcptToSync()
{
    return RunSync(&TCustomSmtpClient::RcptTo);
}
bool TSyncSmtpCli::DataSync()
{
    return RunSync(&TCustomSmtpClient::Data);
}
bool TSyncSmtpCli::QuitSync()
{
    return RunSync(&TCustomSmtpClient::Quit);
}
bool TSyncSmtpCli::RsetSync()
{
    return RunSync(&TCustomSmtpClient::Rset);
}
bool TSyncSmtpCli::AbortSync()
{
    return RunSync(&TCustomSmtpClient::Abort);
}
bool TSyncSmtpCli::OpenSync()
{
    return RunSync(&TCustomSmtpClient::Open);
}
bool TSyncSmtpCli::MailSync()
{
    return RunSync(&TCustomSmtpClient::Mail);
}
