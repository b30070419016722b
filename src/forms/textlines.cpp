/*
 * Rewrites CRLF before lone CR, so a pair counts as one break, then splits.
 */
#include "textlines.h"

namespace forms {

QStringList textLines(const QString &text)
{
    if (text.isEmpty())
        return {};
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    flat.replace(u'\r', u'\n');
    return flat.split(u'\n');
}

} // namespace forms
