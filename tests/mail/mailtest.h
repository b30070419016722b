#pragma once

// Shared pieces of the mail tests: a client with a fixed clock and an attachment hook, a
// recorder of its events, and a helper that runs one asynchronous request to its end.

#include "mail/syncsmtpclient.h"
#include "support/fakesmtpserver.h"

#include <QList>
#include <QSignalSpy>

#include <functional>
#include <utility>

class TestClient : public TSyncSmtpCli
{
public:
    explicit TestClient(QObject *parent = nullptr)
        : TSyncSmtpCli(parent)
    {
        setSignOn(QStringLiteral("tester"));
        setHost(QStringLiteral("127.0.0.1"));
    }

    QDateTime fixedNow; // invalid: the real clock
    std::function<void(TAttachmentFile &, const QString &)> openHook;

    using TCustomSmtpClient::RequestKind;

protected:
    QDateTime CurrentTime() const override
    {
        return fixedNow.isValid() ? fixedNow : TSyncSmtpCli::CurrentTime();
    }
    void OpenAttachment(TAttachmentFile &F, const QString &FileName) override
    {
        if (openHook)
            openHook(F, FileName);
        else
            TSyncSmtpCli::OpenAttachment(F, FileName);
    }
};

struct Recorder
{
    QStringList display, command, response;
    QList<std::pair<TSmtpRequest, quint16>> done;
    int sessionConnected = 0, sessionClosed = 0;

    explicit Recorder(TCustomSmtpClient &c)
    {
        QObject::connect(&c, &TCustomSmtpClient::OnDisplay, &c,
                         [this](const QString &m) { display << m; });
        QObject::connect(&c, &TCustomSmtpClient::OnCommand, &c,
                         [this](const QString &m) { command << m; });
        QObject::connect(&c, &TCustomSmtpClient::OnResponse, &c,
                         [this](const QString &m) { response << m; });
        QObject::connect(&c, &TCustomSmtpClient::OnRequestDone, &c,
                         [this](TSmtpRequest rq, quint16 e) {
                             done.append({rq, e});
                         });
        QObject::connect(&c, &TCustomSmtpClient::OnSessionConnected, &c,
                         [this](quint16) { ++sessionConnected; });
        QObject::connect(&c, &TCustomSmtpClient::OnSessionClosed, &c,
                         [this](quint16) { ++sessionClosed; });
    }
};

// Starts op and runs events until OnRequestDone has been delivered (or ms pass). Returns
// false when it was not delivered.
inline bool runRequest(TCustomSmtpClient &c, Recorder &r, void (TCustomSmtpClient::*op)(),
                       int ms = 5000)
{
    const qsizetype before = r.done.size();
    (c.*op)();
    return waitUntil([&] { return r.done.size() > before; }, ms);
}

// A temporary file with the given content; removed with the object.
QString writeTempFile(const QString &dir, const QString &name, const QByteArray &content);
