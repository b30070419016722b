/*
 * Turns a failed send into a retry decision and into the Chinese sentences the user reads. Both
 * the decision and the sentence first settle whether the message may already be delivered, and
 * only then look at kind. The kind selects which detail field counts: reply, network, certificate,
 * local or timeoutSeconds. The report text is built last, from the user's sentence plus the
 * server's own words when there are any. Nothing here changes the failure, so the methods can be
 * called in any order.
 */
#include "mail/sendresult.h"

namespace mail {

namespace {

// The result is set into the middle of sentences, as in "%1拒绝了%2。", so each entry must read as a
// phrase there and not as a sentence of its own.
QString stepText(SmtpStep step)
{
    switch (step) {
    case SmtpStep::Connect:
        return QStringLiteral("连接");
    case SmtpStep::Tls:
        return QStringLiteral("建立加密连接");
    case SmtpStep::Greeting:
        return QStringLiteral("问候");
    case SmtpStep::Hello:
        return QStringLiteral("EHLO/HELO");
    case SmtpStep::StartTls:
        return QStringLiteral("STARTTLS");
    case SmtpStep::Login:
        return QStringLiteral("登录");
    case SmtpStep::MailFrom:
        return QStringLiteral("发件人");
    case SmtpStep::RcptTo:
        return QStringLiteral("收件人");
    case SmtpStep::Data:
    case SmtpStep::Message:
        return QStringLiteral("邮件内容");
    case SmtpStep::Quit:
        return QStringLiteral("结束会话");
    case SmtpStep::None:
        break;
    }
    return QStringLiteral("发送");
}

} // namespace

// True when the same message may succeed later with nothing corrected. afterMessageEnd overrides
// the kind: a timeout at that point would otherwise count as transient, and a repeat could deliver
// the mail twice.
bool SendFailure::isTransient() const
{
    if (afterMessageEnd)
        return false;
    switch (kind) {
    case FailureKind::Network:
    case FailureKind::TimedOut:
        return true;
    case FailureKind::ServerRefused:
        return reply.isTransientFailure();
    // Of the local problems just this one can pass by itself; a missing attachment or a bad
    // address fails again until the user changes something.
    case FailureKind::Local:
        return local == LocalProblem::TokenServiceUnreachable;
    case FailureKind::None:
    case FailureKind::BadReply:
    case FailureKind::Tls:
    case FailureKind::Cancelled:
        break;
    }
    return false;
}

namespace {

// "smtp.example.cn:587", or the server alone when the port is not known.
QString placeText(const SendFailure &failure)
{
    // The host alone decides the form; once there is one, the port is written whatever its value.
    if (failure.host.isEmpty())
        return QStringLiteral("邮件服务器");
    return QStringLiteral("邮件服务器 %1:%2").arg(failure.host).arg(failure.port);
}

// A refusal that says the server wants the connection encrypted first (RFC 3207's 530,
// or a reply that names TLS).
bool wantsEncryption(const SmtpReply &reply)
{
    // Only the last line of a multi-line reply is searched. "starttls" and "encrypt" match in any
    // case, but a bare "TLS" only in capitals, so a lower-case host name such as tls.example.cn is
    // no match.
    const QString text = reply.lastLine();
    return reply.code == 530 || reply.code == 538 ||
           text.contains(QLatin1String("STARTTLS"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("TLS"), Qt::CaseSensitive) ||
           text.contains(QLatin1String("encrypt"), Qt::CaseInsensitive);
}

} // namespace

QString SendFailure::userText() const
{
    const QString place = placeText(*this);
    // Comes before the switch because the sentences there suggest correcting or retrying, which
    // could lead to a duplicate. Kinds without a phrase of their own, and a timeout without a
    // positive limit, keep the plain wording.
    if (mayHaveArrived()) {
        QString how = QStringLiteral("没有确认");
        if (kind == FailureKind::TimedOut && timeoutSeconds > 0)
            how = QStringLiteral("在 %1 秒内没有确认").arg(timeoutSeconds);
        else if (kind == FailureKind::Network)
            how = QStringLiteral("没有确认就断开了连接");
        else if (kind == FailureKind::Cancelled)
            how = QStringLiteral("确认之前发送被中止");
        // Both values go into one arg() call, so a "%2" inside the first is not taken for a
        // placeholder, as it would be with chained calls.
        return QStringLiteral("%1收到了邮件的全部内容，但%2，邮件可能已经送达。").arg(place, how);
    }
    switch (kind) {
    case FailureKind::None:
        return {};
    case FailureKind::ServerRefused:
        if (tokenRefused)
            return QStringLiteral("登录令牌已失效，请重新登录");
        // Tested before the step: a 530 at MailFrom would otherwise blame the sender address. At
        // RcptTo and Message a mention of TLS is not taken this way, and the refusal is reported
        // as one of the recipient or the content.
        if (wantsEncryption(reply) && step != SmtpStep::RcptTo && step != SmtpStep::Message)
            return QStringLiteral("%1要求加密连接，请在“设置”中把“加密”改为 STARTTLS 或 "
                                  "SSL/TLS。")
                .arg(place);
        // A 4xx is a refusal for now, whatever the step: nothing to correct, only to wait.
        if (reply.isTransientFailure())
            return QStringLiteral("%1暂时拒绝了%2，稍后可以再试。").arg(place, stepText(step));
        // Transient replies have returned by now, so a 535 at Login leads to the advice on user
        // name and password, while a 4xx there does not.
        if (step == SmtpStep::Login)
            return QStringLiteral("%1拒绝了登录，请检查“设置”中的用户名和密码。").arg(place);
        if (step == SmtpStep::RcptTo)
            return QStringLiteral("%1拒收了收件人地址，请检查收件人和抄送。").arg(place);
        if (step == SmtpStep::MailFrom)
            return QStringLiteral("%1拒绝了发信电邮，请检查“设置”中的发信电邮。").arg(place);
        return QStringLiteral("%1拒绝了%2。").arg(place, stepText(step));
    case FailureKind::BadReply:
        return QStringLiteral("%1的回答无法理解（%2），请检查端口和加密方式。")
            .arg(place, stepText(step));
    case FailureKind::Network:
        switch (network) {
        case NetworkProblem::HostNotFound:
            // Uses the host without the port, which plays no part in a name lookup.
            return QStringLiteral("找不到邮件服务器 %1，请检查“SMTP地址”和网络连接。").arg(host);
        case NetworkProblem::Refused:
        case NetworkProblem::Unreachable:
            return QStringLiteral("无法连接到%1，请检查“SMTP地址”、“端口”和网络连接。").arg(place);
        case NetworkProblem::Reset:
        case NetworkProblem::Closed:
            return QStringLiteral("%1在%2时断开了连接，请检查端口和加密方式。")
                .arg(place, stepText(step));
        case NetworkProblem::None:
        case NetworkProblem::Other:
            // Leaves the inner switch only; the general sentence after it then returns, so control
            // never runs on into the next kind.
            break;
        }
        return QStringLiteral("网络出错，无法与%1通信，请检查网络连接。").arg(place);
    case FailureKind::Tls:
        switch (certificate) {
        case CertificateProblem::WrongHost:
            return QStringLiteral(
                       "%1的证书不是颁发给 %2 的，请检查“SMTP地址”是否写成了证书上的名称。")
                .arg(place, host);
        case CertificateProblem::Untrusted:
            // The user chose an authority and it was not the right one: say which file,
            // so it is not taken for the case where none was chosen.
            if (!caFile.isEmpty())
                return QStringLiteral("%1的证书不受信任；“设置”中的证书文件 %2 "
                                      "不是它的颁发机构，请选择签发这个证书的机构的证书文件。")
                    .arg(place, caFile);
            return QStringLiteral(
                       "%1的证书不受信任（自签名或颁发机构未知）；如果是自己的证书颁发机构，"
                       "请在“设置”中选择它的证书文件。")
                .arg(place);
        case CertificateProblem::Expired:
            return QStringLiteral("%1的证书已过期或尚未生效，请检查本机日期或联系服务器管理员。")
                .arg(place);
        case CertificateProblem::None:
        case CertificateProblem::Other:
            break;
        }
        return QStringLiteral("无法与%1建立加密连接，请检查端口和加密方式。").arg(place);
    case FailureKind::TimedOut: {
        const QString seconds =
            timeoutSeconds > 0 ? QString::number(timeoutSeconds) : QStringLiteral("规定");
        // A port that expects TLS from the first byte waits for the client's handshake while a
        // plain client waits for the greeting. Neither speaks until the time is up, hence the hint
        // about encryption at these two steps.
        if (step == SmtpStep::Greeting || step == SmtpStep::Connect)
            return QStringLiteral("%1在 %2 秒内没有应答；这个端口可能要求 SSL/TLS "
                                  "加密，请检查“端口”和“加密”。")
                .arg(place, seconds);
        return QStringLiteral("%1在 %2 秒内没有回答（%3），请稍后再试。")
            .arg(place, seconds, stepText(step));
    }
    case FailureKind::Cancelled:
        return QStringLiteral("发送已取消。");
    case FailureKind::Local:
        // What about holds depends on the problem: for AttachmentMissing it is set into a sentence
        // as the path, while for AttachmentUnusable, BadAddress and the login problems it must
        // already be readable text.
        switch (local) {
        case LocalProblem::AttachmentMissing:
            return QStringLiteral("附件文件不存在：%1。请检查附件路径。").arg(about);
        case LocalProblem::AttachmentUnusable:
            return about + QStringLiteral("请检查附件路径。");
        case LocalProblem::BadAddress:
            return about;
        case LocalProblem::NoRecipient:
            return QStringLiteral("邮件没有收件人。");
        case LocalProblem::TokenServiceUnreachable:
        case LocalProblem::LoginUnusable:
            if (!about.isEmpty())
                return about;
            return QStringLiteral("无法登录%1：%2").arg(place, technicalText);
        case LocalProblem::Other:
            break;
        }
        return QStringLiteral("邮件没有发出：%1").arg(technicalText);
    }
    return {};
}

// Empty for kinds that involve no reply. A refusal or bad reply without stored lines falls back to
// technicalText.
QString SendFailure::serverWords() const
{
    if (kind == FailureKind::ServerRefused || kind == FailureKind::BadReply)
        return reply.lines.isEmpty() ? technicalText : reply.lines.join(u' ');
    return {};
}

QString SendFailure::reportText() const
{
    // Without server words the heading is left out too, so a cancelled send reports just the
    // user's sentence.
    const QString words = serverWords();
    if (words.isEmpty())
        return userText();
    return userText() + QStringLiteral("\n服务器的回答：") + words;
}

} // namespace mail
