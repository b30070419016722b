// TCustomSmtpClient: AUTH (PLAIN, LOGIN, CRAM-MD5) and the sequences Open and
// Mail. Base64 (RFC 4648), MD5 (RFC 1321) and HMAC-MD5 (RFC 2104) come from Qt.
#include "mail/smtpengine.h"

#include "platform/textcodec.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace {

// What OnCommand and OnDisplay see instead of an encoded credential.
const QString kMask = QStringLiteral("********");

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The order in which a sequence runs its steps, whatever order they were requested in.
constexpr TSmtpStep kStepOrder[] = {smtpStepConnect, smtpStepHelo, smtpStepEhlo,
                                    smtpStepAuth,    smtpStepVrfy, smtpStepMailFrom,
                                    smtpStepRcptTo,  smtpStepData, smtpStepQuit};

} // namespace

// ---------------------------------------------------------------------------------------
// AUTH

// Ends an AUTH request with a reply text the engine made up; nothing is sent.
void TCustomSmtpClient::failLocal(TSmtpRequest rq, const QString &text)
{
    if (!m_InSequence) {
        m_RequestKind = rq;
        if (m_DoneReported) // refused before anything was sent, not a failed challenge
            ++m_RequestSerial;
    }
    m_LastResponse = text;
    m_ResultCode = 500;
    NoteError();
    m_DoneReported = false;
    DoRequestDone(500);
}

void TCustomSmtpClient::Auth()
{
    EnsureReady();
    m_CurrentStep = smtpStepAuth;
    if (!m_EsmtpOk) {
        failLocal(smtpRqAuth, QStringLiteral("500 ESMTP not supported."));
        return;
    }
    switch (m_AuthType) {
    case smtpAuthNone:
        failLocal(smtpRqAuth, QStringLiteral("500 No Authorization Type Selected."));
        return;
    case smtpAuthPlain: {
        // The login name goes in both identities. The sender address must not stand in
        // the second one: servers log in whoever is named there, so an account whose
        // address differs from its user name would be refused.
        const QByteArray user = platform::TextCodec::encode(m_Username);
        const QByteArray text = user + '\0' + user + '\0' + platform::TextCodec::encode(m_Password);
        StartCommand(smtpRqAuth, QStringLiteral("AUTH PLAIN ") + base64(text), {235}, nullptr,
                     QStringLiteral("AUTH PLAIN ") + kMask);
        return;
    }
    case smtpAuthLogin:
        StartCommand(smtpRqAuth, QStringLiteral("AUTH LOGIN"), {334},
                     &TCustomSmtpClient::authLogin1);
        return;
    case smtpAuthCramMD5:
        StartCommand(smtpRqAuth, QStringLiteral("AUTH CRAM-MD5"), {334},
                     &TCustomSmtpClient::authCram1);
        return;
    }
    failLocal(smtpRqAuth, QStringLiteral("500 No Authorization Type Selected."));
}

// AUTH LOGIN was accepted: the server now prompts for the user name (its 334 text is
// not examined).
void TCustomSmtpClient::authLogin1()
{
    if (m_ResultCode != 0) {
        DoRequestDone(quint16(m_ResultCode));
        return;
    }
    StoreState(smtpInternalReady);
    StartCommand(smtpRqAuth, base64(platform::TextCodec::encode(m_Username)), {334},
                 &TCustomSmtpClient::authLogin2, kMask);
}

// The user name was accepted: the server now prompts for the password.
void TCustomSmtpClient::authLogin2()
{
    if (m_ResultCode != 0) {
        DoRequestDone(quint16(m_ResultCode));
        return;
    }
    StoreState(smtpInternalReady);
    StartCommand(smtpRqAuth, base64(platform::TextCodec::encode(m_Password)), {235}, nullptr,
                 kMask);
}

// AUTH CRAM-MD5 was accepted: the 334 line carries the Base64 challenge (RFC 2195).
void TCustomSmtpClient::authCram1()
{
    if (m_ResultCode != 0) {
        DoRequestDone(quint16(m_ResultCode));
        return;
    }
    bool valid = m_LastResponse.size() >= 5;
    QByteArray challenge;
    if (valid) {
        const QString text = m_LastResponse.mid(4);
        // Base64 is ASCII: any other character makes the challenge malformed.
        for (QChar c : text) {
            if (c.unicode() > 0x7f) {
                valid = false;
                break;
            }
        }
        if (valid) {
            auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            valid = bool(decoded);
            if (valid)
                challenge = *decoded;
        }
    }
    if (!valid) {
        failLocal(smtpRqAuth, QStringLiteral("500 Malformed MD5 Challege: ") + m_LastResponse);
        return;
    }
    // HMAC-MD5 with the password as key; Qt hashes a key longer than the 64-byte block.
    const QByteArray digest = QMessageAuthenticationCode::hash(
        challenge, platform::TextCodec::encode(m_Password), QCryptographicHash::Md5);
    const QByteArray answer = platform::TextCodec::encode(m_Username) + ' ' + digest.toHex();
    StoreState(smtpInternalReady);
    StartCommand(smtpRqAuth, base64(answer), {235}, nullptr, kMask);
}

// ---------------------------------------------------------------------------------------
// Sequences

void TCustomSmtpClient::Open()
{
    if (m_AuthType != smtpAuthNone)
        startSequence(smtpRqOpen, smtpStepBit(smtpStepConnect) | smtpStepBit(smtpStepEhlo) |
                                      smtpStepBit(smtpStepAuth));
    else
        startSequence(smtpRqOpen, smtpStepBit(smtpStepConnect) | smtpStepBit(smtpStepHelo));
}

void TCustomSmtpClient::Mail()
{
    startSequence(smtpRqMail, smtpStepBit(smtpStepMailFrom) | smtpStepBit(smtpStepRcptTo) |
                                  smtpStepBit(smtpStepData));
}

void TCustomSmtpClient::startSequence(TSmtpRequest rq, TSmtpSteps steps)
{
    if (m_Connected && (steps & smtpStepBit(smtpStepConnect)))
        throw SmtpException(QStringLiteral("SMTP component already connected"));
    EnsureReady();
    ++m_RequestSerial;
    m_RequestKind = rq;
    m_ResultCode = 0;
    m_PendingSteps = steps;
    m_CurrentStep = smtpStepNone;
    m_SequenceResult = 0;
    m_InSequence = true;
    m_LastResponse.clear();
    m_ErrorMessage.clear();
    // While the first step starts inside this call, a refusal reaches the caller.
    m_StartingSequence = true;
    try {
        runNextStep();
    } catch (...) {
        m_StartingSequence = false;
        throw;
    }
    m_StartingSequence = false;
}

void TCustomSmtpClient::runNextStep()
{
    if (m_State == smtpAbort) {
        m_PendingSteps = 0;
        m_SequenceResult = 426;
        m_ResultCode = 426;
        m_ErrorMessage = QStringLiteral("426 Operation aborted.");
    } else {
        m_NextStep = &TCustomSmtpClient::runNextStep;
        if (m_ResultCode != 0) {
            if (m_CurrentStep == smtpStepEhlo) {
                m_PendingSteps = smtpStepBit(smtpStepHelo); // fall back to HELO, AUTH is dropped
            } else {
                m_SequenceResult = m_ResultCode;
                const bool quitPending = (m_PendingSteps & smtpStepBit(smtpStepQuit)) != 0;
                m_PendingSteps = quitPending && m_CurrentStep != smtpStepQuit
                                     ? smtpStepBit(smtpStepQuit)
                                     : TSmtpSteps(0);
            }
        }
        for (TSmtpStep step : kStepOrder) {
            if (m_PendingSteps & smtpStepBit(step)) {
                m_PendingSteps = TSmtpSteps(m_PendingSteps & ~smtpStepBit(step));
                m_CurrentStep = step;
                runStep(step);
                return;
            }
        }
    }
    m_PendingSteps = 0;
    m_NextStep = nullptr;
    m_DoneReported = false;
    DoRequestDone(quint16(m_SequenceResult));
}

// Starts one step. A step that cannot start inside the caller's Open or Mail raises to the
// caller, the engine left ready; a later step, started from a socket notification, ends
// the sequence with 500 and the refusal's text instead.
void TCustomSmtpClient::runStep(TSmtpStep step)
{
    try {
        switch (step) {
        case smtpStepConnect:
            Connect();
            break;
        case smtpStepHelo:
            Helo();
            break;
        case smtpStepEhlo:
            Ehlo();
            break;
        case smtpStepAuth:
            Auth();
            break;
        case smtpStepVrfy:
            Vrfy();
            break;
        case smtpStepMailFrom:
            MailFrom();
            break;
        case smtpStepRcptTo:
            RcptTo();
            break;
        case smtpStepData:
            Data();
            break;
        case smtpStepQuit:
            Quit();
            break;
        default:
            break;
        }
    } catch (const std::exception &e) {
        const QString text = dynamic_cast<const SmtpException *>(&e)
                                 ? static_cast<const SmtpException &>(e).Message()
                                 : QString::fromLocal8Bit(e.what());
        m_PendingSteps = 0;
        m_NextStep = nullptr;
        m_AfterReply = nullptr;
        m_DataPhase = false;
        m_DataSentArmed = false;
        if (m_StartingSequence) {
            m_InSequence = false;
            m_DoneReported = true;
            SetState(smtpReady);
            throw;
        }
        m_LastResponse = QStringLiteral("500 ") + text;
        m_ReplyCode = 500;
        m_ResultCode = 500;
        m_SequenceResult = 500;
        NoteError();
        m_DoneReported = false;
        DoRequestDone(500);
    }
}
