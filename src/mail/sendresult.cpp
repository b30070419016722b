#include "mail/sendresult.h"

namespace mail {

namespace {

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

bool SendFailure::isTransient() const
{
    switch (kind) {
    case FailureKind::Network:
    case FailureKind::TimedOut:
        return true;
    case FailureKind::ServerRefused:
        return reply.isTransientFailure();
    case FailureKind::None:
    case FailureKind::BadReply:
    case FailureKind::Tls:
    case FailureKind::Cancelled:
    case FailureKind::Local:
        break;
    }
    return false;
}

QString SendFailure::userText() const
{
    switch (kind) {
    case FailureKind::None:
        return {};
    case FailureKind::ServerRefused:
        if (step == SmtpStep::Login)
            return QStringLiteral("邮件服务器拒绝登录，请检查用户名和密码。");
        if (reply.isTransientFailure())
            return QStringLiteral("邮件服务器暂时拒绝了%1，稍后可以再试。").arg(stepText(step));
        return QStringLiteral("邮件服务器拒绝了%1。").arg(stepText(step));
    case FailureKind::BadReply:
        return QStringLiteral("邮件服务器的回答无法理解（%1）。").arg(stepText(step));
    case FailureKind::Network:
        switch (network) {
        case NetworkProblem::HostNotFound:
            return QStringLiteral("找不到邮件服务器，请检查服务器名称和网络。");
        case NetworkProblem::Refused:
            return QStringLiteral("邮件服务器拒绝连接，请检查服务器名称和端口。");
        case NetworkProblem::Unreachable:
            return QStringLiteral("无法到达邮件服务器，请检查网络连接。");
        case NetworkProblem::Reset:
        case NetworkProblem::Closed:
            return QStringLiteral("与邮件服务器的连接中断了（%1）。").arg(stepText(step));
        case NetworkProblem::None:
        case NetworkProblem::Other:
            break;
        }
        return QStringLiteral("网络出错，无法与邮件服务器通信。");
    case FailureKind::Tls:
        return QStringLiteral("无法与邮件服务器建立安全的加密连接。");
    case FailureKind::TimedOut:
        return QStringLiteral("邮件服务器在规定时间内没有回应（%1）。").arg(stepText(step));
    case FailureKind::Cancelled:
        return QStringLiteral("发送已取消。");
    case FailureKind::Local:
        return QStringLiteral("邮件没有发出：%1").arg(technicalText);
    }
    return {};
}

} // namespace mail
