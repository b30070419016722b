#pragma once

// Shared pieces of the mail tests: a recorder of what a session reports, a message source
// made of given lines, and a builder with a fixed identity whose attachments can be
// swapped for failing devices.

#include "mail/messagebuilder.h"
#include "mail/smtpsession.h"
#include "support/fakesmtpserver.h"
#include "support/testfiles.h"

#include <QByteArrayList>
#include <QIODevice>
#include <QList>

#include <functional>
#include <optional>

inline QString S(const char *s)
{
    return QString::fromUtf8(s);
}

// Each line followed by CR LF.
inline QByteArray joinCrLf(const QByteArrayList &lines)
{
    QByteArray out;
    for (const QByteArray &line : lines)
        out += line + "\r\n";
    return out;
}

// Chinese text of the given length, every character different enough from its neighbours
// that a lost or doubled piece shows.
inline QString chineseText(int characters)
{
    QString out;
    for (int i = 0; i < characters; ++i)
        out += QChar(0x4E00 + (i * 37) % 3000);
    return out;
}

// A session that talks to `server` and greets as "tester".
inline void pointAt(mail::SmtpSession &session, const FakeSmtpServer &server)
{
    session.setHost(QStringLiteral("127.0.0.1"));
    session.setPort(server.port());
    session.setHeloName(QStringLiteral("tester"));
}

// Records each finished() result and, with tracing on, each trace line. Requests started
// through run() also tell whether a result came inside the call that started them.
struct SessionRecorder
{
    QList<mail::SmtpResult> results;
    QStringList trace;
    bool insideCall = false;
    bool reportedInsideCall = false;

    explicit SessionRecorder(mail::SmtpSession &session, bool tracing = true)
    {
        session.setTraceEnabled(tracing);
        QObject::connect(&session, &mail::SmtpSession::finished, &session,
                         [this](const mail::SmtpResult &r) {
                             if (insideCall)
                                 reportedInsideCall = true;
                             results.append(r);
                         });
        QObject::connect(&session, &mail::SmtpSession::trace, &session,
                         [this](const QString &line) { trace.append(line); });
    }

    // Starts a request and runs events until its result has come or ms pass. Nothing
    // when the request did not start or did not end in time.
    std::optional<mail::SmtpResult> run(const std::function<bool()> &start, int ms = 5000)
    {
        const qsizetype before = results.size();
        insideCall = true;
        const bool started = start();
        insideCall = false;
        if (!started || !waitUntil([&] { return results.size() > before; }, ms))
            return std::nullopt;
        return results.last();
    }

    QStringList sent() const { return trace.filter(QStringLiteral("> ")); }
};

// The given lines as a message, for tests of the transfer itself.
class LineSource : public mail::MessageSource
{
public:
    explicit LineSource(QByteArrayList lines = {})
        : m_lines(std::move(lines))
    {}

    void setLines(QByteArrayList lines) { m_lines = std::move(lines); }

    // Asked for each line from number 1 on when set: a line, or nothing for the end.
    std::function<std::optional<QByteArray>(int)> generator;

    // What prepare() reports to the session.
    Form form;

    Form prepare(bool) override { return form; }
    void rewind() override { m_next = 0; }
    Next next(QByteArrayView &line) override
    {
        if (generator) {
            const std::optional<QByteArray> produced = generator(++m_next);
            if (!produced)
                return Next::End;
            m_current = *produced;
            line = m_current;
            return Next::Line;
        }
        if (m_next >= m_lines.size())
            return Next::End;
        line = m_lines.at(m_next++);
        return Next::Line;
    }
    QString errorText() const override { return {}; }

private:
    QByteArrayList m_lines;
    QByteArray m_current;
    int m_next = 0;
};

// A builder with a fixed Message-ID and boundary, whose attachments a test may open itself.
class TestBuilder : public mail::MessageBuilder
{
public:
    using MessageBuilder::MessageBuilder;
    std::function<std::unique_ptr<QIODevice>(const QString &path)> openHook;
    QByteArray messageId = "<1@test.invalid>";
    QByteArray boundary = "= Multipart Boundary 0708101025";

protected:
    QByteArray makeMessageId() const override { return messageId; }
    QByteArray makeBoundary() const override { return boundary; }
    std::unique_ptr<QIODevice> openAttachment(const QString &path, QString *error) override
    {
        if (openHook)
            return openHook(path);
        return MessageBuilder::openAttachment(path, error);
    }
};
