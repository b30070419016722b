// The cost of sending an attachment through the task mailer, the way a task's mail goes
// out, to a sink on 127.0.0.1 that answers every command at once and throws the message away.
// The sink runs in its own thread so the client's thread does only the client's work.
// Reported per base64 line as well, since the data phase hands out one line at a time.
// The comparison with other clients against a real server is scripts/bench-smtp.

#include "mail/blockingcall.h"
#include "tasks/taskmailer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include "benchmain.h"

#include <map>
#include <memory>

namespace {

// Answers commands with the code the client waits for and swallows the message text up
// to the line with the lone dot.
class SinkServer : public QTcpServer
{
public:
    SinkServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection())
                serve(s);
        });
    }

private:
    static void serve(QTcpSocket *s)
    {
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        auto inData = std::make_shared<bool>(false);
        auto tail = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::readyRead, s, [s, inData, tail] {
            for (;;) {
                if (*inData) {
                    // Keep the last four bytes of the previous read so a terminator split
                    // between reads is still found.
                    const QByteArray chunk = s->read(1 << 20);
                    if (chunk.isEmpty())
                        return;
                    const QByteArray window = *tail + chunk;
                    const qsizetype end = window.indexOf("\r\n.\r\n");
                    if (end < 0) {
                        *tail = window.right(4);
                        continue;
                    }
                    *inData = false;
                    tail->clear();
                    s->write("250 2.0.0 queued\r\n");
                    continue;
                }
                if (!s->canReadLine())
                    return;
                const QByteArray line = s->readLine().toUpper();
                if (line.startsWith("DATA")) {
                    *inData = true;
                    *tail = "\r\n";
                    s->write("354 go ahead\r\n");
                } else if (line.startsWith("QUIT")) {
                    s->write("221 bye\r\n");
                    s->disconnectFromHost();
                    return;
                } else {
                    s->write("250 ok\r\n");
                }
            }
        });
        s->write("220 sink ready\r\n");
    }
};

struct Sink
{
    QThread thread;
    SinkServer *server = nullptr;
    quint16 port = 0;

    Sink()
    {
        thread.start();
        server = new SinkServer;
        server->moveToThread(&thread);
        QMetaObject::invokeMethod(
            server, [this] { server->listen(QHostAddress::LocalHost, 0); },
            Qt::BlockingQueuedConnection);
        port = server->serverPort();
    }
    ~Sink()
    {
        QMetaObject::invokeMethod(
            server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

Sink &sink()
{
    static Sink s;
    return s;
}

QString attachmentOf(qint64 mib)
{
    static QTemporaryDir dir;
    static std::map<qint64, QString> files;
    auto it = files.find(mib);
    if (it != files.end())
        return it->second;
    const QString path = dir.filePath(QStringLiteral("attachment-%1.bin").arg(mib));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < mib; ++i) {
        for (char &c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        f.write(block);
    }
    return files[mib] = path;
}

void BM_SendAttachment(benchmark::State &state)
{
    const qint64 mib = state.range(0);
    const QString file = attachmentOf(mib);
    const tasks::SystemClock clock;
    tasks::TaskMailer mailer(&clock);
    account::MailSettings settings;
    settings.server = QStringLiteral("127.0.0.1");
    settings.port = sink().port;
    settings.senderAddress = QStringLiteral("bench@localhost");
    settings.senderName = QStringLiteral("定时");
    const tasks::TaskMail taskMail{QStringLiteral("sink@localhost"),
                                   QString(),
                                   QStringLiteral("附件"),
                                   {QStringLiteral("正文第一行"), QStringLiteral(".第二行")},
                                   file};

    for (auto _ : state) {
        const auto result = mail::runBlocking(&mailer, &tasks::TaskMailer::finished,
                                              [&] { return mailer.send(settings, taskMail); });
        if (!result || !result->sent) {
            state.SkipWithError(result ? qPrintable(result->errorText) : "the send did not end");
            break;
        }
    }
    const qint64 bytes = mib << 20;
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["per_base64_line"] =
        benchmark::Counter(double((bytes + 44) / 45) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SendAttachment)->Arg(0)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
