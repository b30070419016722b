// TSmtpCli: the text part, the multipart structure and base64 attachments, handed
// to the engine's data phase one line per DoGetData call.
#include "mail/smtpcomposer.h"

#include "platform/textcodec.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

// The entry without its directory part (either separator, as the paths may come from
// Windows task files).
QString withoutDirectory(const QString &path)
{
    // lastIndexOf gives -1 for a separator that is absent, so the larger index is the last
    // separator of either kind. "C:\mail/a.txt" has them at 2 and 7 and yields "a.txt"; with
    // neither, the entry is returned whole.
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Cuts the line to MaxLen or 1023 bytes, whichever is less, and puts the NUL after the copied
// bytes, so the buffer needs room for one byte more than that limit.
void copyLine(const QByteArray &bytes, char *MsgLine, int MaxLen)
{
    const qsizetype n = std::min<qsizetype>({bytes.size(), qsizetype(std::max(MaxLen, 0)), 1023});
    if (n > 0)
        std::memcpy(MsgLine, bytes.constData(), size_t(n));
    MsgLine[n] = '\0';
}

} // namespace

TSmtpCli::TSmtpCli(QObject *parent)
    : TCustomSmtpClient(parent)
{}

TSmtpCli::~TSmtpCli() = default;

// Blank entries are skipped. A missing file or a folder throws, and the list then keeps the
// entries accepted before it. The files are not opened until DoGetData reaches them.
void TSmtpCli::setEmailFiles(const QStringList &files)
{
    m_EmailFiles.clear();
    for (const QString &entry : files) {
        const QString name = entry.trimmed();
        if (name.isEmpty())
            continue;
        const QFileInfo info(name);
        if (!info.exists() || info.isDir())
            throw SmtpException(QStringLiteral("File not found '") + name + QLatin1Char('\''));
        m_EmailFiles.append(name);
    }
}

void TSmtpCli::Data()
{
    // Check before PrepareMessage, so a refused call cannot disturb a message in flight.
    CheckCanStart();
    PrepareMessage();
    TCustomSmtpClient::Data();
}

// Rewinds everything DoGetData and DoHeaderLine read, so it has to run before the engine's data
// phase starts. An attachment left open by an earlier message is closed first.
void TSmtpCli::PrepareMessage()
{
    m_AskApplication = true;
    m_FileIndex = 0;
    m_AppLineNum = 0;
    if (m_FileOpen || m_AttachFile.device())
        CloseAttachment(m_AttachFile);
    m_FileOpen = false;
    m_BodyQueue.clear();
    m_BodyQueueHead = 0;
    if (!m_EmailFiles.isEmpty()) {
        // Built once per message, because the header, the separators and the closing line must
        // carry the same text. 5 March 2024, 14:07 gives "= Multipart Boundary 0305241407".
        m_Boundary = QStringLiteral("= Multipart Boundary ") +
                     CurrentTime().toString(QStringLiteral("MMddyyhhmm"));
        m_BodyQueue << QStringLiteral("This is a multipart MIME message.") << QString()
                    << QStringLiteral("--") + m_Boundary
                    << QStringLiteral("Content-Type: ") + m_ContentTypeText +
                           QStringLiteral("; charset=\"") + CharSet() + QLatin1Char('"')
                    << QStringLiteral("Content-Transfer-Encoding: 7bit") << QString();
    } else {
        // An empty boundary marks a message without attachments, and DoHeaderLine then leaves its
        // Content-Type alone.
        m_Boundary.clear();
    }
    m_BodyQueue += MailMessage();
}

void TSmtpCli::DoHeaderLine(char *Msg, int Size)
{
    // With attachments, the message's own Content-Type becomes multipart/mixed; the text's type
    // was moved into the first part's header by PrepareMessage. Size > 0 keeps Size - 1 below from
    // going negative.
    if (!m_Boundary.isEmpty() && Size > 0 && qstrnicmp(Msg, "CONTENT-TYPE:", 13) == 0) {
        const QByteArray folded = "Content-Type: multipart/mixed;\r\n\tboundary=\"" +
                                  platform::TextCodec::encode(m_Boundary) + '"';
        const qsizetype n = std::min<qsizetype>(folded.size(), Size - 1);
        std::memcpy(Msg, folded.constData(), size_t(n));
        Msg[n] = '\0';
    }
    TCustomSmtpClient::DoHeaderLine(Msg, Size);
}

// Each call hands over one line from the first source that still has any. Steps 3 and 4 refill the
// queue, which step 1 drains before anything else is read.
void TSmtpCli::DoGetData(int LineNum, char *MsgLine, int MaxLen, bool &More)
{
    Q_UNUSED(LineNum);
    // 1. Queued lines first.
    if (m_BodyQueueHead < m_BodyQueue.size()) {
        copyLine(platform::TextCodec::encode(m_BodyQueue.at(m_BodyQueueHead)), MsgLine, MaxLen);
        if (++m_BodyQueueHead >= m_BodyQueue.size()) {
            m_BodyQueue.clear();
            m_BodyQueueHead = 0;
        }
        More = true;
        return;
    }
    // 2. Then the application's lines (OnGetData).
    if (m_AskApplication) {
        // The application's lines are numbered from 1 on their own, since LineNum is not used
        // here.
        ++m_AppLineNum;
        More = true;
        TCustomSmtpClient::DoGetData(m_AppLineNum, MsgLine, MaxLen, More);
        // When the application has no more, the same call goes on to the attachments, and it is
        // not asked again for this message.
        if (More)
            return;
        m_AskApplication = false;
    }
    try {
        // 3. The next line of the attachment being encoded.
        if (m_FileOpen) {
            bool more = false;
            ReadAttachmentLine(m_AttachFile, m_AttachLine, more);
            copyLine(m_AttachLine, MsgLine, MaxLen);
            // The line just read still goes out; only then does the index move on. With two files,
            // closing the second makes the index 2, which queues the closing boundary.
            if (!more) {
                CloseAttachment(m_AttachFile);
                m_FileOpen = false;
                ++m_FileIndex;
                if (m_FileIndex >= m_EmailFiles.size())
                    m_BodyQueue << QString()
                                << QStringLiteral("--") + m_Boundary + QStringLiteral("--");
            }
            More = true;
            return;
        }
        // 4. The part header of the next attachment.
        if (m_FileIndex < m_EmailFiles.size()) {
            // This call itself yields an empty line, which separates the preceding text or base64
            // data from the boundary queued below.
            MsgLine[0] = '\0';
            const QString entry = m_EmailFiles.at(m_FileIndex);
            OpenAttachment(m_AttachFile, entry);
            m_FileOpen = true;
            const QString fileName = withoutDirectory(entry);
            QString name = fileName;
            QString type = QStringLiteral("application/octet-stream");
            // The handler may change the name and type in Content-Type; the filename in
            // Content-Disposition stays that of the file.
            DoAttachContentType(m_FileIndex, name, type);
            m_BodyQueue << QStringLiteral("--") + m_Boundary
                        << QStringLiteral("Content-Type: ") + type + QLatin1Char(';')
                        << QStringLiteral("\tname=\"") + name + QLatin1Char('"')
                        << QStringLiteral("Content-Transfer-Encoding: base64")
                        << QStringLiteral("Content-Disposition: attachment;")
                        << QStringLiteral("\tfilename=\"") + fileName + QLatin1Char('"');
            DoAttachHeader(m_FileIndex, name, m_BodyQueue);
            // The blank line ends the part header, so it must follow whatever lines the handler
            // added.
            m_BodyQueue << QString();
            More = true;
            return;
        }
    } catch (...) {
        // The message cannot be completed; the engine ends the request with a failure.
        CloseAttachment(m_AttachFile);
        m_FileOpen = false;
        throw;
    }
    // 5. The message is complete.
    More = false;
}

// The handler edits the name and type in place, and DoGetData reads them right after, so it has to
// run directly within the emit.
void TSmtpCli::DoAttachContentType(int FileNumber, QString &FileName, QString &ContentType)
{
    Q_EMIT OnAttachContentType(FileNumber, FileName, ContentType);
}

void TSmtpCli::DoAttachHeader(int FileNumber, const QString &FileName, QStringList &HdrLines)
{
    Q_EMIT OnAttachHeader(FileNumber, FileName, HdrLines);
}
