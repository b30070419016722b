/*
 * Runs the Python SMTP server as a child process and reads back what it left on disk. start()
 * turns the options into arguments, launches the script and waits for its port file; the server
 * then writes messages, logins, QUITs and connection records to the spool folder, which the
 * counting and waiting methods look through afresh on each call. The waits here sleep or block and
 * do not run the thread's events. The rest makes the certificates for the TLS tests with openssl,
 * one command after another in one folder.
 */
#include "realsmtpserver.h"

#include "hostpath.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

RealSmtpServer::RealSmtpServer() = default;

RealSmtpServer::~RealSmtpServer()
{
    // The server ends when its standard input closes, or, where it cannot watch that (a
    // Windows test under Wine, which also cannot tell whether it runs), when its port file
    // goes.
    QFile::remove(m_dir.filePath(QStringLiteral("port")));
    // True when start() was never called or the server has already ended, so there is nothing to
    // stop.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closing standard input asks the server to end by itself; it is killed only if it is still
    // there after 5 seconds.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString RealSmtpServer::start()
{
    return start(Options{});
}

QString RealSmtpServer::start(const Options &options)
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    const QString portFile = m_dir.filePath(QStringLiteral("port"));
    QStringList args = {QStringLiteral(VANTORESHEL_TEST_SUPPORT_DIR "/smtpserver.py"),
                        QStringLiteral("--port-file"),
                        hostPath(portFile),
                        QStringLiteral("--spool"),
                        hostPath(m_dir.filePath(QStringLiteral("spool"))),
                        QStringLiteral("--user"),
                        QString::fromUtf8(User),
                        QStringLiteral("--password"),
                        QString::fromUtf8(Password),
                        QStringLiteral("--record")};
    // Zero or less means that no limit is passed on and the server's own default holds.
    if (m_sizeLimit > 0)
        args << QStringLiteral("--size-limit") << QString::number(m_sizeLimit);
    if (options.tls != Tls::None) {
        // A mode other than the two STARTTLS ones counts as implicit TLS here.
        const char *mode = options.tls == Tls::StartTls          ? "starttls"
                           : options.tls == Tls::StartTlsRefused ? "starttls-refused"
                                                                 : "implicit";
        args << QStringLiteral("--tls") << QString::fromLatin1(mode) << QStringLiteral("--cert")
             << hostPath(options.certificate.cert) << QStringLiteral("--key")
             << hostPath(options.certificate.key);
    }
    // The mechanisms are passed on only along with a tokens file; set alone, they have no effect.
    if (!m_oauthTokensFile.isEmpty()) {
        args << QStringLiteral("--oauth-tokens") << hostPath(m_oauthTokensFile);
        if (!m_oauthMechanisms.isEmpty())
            args << QStringLiteral("--oauth-mechanisms") << m_oauthMechanisms;
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(VANTORESHEL_TEST_PYTHON3), args);
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("cannot start %1: %2")
            .arg(QStringLiteral(VANTORESHEL_TEST_PYTHON3), m_process.errorString());

    QElapsedTimer clock;
    clock.start();
    // Each round looks for the port file first and then waits up to 50 ms for the process to end.
    // That wait is also the pause between looks, and it lets a server that dies at startup be
    // reported at once instead of after 20 seconds.
    while (clock.elapsed() < 20000) {
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly)) {
            m_port = quint16(f.readAll().trimmed().toUInt());
            return m_port ? QString() : QStringLiteral("bad port file");
        }
        if (m_process.waitForFinished(50))
            return QStringLiteral("the server ended early (exit %1)").arg(m_process.exitCode());
    }
    return QStringLiteral("the server did not come up within 20 s");
}

int RealSmtpServer::storedCount() const
{
    // A spool folder that does not exist yet lists as empty, which gives 0.
    return int(QDir(m_dir.filePath(QStringLiteral("spool")))
                   .entryList({QStringLiteral("*.json")}, QDir::Files)
                   .size());
}

int RealSmtpServer::quitCount() const
{
    QFile f(m_dir.filePath(QStringLiteral("spool/quits")));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // One line stands for one QUIT, so counting line ends gives the number.
    return int(f.readAll().count('\n'));
}

QString RealSmtpServer::waitForMessage(int n, int ms) const
{
    // The number is padded to four digits: message 7 has the stem "spool/0007", and 12345 would
    // keep its five digits.
    const QString stem = m_dir.filePath(QStringLiteral("spool/%1").arg(n, 4, 10, QLatin1Char('0')));
    QElapsedTimer clock;
    clock.start();
    // The file is looked for before the time is checked, so even ms = 0 finds a message that is
    // already there. The result is the path without its extension, for the caller to add the one
    // it needs.
    do {
        if (QFile::exists(stem + QStringLiteral(".json")))
            return stem;
        QThread::msleep(20);
    } while (clock.elapsed() < ms);
    return {};
}

QList<QJsonObject> RealSmtpServer::oauthLogins() const
{
    QList<QJsonObject> logins;
    QFile f(m_dir.filePath(QStringLiteral("spool/oauth-logins")));
    if (!f.open(QIODevice::ReadOnly))
        return logins;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // Splitting at line ends leaves an empty piece after the last one, which must not count as
        // a login.
        if (!line.trimmed().isEmpty())
            logins.append(QJsonDocument::fromJson(line).object());
    }
    return logins;
}

int RealSmtpServer::connectionCount() const
{
    return int(QDir(m_dir.filePath(QStringLiteral("spool")))
                   .entryList({QStringLiteral("conn-*.record")}, QDir::Files)
                   .size());
}

ConnectionRecord RealSmtpServer::waitForConnection(int n, int ms) const
{
    const QString path =
        m_dir.filePath(QStringLiteral("spool/conn-%1.record").arg(n, 4, 10, QLatin1Char('0')));
    ConnectionRecord record;
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(path)) {
        // On timeout the record goes back with nothing filled in, so callers must look at found
        // before they use the rest.
        if (clock.elapsed() > ms)
            return record;
        QThread::msleep(20);
    }
    const QJsonObject json = readJsonFile(path);
    record.found = true;
    // The bytes are held as base64 because a JSON string cannot carry arbitrary bytes.
    record.raw = QByteArray::fromBase64(json.value(u"raw").toString().toLatin1());
    // The segments keep the order of the file, and clearBeforeTls() depends on that order.
    for (const QJsonValue &segment : json.value(u"clear").toArray()) {
        const QJsonObject o = segment.toObject();
        record.clear.append({o.value(u"tls").toBool(),
                             QByteArray::fromBase64(o.value(u"data").toString().toLatin1())});
    }
    return record;
}

QByteArray ConnectionRecord::clearBeforeTls() const
{
    QByteArray out;
    // Stops at the first TLS segment: for clear "A", TLS "B", clear "C" the result is "A", while
    // clearInTls() gives "B".
    for (const auto &[tls, data] : clear) {
        if (tls)
            break;
        out += data;
    }
    return out;
}

QByteArray ConnectionRecord::clearInTls() const
{
    QByteArray out;
    for (const auto &[tls, data] : clear) {
        if (tls)
            out += data;
    }
    return out;
}

namespace {

// One openssl run in `dir`, its arguments split at blanks; empty on success.
QString runOpenssl(const QString &dir, const QString &args)
{
    // Because of the split, no single argument may contain a blank. The run happens in dir, so the
    // commands can name their files without a path.
    const HostRun run = runOnHost(QStringLiteral(VANTORESHEL_TEST_OPENSSL),
                                  args.split(u' ', Qt::SkipEmptyParts), 60000, dir);
    if (!run.succeeded())
        return QStringLiteral("openssl %1: %2 %3")
            .arg(args, QString::fromLocal8Bit(run.out + run.err), run.error);
    return {};
}

} // namespace

QString TestCertificates::make(const QString &dir)
{
    // P-256 keys: as good as RSA here and made in a moment.
    const QString newKey =
        QStringLiteral(" -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ");
    const QString localNames = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");
    const auto files = [&dir](const QString &name) {
        return CertificateFiles{QDir(dir).filePath(name + QStringLiteral(".pem")),
                                QDir(dir).filePath(name + QStringLiteral(".key"))};
    };
    // The paths are set before the files exist; they can be relied on only when make() returns an
    // empty string.
    caFile = files(QStringLiteral("ca")).cert;
    server = files(QStringLiteral("server"));
    otherHost = files(QStringLiteral("otherhost"));
    nameOnly = files(QStringLiteral("nameonly"));
    selfSigned = files(QStringLiteral("selfsigned"));

    // The CA comes first because the signing steps below read ca.pem and ca.key. The self-signed
    // certificate carries the same names as the server's, so it differs in who issued it and not
    // in the host it is for.
    QStringList steps = {
        QStringLiteral("req -x509 -days 30") + newKey +
            QStringLiteral("-keyout ca.key -out ca.pem -subj /CN=Vantoreshel-test-CA"
                           " -addext basicConstraints=critical,CA:TRUE"
                           " -addext keyUsage=critical,keyCertSign,cRLSign"),
        QStringLiteral("req -x509 -days 30") + newKey +
            QStringLiteral("-keyout selfsigned.key -out selfsigned.pem -subj /CN=localhost"
                           " -addext ") +
            localNames,
    };
    for (const auto &[name, altNames] :
         {std::pair{QStringLiteral("server"), localNames},
          std::pair{QStringLiteral("otherhost"),
                    QStringLiteral("subjectAltName=DNS:other.mailint.test")},
          std::pair{QStringLiteral("nameonly"), QStringLiteral("subjectAltName=DNS:localhost")}}) {
        // The names go into a file of their own because "x509 -req" takes the extensions from
        // -extfile.
        TestFiles::writeIn(
            dir, name + QStringLiteral(".ext"),
            (altNames + QStringLiteral("\nextendedKeyUsage=serverAuth\n")).toLatin1());
        // Two steps for each name, in this order: a new key with a signing request, then the CA's
        // signature on that request. For "server" they produce server.key and server.csr, then
        // server.pem.
        steps << QStringLiteral("req") + newKey +
                     QStringLiteral("-keyout %1.key -out %1.csr -subj /CN=%1").arg(name)
              << QStringLiteral("x509 -req -days 30 -in %1.csr -CA ca.pem -CAkey ca.key"
                                " -CAcreateserial -extfile %1.ext -out %1.pem")
                     .arg(name);
    }
    // Later steps need the files of earlier ones, so the first failure ends the work and its
    // message is returned.
    for (const QString &step : steps) {
        if (QString error = runOpenssl(dir, step); !error.isEmpty())
            return error;
    }
    return {};
}

QJsonObject readJsonFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Text that is not valid JSON gives an empty object, the same as a file that cannot be opened.
    return QJsonDocument::fromJson(f.readAll()).object();
}
