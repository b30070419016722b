// vantoreshel-send: sends one mail from the command line through the task mailer, the
// very code that sends a task's mail in the program, waiting for it with the blocking
// wrapper. Used by the integration tests and the benchmarks, and handy for checking an
// account.
//
// Exit status: 0 the server accepted the mail, 1 the send failed (the mailer's error text
// on stderr), 2 bad usage (nothing was sent).

#include "account/cafile.h"
#include "mail/blockingcall.h"
#include "mail/mailaddress.h"
#include "platform/checkedfile.h"
#include "platform/filelimits.h"
#include "platform/textcodec.h"
#include "platform/visibletext.h"
#include "tasks/taskmailer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

using Auth = mail::SmtpSession::AuthMechanism;
using Security = mail::SmtpSession::Security;

constexpr int ExitSent = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

struct SendOptions
{
    QString host;
    int port = 25;
    Security security = Security::None;
    QList<QSslCertificate> extraCaCertificates;
    QString from;
    QString fromName;
    QString to;
    QString cc;
    QString subject;
    QStringList bodyLines;
    QStringList attachments;
    Auth auth = Auth::None;
    QString user;
    QString password;
    QString tokenCommand;
    int timeout = 15;
    bool trace = false;
    std::shared_ptr<QTemporaryDir> linkDir; // links to attachments whose names are not UTF-8
};

// Thrown for anything that makes the command line unusable; main turns it into exit 2.
struct UsageError
{
    QString message;
};

// One line for the terminal. What it says may hold a server's words, a token service's
// or a file's: a control character among them (an escape sequence, a bell, a carriage
// return) is printed as a visible mark, so it cannot act on the terminal.
void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = platform::withVisibleControls(line).toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

QString strictUtf8(const QByteArray &bytes, const QString &what)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw UsageError{QStringLiteral("%1 is not UTF-8 text").arg(what)};
    return text;
}

using platform::FileCheck;
using platform::sizeLimitText;
using platform::FileLimits::kCaFile;
using platform::FileLimits::kMailText;
using platform::FileLimits::kPasswordLine;

// Command-line arguments are bytes; a file name need not be UTF-8. Bytes that are not
// UTF-8 are kept as U+DC80..U+DCFF, so the name can be turned back into the same bytes.
[[maybe_unused]] QString decodeArgument(const QByteArray &bytes)
{
    QString out;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const uchar lead = uchar(bytes[i]);
        const int length = lead < 0x80                   ? 1
                           : lead >= 0xC2 && lead < 0xE0 ? 2
                           : lead >= 0xE0 && lead < 0xF0 ? 3
                           : lead >= 0xF0 && lead < 0xF5 ? 4
                                                         : 0;
        if (length > 0 && i + length <= bytes.size()) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString piece = decoder.decode(bytes.mid(i, length));
            if (!decoder.hasError() && !piece.contains(QChar::ReplacementCharacter)) {
                out += piece;
                i += length;
                continue;
            }
        }
        out += QChar(char16_t(0xDC00 + lead));
        ++i;
    }
    return out;
}

QByteArray encodeArgument(const QString &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0xDC80 && u <= 0xDCFF) {
            out += char(u - 0xDC00);
            continue;
        }
        qsizetype n = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            n = 2;
        out += text.mid(i, n).toUtf8();
        i += n - 1;
    }
    return out;
}

// An argument that is not a file name: bytes that are not UTF-8 become U+FFFD.
QString textArgument(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

QString typeName(FileCheck::Type type)
{
    switch (type) {
    case FileCheck::Type::Directory:
        return QStringLiteral("a directory");
    case FileCheck::Type::Fifo:
        return QStringLiteral("a FIFO");
    case FileCheck::Type::Socket:
        return QStringLiteral("a socket");
    case FileCheck::Type::Device:
        return QStringLiteral("a device");
    case FileCheck::Type::DanglingLink:
        return QStringLiteral("a symbolic link to nothing");
    case FileCheck::Type::Regular:
    case FileCheck::Type::Other:
        break;
    }
    return QStringLiteral("a special file");
}

// Why the file given to `flag` cannot be used: the flag, what the file is for, its name
// and the reason.
UsageError fileError(const QString &flag, const QString &what, const QString &path,
                     const FileCheck &check)
{
    const QString file = QStringLiteral("%1: %2 '%3'").arg(flag, what, textArgument(path));
    switch (check.problem) {
    case FileCheck::Problem::NotRegular:
        return {file + QStringLiteral(" is not a regular file but ") + typeName(check.type)};
    case FileCheck::Problem::TooLarge:
        return {file + QStringLiteral(" is larger than ") + sizeLimitText(check.limit)};
    case FileCheck::Problem::Missing:
    case FileCheck::Problem::Unreadable:
    case FileCheck::Problem::None:
        break;
    }
    const QString reason = check.problem == FileCheck::Problem::Missing
                               ? QString::fromLocal8Bit(std::strerror(ENOENT))
                               : check.systemError;
    return {
        QStringLiteral("%1: cannot read %2 '%3': %4").arg(flag, what, textArgument(path), reason)};
}

// The whole file, when it is a regular file of at most `limit` bytes.
QByteArray readLimitedFile(const QString &flag, const QString &what, const QString &path,
                           qint64 limit)
{
    QByteArray bytes;
    const FileCheck check = platform::CheckedFile::readNative(encodeArgument(path), limit, &bytes);
    if (!check.ok())
        throw fileError(flag, what, path, check);
    return bytes;
}

// Only the first line counts, so a file written by "echo" works; the password is never
// taken from the command line, where other users could read it in the process list.
// Standard input is read no further than a file would be: the line and its end.
QString readPassword(const QString &source)
{
    const QString flag = QStringLiteral("--password-file");
    std::unique_ptr<QFile> file;
    int fd = STDIN_FILENO;
    if (source != u"-") {
        FileCheck check;
        file = platform::CheckedFile::openNative(encodeArgument(source),
                                                 platform::CheckedFile::kNoLimit, &check);
        if (!file)
            throw fileError(flag, QStringLiteral("password file"), source, check);
        fd = file->handle();
    }
    // A line of the limit still fits with its CR LF; one byte more shows it is longer.
    const qsizetype most = kPasswordLine + 3;
    QByteArray bytes;
    while (bytes.size() < most && !bytes.contains('\n')) {
        char piece[512];
        const ssize_t n = ::read(
            fd, piece, size_t(std::min<qsizetype>(qsizetype(sizeof piece), most - bytes.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw UsageError{QStringLiteral("%1: cannot read the password: %2")
                                 .arg(flag, QString::fromLocal8Bit(std::strerror(errno)))};
        if (n == 0)
            break;
        bytes.append(piece, n);
    }
    if (const qsizetype end = bytes.indexOf('\n'); end >= 0)
        bytes.truncate(end);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.size() > kPasswordLine)
        throw UsageError{QStringLiteral("the first line of the password file is longer than %1")
                             .arg(sizeLimitText(kPasswordLine))};
    // Every login mechanism would cut it there, or send what the user did not mean.
    if (bytes.contains('\0'))
        throw UsageError{QStringLiteral("%1: the password contains a NUL byte").arg(flag)};
    return strictUtf8(bytes, QStringLiteral("the password"));
}

Auth parseAuth(const QString &name)
{
    const QString n = name.toLower();
    if (n == u"none")
        return Auth::None;
    if (n == u"plain")
        return Auth::Plain;
    if (n == u"login")
        return Auth::Login;
    if (n == u"cram-md5")
        return Auth::CramMd5;
    if (n == u"xoauth2")
        return Auth::XOAuth2;
    if (n == u"oauthbearer")
        return Auth::OAuthBearer;
    if (n == u"oauth")
        return Auth::OAuth;
    throw UsageError{QStringLiteral("--auth must be none, plain, login, cram-md5, xoauth2, "
                                    "oauthbearer or oauth, not '%1'")
                         .arg(name)};
}

bool takesToken(Auth auth)
{
    return auth == Auth::XOAuth2 || auth == Auth::OAuthBearer || auth == Auth::OAuth;
}

Security parseSecurity(const QString &name)
{
    const QString n = name.toLower();
    if (n == u"none")
        return Security::None;
    if (n == u"starttls")
        return Security::StartTls;
    if (n == u"tls")
        return Security::Tls;
    throw UsageError{
        QStringLiteral("--security must be none, starttls or tls, not '%1'").arg(name)};
}

// Every certificate in a PEM file, read as the program reads its CA file; a file without
// one is a mistake worth stopping for.
QList<QSslCertificate> readCaFile(const QString &path)
{
    const account::CaFile caFile = account::CaFile::readNative(encodeArgument(path));
    if (!caFile.fileCheck().ok())
        throw fileError(QStringLiteral("--ca-file"), QStringLiteral("CA file"), path,
                        caFile.fileCheck());
    if (!caFile.ok())
        throw UsageError{
            QStringLiteral("CA file '%1' holds no PEM certificate").arg(textArgument(path))};
    return caFile.certificates();
}

int parseNumber(const QString &text, const QString &option, int min, int max)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max)
        throw UsageError{QStringLiteral("%1 needs a whole number from %2 to %3, not '%4'")
                             .arg(option)
                             .arg(min)
                             .arg(max)
                             .arg(text)};
    return value;
}

const char *const UsageText =
    "Usage: vantoreshel-send --host H --from ADDR --to ADDR [OPTION]...\n"
    "\n"
    "Sends one mail over SMTP the way Vantoreshel sends a task's mail: the same message\n"
    "(7-bit headers; the text in GB2312 or GB18030, 8bit where the server offers 8BITMIME,\n"
    "else base64 when it needs it), each file attached in base64, the copy address as an\n"
    "envelope recipient only (no Cc header).\n"
    "\n"
    "  --host H            SMTP server name or address\n"
    "  --port P            server port (default 25, 587 with starttls, 465 with tls)\n"
    "  --security MODE     none, starttls (upgrade the plain connection before anything\n"
    "                      else is said) or tls (encrypted from the first byte);\n"
    "                      default none. Under TLS the server's certificate must be\n"
    "                      valid for --host and trusted\n"
    "  --ca-file FILE      also trust the certificates in FILE (PEM), for a server with\n"
    "                      a private certificate authority\n"
    "  --from ADDR         sender address (envelope and From header)\n"
    "  --from-name NAME    display name in the From header\n"
    "  --to ADDRS          recipients (To header and envelope)\n"
    "  --cc ADDRS          copy addresses (envelope only, after the recipients)\n"
    "                      (each a list separated by ';' or ',' and may be given more\n"
    "                      than once; each address a plain mailbox: no name, no '<' '>';\n"
    "                      at most 100 addresses together)\n"
    "  --subject TEXT      subject\n"
    "  --body-file FILE    mail text, UTF-8\n"
    "  --attach FILE       file to attach (may be given more than once)\n"
    "  --auth MECHANISM    login mechanism: none (the default), plain, login, cram-md5\n"
    "                      with a password; xoauth2, oauthbearer, or oauth (whichever\n"
    "                      of the two the server offers) with an OAuth 2.0 access token\n"
    "  --user NAME         login name\n"
    "  --password-file F   first line of F is the password; - reads standard input\n"
    "  --token-command CMD command whose standard output is the access token (run\n"
    "                      without a shell; words split as a shell would)\n"
    "  --timeout S         seconds the server may keep us waiting, 0 for no limit (default 15)\n"
    "  --trace             print the conversation (credentials masked)\n"
    "  -h, --help          display this help and exit\n"
    "  --version           output version information and exit\n"
    "\n"
    "Exit status: 0 sent, 1 the send failed, 2 bad usage.\n";

enum class Parsed { Send, Help, Version };

Parsed parseArguments(const QStringList &arguments, SendOptions &opts)
{
    for (const QString &arg : arguments.mid(1)) {
        if (arg == u"--password" || arg.startsWith(u"--password="))
            throw UsageError{QStringLiteral(
                "the password is not taken from the command line; use --password-file FILE or -")};
    }

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption host(QStringLiteral("host"), {}, QStringLiteral("H"));
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("P"));
    const QCommandLineOption security(QStringLiteral("security"), {}, QStringLiteral("MODE"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"), {}, QStringLiteral("FILE"));
    const QCommandLineOption from(QStringLiteral("from"), {}, QStringLiteral("ADDR"));
    const QCommandLineOption fromName(QStringLiteral("from-name"), {}, QStringLiteral("NAME"));
    const QCommandLineOption to(QStringLiteral("to"), {}, QStringLiteral("ADDR"));
    const QCommandLineOption cc(QStringLiteral("cc"), {}, QStringLiteral("ADDR"));
    const QCommandLineOption subject(QStringLiteral("subject"), {}, QStringLiteral("TEXT"));
    const QCommandLineOption bodyFile(QStringLiteral("body-file"), {}, QStringLiteral("FILE"));
    const QCommandLineOption attach(QStringLiteral("attach"), {}, QStringLiteral("FILE"));
    const QCommandLineOption auth(QStringLiteral("auth"), {}, QStringLiteral("MECHANISM"));
    const QCommandLineOption user(QStringLiteral("user"), {}, QStringLiteral("NAME"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"), {},
                                          QStringLiteral("FILE"));
    const QCommandLineOption tokenCommand(QStringLiteral("token-command"), {},
                                          QStringLiteral("CMD"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), {}, QStringLiteral("S"));
    const QCommandLineOption trace(QStringLiteral("trace"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({host, port, security, caFile, from, fromName, to, cc, subject, bodyFile,
                       attach, auth, user, passwordFile, tokenCommand, timeout, trace, help,
                       version});

    if (!parser.parse(arguments))
        throw UsageError{parser.errorText()};
    if (parser.isSet(help))
        return Parsed::Help;
    if (parser.isSet(version))
        return Parsed::Version;
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first())};

    // A second --to or --host would silently win over the first; say so instead.
    for (const QCommandLineOption *single :
         {&host, &port, &security, &caFile, &from, &fromName, &subject, &bodyFile, &auth, &user,
          &passwordFile, &tokenCommand, &timeout}) {
        if (parser.values(*single).size() > 1)
            throw UsageError{
                QStringLiteral("--%1 may be given only once").arg(single->names().first())};
    }

    const auto required = [&](const QCommandLineOption &option) {
        const QString value = parser.value(option).trimmed();
        if (value.isEmpty())
            throw UsageError{QStringLiteral("--%1 is required").arg(option.names().first())};
        return value;
    };
    // Each address must be a plain mailbox: anything else could add to the SMTP command
    // it goes into.
    const auto address = [&](const QCommandLineOption &option, const QString &value) {
        const mail::AddressCheck check = mail::checkMailAddress(value);
        if (!check.ok())
            throw UsageError{
                mail::addressProblemText(check.problem,
                                         QStringLiteral("--") + option.names().first()) +
                QStringLiteral(" ('%1')").arg(mail::visibleAddress(textArgument(value)))};
        return check.address;
    };
    // --to and --cc take lists, and may come more than once: every address of every one
    // passes the same check, and the first refused is named.
    const auto addressList = [&](const QCommandLineOption &option) {
        const QString flag = QStringLiteral("--") + option.names().first();
        QStringList addresses;
        for (const QString &value : parser.values(option)) {
            const mail::AddressListCheck check = mail::checkMailAddressList(value);
            if (check.problem == mail::AddressProblem::Empty)
                continue;
            if (!check.ok()) {
                mail::AddressListCheck shown = check;
                shown.item = textArgument(check.item);
                throw UsageError{mail::addressListProblemText(shown, flag)};
            }
            addresses += check.addresses;
        }
        return addresses;
    };
    opts.host = textArgument(required(host));
    opts.from = address(from, required(from));
    const QStringList toList = addressList(to);
    if (toList.isEmpty())
        throw UsageError{QStringLiteral("--to is required")};
    const QStringList ccList = addressList(cc);
    if (toList.size() + ccList.size() > mail::kMostAddresses)
        throw UsageError{mail::tooManyAddressesText(toList.size() + ccList.size())};
    opts.to = toList.join(QStringLiteral("; "));
    opts.cc = ccList.join(QStringLiteral("; "));
    opts.fromName = textArgument(parser.value(fromName));
    opts.subject = textArgument(parser.value(subject));
    if (parser.isSet(security))
        opts.security = parseSecurity(parser.value(security));
    if (parser.isSet(port))
        opts.port = parseNumber(parser.value(port), QStringLiteral("--port"), 1, 65535);
    else if (opts.security == Security::StartTls)
        opts.port = 587;
    else if (opts.security == Security::Tls)
        opts.port = 465;
    if (parser.isSet(caFile))
        opts.extraCaCertificates = readCaFile(parser.value(caFile));
    if (parser.isSet(timeout))
        opts.timeout =
            parseNumber(parser.value(timeout), QStringLiteral("--timeout"), 0, 24 * 3600);
    opts.trace = parser.isSet(trace);
    if (parser.isSet(auth))
        opts.auth = parseAuth(parser.value(auth));

    if (takesToken(opts.auth)) {
        opts.user = textArgument(required(user));
        if (parser.isSet(passwordFile))
            throw UsageError{QStringLiteral("--auth %1 takes a token, not --password-file; use "
                                            "--token-command CMD")
                                 .arg(parser.value(auth))};
        opts.tokenCommand = textArgument(required(tokenCommand));
    } else if (parser.isSet(tokenCommand)) {
        throw UsageError{
            QStringLiteral("--token-command needs --auth xoauth2, oauthbearer or oauth")};
    } else if (opts.auth != Auth::None) {
        opts.user = textArgument(required(user));
        if (!parser.isSet(passwordFile))
            throw UsageError{QStringLiteral("--auth %1 needs --password-file FILE or -")
                                 .arg(parser.value(auth))};
        opts.password = readPassword(parser.value(passwordFile));
    } else if (parser.isSet(user) || parser.isSet(passwordFile)) {
        // Without a mechanism they would be ignored and the server would likely refuse the
        // mail later with a less helpful reply.
        throw UsageError{
            QStringLiteral("--user and --password-file need --auth plain, login or cram-md5")};
    }

    if (parser.isSet(bodyFile)) {
        const QString path = parser.value(bodyFile);
        opts.bodyLines = platform::TextCodec::splitLines(
            strictUtf8(readLimitedFile(QStringLiteral("--body-file"), QStringLiteral("body file"),
                                       path, kMailText),
                       QStringLiteral("body file '%1'").arg(textArgument(path))));
    }
    for (const QString &path : parser.values(attach)) {
        FileCheck check;
        if (!platform::CheckedFile::openNative(encodeArgument(path),
                                               platform::CheckedFile::kNoLimit, &check))
            throw fileError(QStringLiteral("--attach"), QStringLiteral("attachment"), path, check);
        const QByteArray raw = encodeArgument(path);
        if (QString::fromUtf8(raw).toUtf8() == raw) {
            opts.attachments.append(QFileInfo(path).absoluteFilePath());
            continue;
        }
        // A name that is not UTF-8: the message builder opens files by name, so it gets a
        // link with a readable name (the bytes it cannot show as U+FFFD).
        if (!opts.linkDir)
            opts.linkDir = std::make_shared<QTemporaryDir>();
        const QString linkName = textArgument(path.section(u'/', -1));
        const QString link =
            opts.linkDir->filePath(QString::number(opts.attachments.size()) + u'/' + linkName);
        QDir().mkpath(QFileInfo(link).path());
#ifdef Q_OS_WIN
        // Windows names are UTF-16 and always arrive readable; nothing to link.
        const bool linked = false;
#else
        const QByteArray target =
            raw.startsWith('/') ? raw : QDir::currentPath().toUtf8() + '/' + raw;
        const bool linked = ::symlink(target.constData(), QFile::encodeName(link).constData()) == 0;
#endif
        if (!opts.linkDir->isValid() || !linked)
            throw UsageError{QStringLiteral("cannot read attachment '%1'").arg(textArgument(path))};
        opts.attachments.append(link);
    }
    return Parsed::Send;
}

int send(const SendOptions &opts)
{
    // The command line is this program's main(): the machine's clock is made here.
    const tasks::SystemClock clock;
    tasks::TaskMailer mailer(&clock);
    mailer.setTimeout(opts.timeout);
    mailer.setExtraCaCertificates(opts.extraCaCertificates);
    if (opts.auth != Auth::None)
        mailer.setLoginMechanism(opts.auth);
    mailer.setExtraAttachments(opts.attachments.mid(1));
    if (opts.trace) {
        mailer.setTraceEnabled(true);
        QObject::connect(&mailer, &tasks::TaskMailer::trace, &mailer, [](const QString &line) {
            writeLine(stdout, line);
            std::fflush(stdout);
        });
    }
    QObject::connect(&mailer, &tasks::TaskMailer::loginSkipped, &mailer, [] {
        writeLine(stderr,
                  QStringLiteral("vantoreshel-send: the server refused EHLO; sending without "
                                 "logging in"));
    });

    account::MailSettings settings;
    settings.senderAddress = opts.from;
    settings.senderName = opts.fromName;
    settings.server = opts.host;
    settings.port = opts.port;
    settings.security = opts.security;
    settings.needsLogin = opts.auth != Auth::None;
    settings.userName = opts.user;
    settings.password = opts.password;
    if (takesToken(opts.auth)) {
        settings.signIn = account::SignInKind::TokenCommand;
        settings.tokenCommand = opts.tokenCommand;
    }
    const tasks::TaskMail taskMail{opts.to, opts.cc, opts.subject, opts.bodyLines,
                                   opts.attachments.value(0)};

    const std::optional<tasks::TaskMailResult> result = mail::runBlocking(
        &mailer, &tasks::TaskMailer::finished, [&] { return mailer.send(settings, taskMail); });
    if (!result) {
        writeLine(stderr, QStringLiteral("vantoreshel-send: the send did not end"));
        return ExitFailed;
    }
    if (!result->sent) {
        writeLine(stderr,
                  QStringLiteral("vantoreshel-send: send failed: %1").arg(result->errorText));
        for (const QString &refused : result->refusedRecipients)
            writeLine(stderr,
                      QStringLiteral("vantoreshel-send: the server refused %1").arg(refused));
        return ExitFailed;
    }
    // The mail went to the addresses the server took; say which ones it did not.
    for (const QString &refused : result->refusedRecipients)
        writeLine(stderr,
                  QStringLiteral("vantoreshel-send: sent, but the server refused %1").arg(refused));
    return ExitSent;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantoreshel-send"));

    SendOptions opts;
    try {
        QStringList arguments;
#ifdef Q_OS_WIN
        // Windows hands a program its command line in UTF-16, and Qt reads it so; argv holds
        // it in the ANSI code page, which turns every character outside it into "?" (a
        // Chinese subject on a Western system).
        arguments = QCoreApplication::arguments();
#else
        for (int i = 0; i < argc; ++i)
            arguments.append(decodeArgument(QByteArray(argv[i])));
#endif
        switch (parseArguments(arguments, opts)) {
        case Parsed::Help:
            std::fputs(UsageText, stdout);
            return ExitSent;
        case Parsed::Version:
            std::fputs("vantoreshel-send " VANTORESHEL_VERSION "\n", stdout);
            return ExitSent;
        case Parsed::Send:
            break;
        }
    } catch (const UsageError &e) {
        writeLine(stderr, QStringLiteral("vantoreshel-send: %1").arg(e.message));
        std::fputs("Try 'vantoreshel-send --help'.\n", stderr);
        return ExitUsage;
    }
    return send(opts);
}
