#include "textcodec.h"

#include <QTextCodec>

namespace TextCodec {
namespace {

QTextCodec *codec()
{
    static QTextCodec *const c = QTextCodec::codecForName("GB18030");
    Q_ASSERT(c);
    return c;
}

} // namespace

QByteArray encode(const QString &text)
{
    return codec()->fromUnicode(text);
}

QString decode(const QByteArray &bytes)
{
    return codec()->toUnicode(bytes);
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QByteArray joinLines(const QStringList &lines)
{
    QByteArray out;
    qsizetype size = 0;
    for (const QString &line : lines)
        size += line.size() * 2 + 2;
    out.reserve(size);
    for (const QString &line : lines) {
        out += encode(line);
        out += "\r\n";
    }
    return out;
}

} // namespace TextCodec
