/*
 * Accepts only characters from 0x21 to 0x7e, which shuts out blanks, controls and non-ASCII.
 */
#include "mail/accesstoken.h"

namespace mail {

bool isPrintableToken(QStringView token)
{
    if (token.isEmpty())
        return false;
    for (const QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

} // namespace mail
