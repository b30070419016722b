/*
 * Splits address fields into items, decides whether each is a plain ASCII mailbox, and words the
 * refusal in English or Chinese. A single address is trimmed, scanned for forbidden characters,
 * cut at its last "@", and its two halves are tested separately. A list is split first and its
 * items then take that same path, stopping at the first refusal. The functions share no state:
 * what was found travels in AddressCheck or AddressListCheck, which the text functions turn into a
 * sentence.
 */
#include "mail/mailaddress.h"

#include <QUrl>

namespace mail {

namespace {

// RFC 5322 atext, the characters of a dot-atom local part besides letters and digits.
bool isAtext(char16_t c)
{
    // The ranges are spelled out because QChar's letter and digit tests also accept other scripts,
    // which this mailbox form excludes.
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    return QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(QChar(c));
}

// Accepts runs of atext joined by single dots: "a.b" passes, while ".a", "a." and "a..b" fail. A
// quoted local part fails as well, since the quotation mark is not atext.
bool validLocalPart(const QString &local)
{
    if (local.isEmpty() || local.startsWith(u'.') || local.endsWith(u'.') ||
        local.contains(QStringLiteral("..")))
        return false;
    for (QChar c : local) {
        if (c != u'.' && !isAtext(c.unicode()))
            return false;
    }
    return true;
}

// The ASCII (xn--) form of the domain, or an empty text when it is no host name.
QString asciiDomain(const QString &domain)
{
    // The absolute form "example.org." is refused before conversion.
    if (domain.isEmpty() || domain.endsWith(u'.'))
        return {};
    // toAce() gives an empty result for a name it cannot convert. The length limits apply to the
    // converted form, which can be longer than what was typed.
    const QByteArray ace = QUrl::toAce(domain);
    if (ace.isEmpty() || ace.size() > 255)
        return {};
    // Each label needs 1 to 63 characters from letters, digits and "-", with no "-" at either end.
    // An underscore is therefore refused. A single label without a dot is accepted.
    for (const QByteArray &label : ace.split('.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-'))
            return {};
        for (char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-';
            if (!ok)
                return {};
        }
    }
    return QString::fromLatin1(ace);
}

bool isListSeparator(QChar c)
{
    return c == u';' || c == u',' || c == u'；' || c == u'，';
}

// Blanks around a list's item, the full-width one an input method types included. A line
// break is no blank: it stays, to be refused.
bool isListBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == QChar(0x3000);
}

} // namespace

// The loop runs one step past the text so that its end closes the last item as a separator would.
// In "a@x; b@y" the separator at 3 closes "a@x" and sets start to 4; at i = 8 the blank at 4 is
// skipped and "b@y" is taken.
QStringList splitAddressList(const QString &text)
{
    QStringList items;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isListSeparator(text.at(i)))
            continue;
        qsizetype begin = start;
        qsizetype end = i;
        while (begin < end && isListBlank(text.at(begin)))
            ++begin;
        while (end > begin && isListBlank(text.at(end - 1)))
            --end;
        // Nothing is left between two adjacent separators or after a final one, so no item is
        // added.
        if (end > begin)
            items.append(text.mid(begin, end - begin));
        start = i + 1;
    }
    return items;
}

AddressListCheck checkMailAddressList(const QString &text)
{
    AddressListCheck result;
    const QStringList items = splitAddressList(text);
    // Set before any refusal, because the TooMany message reports it. Duplicates are kept and
    // counted separately.
    result.count = items.size();
    // The problem is still Empty here, its default value.
    if (items.isEmpty())
        return result;
    // The bound is tested before any address is: 100 items go on, 101 are refused even if one of
    // them is also malformed.
    if (items.size() > kMostAddresses) {
        result.problem = AddressProblem::TooMany;
        return result;
    }
    for (const QString &item : items) {
        const AddressCheck check = checkMailAddress(item);
        // The addresses already accepted are dropped, so a refused list never hands out part of
        // itself. The item keeps the user's spelling for the message.
        if (!check.ok()) {
            result.problem = check.problem;
            result.item = item;
            result.addresses.clear();
            return result;
        }
        result.addresses.append(check.address);
    }
    result.problem = AddressProblem::None;
    return result;
}

QString storedAddressList(const QString &text)
{
    const QStringList items = splitAddressList(text);
    // "a@x,b@y" becomes "a@x; b@y", but a single item returns the whole text, with any blanks or
    // trailing separator still in it.
    return items.size() > 1 ? items.join(QStringLiteral("; ")) : text;
}

AddressCheck checkMailAddress(const QString &text)
{
    // Only ordinary blanks are trimmed: a line break at either end is refused below, not
    // silently dropped.
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The full-width blank is not trimmed here, so it ends as Blank below; splitAddressList() has
    // already removed it around the items of a list.
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    const QString t = text.mid(begin, end - begin);
    if (t.isEmpty())
        return {AddressProblem::Empty, {}};
    // The order of the tests decides which reason the user sees. Line breaks have a loop of their
    // own, so that one anywhere in the text wins over a control character before it.
    for (QChar c : t) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == 0x2028 || u == 0x2029 || u == 0x85)
            return {AddressProblem::LineBreak, {}};
    }
    for (QChar c : t) {
        const char16_t u = c.unicode();
        // A tab inside the address stops here too, as its code is below 0x20.
        if (u < 0x20 || u == 0x7f || c.category() == QChar::Other_Control)
            return {AddressProblem::ControlCharacter, {}};
    }
    // Tested before blanks, so that "Ann <a@x>" is told about the brackets and "a@x, b@y" about
    // the list, not about the space.
    if (t.contains(u'<') || t.contains(u'>'))
        return {AddressProblem::AngleBracket, {}};
    if (t.contains(u',') || t.contains(u';') || t.contains(u'，') || t.contains(u'；'))
        return {AddressProblem::SeveralAddresses, {}};
    for (QChar c : t) {
        if (c.isSpace())
            return {AddressProblem::Blank, {}};
    }
    // With the last "@" as the cut, "a@b@c" has the local part "a@b", which is then refused
    // because "@" is not atext.
    const qsizetype at = t.lastIndexOf(u'@');
    if (at < 0)
        return {AddressProblem::NoAtSign, {}};
    const QString local = t.left(at);
    if (!validLocalPart(local))
        return {AddressProblem::BadLocalPart, {}};
    // The local part is known to be ASCII by now, so its size in UTF-16 units is also its size in
    // bytes.
    if (local.size() > 64)
        return {AddressProblem::TooLong, {}};
    const QString domain = asciiDomain(t.mid(at + 1));
    if (domain.isEmpty())
        return {AddressProblem::BadDomain, {}};
    const QString address = local + u'@' + domain;
    // Both halves can be within their own limits and still be too long together: 64 + 1 + 190
    // gives 255.
    if (address.size() > 254)
        return {AddressProblem::TooLong, {}};
    return {AddressProblem::None, address};
}

QString addressProblemReason(AddressProblem problem)
{
    QString why;
    switch (problem) {
    case AddressProblem::None:
        return {};
    case AddressProblem::Empty:
        why = QStringLiteral("the address is empty");
        break;
    case AddressProblem::LineBreak:
        why = QStringLiteral("the address contains a line break");
        break;
    case AddressProblem::ControlCharacter:
        why = QStringLiteral("the address contains a control character");
        break;
    case AddressProblem::Blank:
        why = QStringLiteral("the address contains a blank");
        break;
    case AddressProblem::AngleBracket:
        why = QStringLiteral("give the bare address, without '<' and '>' or a name");
        break;
    case AddressProblem::SeveralAddresses:
        why = QStringLiteral("give one address only, not a list separated by ',' or ';'");
        break;
    case AddressProblem::NoAtSign:
        why = QStringLiteral("the address has no '@'");
        break;
    case AddressProblem::BadLocalPart:
        why = QStringLiteral("the part before '@' is empty or has characters a plain ASCII "
                             "mailbox cannot have");
        break;
    case AddressProblem::BadDomain:
        why = QStringLiteral("the part after '@' is not a valid domain name");
        break;
    case AddressProblem::TooLong:
        why = QStringLiteral("the address is too long");
        break;
    case AddressProblem::TooMany:
        why = QStringLiteral("more than %1 addresses").arg(kMostAddresses);
        break;
    }
    return why;
}

QString addressProblemText(AddressProblem problem, const QString &field)
{
    if (problem == AddressProblem::None)
        return {};
    // Both values go into one arg() call, so a "%2" inside the field name would not be replaced in
    // turn.
    return QStringLiteral("%1: %2").arg(field, addressProblemReason(problem));
}

QString addressListProblemText(const AddressListCheck &check, const QString &field)
{
    if (check.ok())
        return {};
    if (check.problem == AddressProblem::TooMany)
        return QStringLiteral("%1: %2 addresses, at most %3 are taken")
            .arg(field)
            .arg(check.count)
            .arg(kMostAddresses);
    // An empty list has no item to name, so the brackets are added only when one was refused.
    QString text = addressProblemText(check.problem, field);
    if (!check.item.isEmpty())
        text += QStringLiteral(" ('%1')").arg(visibleAddress(check.item));
    return text;
}

QString addressListProblemTextZh(const AddressListCheck &check, const QString &field)
{
    if (check.ok())
        return {};
    if (check.problem == AddressProblem::TooMany)
        return QStringLiteral("%1地址太多：共 %2 个，最多 %3 个。")
            .arg(field)
            .arg(check.count)
            .arg(kMostAddresses);
    QString text = addressProblemTextZh(check.problem, field);
    if (!check.item.isEmpty())
        text += QStringLiteral("（") + visibleAddress(check.item) + QStringLiteral("）");
    return text;
}

// For the sum of two fields that may each pass checkMailAddressList() alone, such as 60 recipients
// and 60 copies.
QString tooManyAddressesText(qsizetype count)
{
    return QStringLiteral("%1 recipient and copy addresses together, at most %2 are taken")
        .arg(count)
        .arg(kMostAddresses);
}

QString tooManyAddressesTextZh(qsizetype count)
{
    return QStringLiteral("收件人和抄送共有 %1 个地址，最多 %2 个。")
        .arg(count)
        .arg(kMostAddresses);
}

QString visibleAddress(const QString &text)
{
    constexpr qsizetype Longest = 80;
    QString out;
    for (QChar c : text) {
        // The limit counts the output, escapes included, and is tested before each character.
        // Exactly 80 plain characters stay whole, while an 81st is replaced by "...". An escape
        // begun below the limit is finished, so the result can run slightly over.
        if (out.size() >= Longest) {
            out += QStringLiteral("...");
            break;
        }
        const char16_t u = c.unicode();
        if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u < 0x20 || u == 0x7f || c.category() == QChar::Other_Control || u == 0x2028 ||
                 u == 0x2029)
            out += QStringLiteral("\\x{%1}").arg(int(u), 0, 16);
        else
            out += c;
    }
    return out;
}

QString addressProblemTextZh(AddressProblem problem, const QString &field)
{
    QString why;
    switch (problem) {
    case AddressProblem::None:
        return {};
    case AddressProblem::Empty:
        why = QStringLiteral("地址为空。");
        break;
    case AddressProblem::LineBreak:
        why = QStringLiteral("地址中不能有换行。");
        break;
    case AddressProblem::ControlCharacter:
        why = QStringLiteral("地址中不能有控制字符。");
        break;
    case AddressProblem::Blank:
        why = QStringLiteral("地址中不能有空格。");
        break;
    case AddressProblem::AngleBracket:
        why = QStringLiteral("请只填写地址本身，不要带“<”“>”或姓名。");
        break;
    case AddressProblem::SeveralAddresses:
        why = QStringLiteral("只能填写一个地址，不能用“,”或“;”分隔多个地址。");
        break;
    case AddressProblem::NoAtSign:
        why = QStringLiteral("地址中缺少“@”。");
        break;
    case AddressProblem::BadLocalPart:
        why = QStringLiteral(
            "“@”前面的部分为空，或含有不允许的字符（只能用英文字母、数字和常用符号）。");
        break;
    case AddressProblem::BadDomain:
        why = QStringLiteral("“@”后面的域名无效。");
        break;
    case AddressProblem::TooLong:
        why = QStringLiteral("地址太长。");
        break;
    case AddressProblem::TooMany:
        why = QStringLiteral("地址超过 %1 个。").arg(kMostAddresses);
        break;
    }
    // Each reason above is a full sentence with its own full stop, so nothing follows it here.
    return QStringLiteral("%1地址无效：%2").arg(field, why);
}

} // namespace mail
