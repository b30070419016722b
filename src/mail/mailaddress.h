#pragma once

// The one check every mail address passes before it may reach the wire (MAIL FROM, RCPT TO):
// a plain mailbox, local part "@" domain, in ASCII, the domain of an international name
// turned into its xn-- form (RFC 5321 4.1.2, RFC 5890). Anything else is refused with a
// reason: a line break, NUL or other control character (which would end the command and
// start another), "<" or ">" or a blank (which would add parameters to the command), a list
// of several addresses, a quoted or non-ASCII local part.
//
// The SMTP session refuses an address that fails here; the sender tool, the settings dialog
// and the task editor call it to tell the user which field is wrong and why.
//
// A recipient or copy field may hold several addresses (checkMailAddressList()): each goes
// through the same check, and a refusal names the address and its fault.

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace mail {

enum class AddressProblem {
    None,
    Empty,
    LineBreak,        // CR or LF
    ControlCharacter, // NUL and the other control characters
    Blank,            // a space or tab inside the address
    AngleBracket,     // "<" or ">"
    SeveralAddresses, // "," or ";" (or their full-width forms): one address where one is taken
    NoAtSign,
    BadLocalPart, // empty, non-ASCII, quoted, or characters a mailbox cannot have
    BadDomain,    // empty, a label that is no host name, or one IDNA cannot convert
    TooLong,      // over 64 characters before the "@", 255 after, 254 in all
    TooMany,      // a list of more than kMostAddresses
};

// The most addresses a mail may go to, recipients and copies together: what RFC 5321
// obliges every server to take in one transaction.
inline constexpr int kMostAddresses = 100;

struct AddressCheck
{
    AddressProblem problem = AddressProblem::Empty;
    QString address; // when ok(): the mailbox as it goes on the wire (trimmed, xn-- domain)

    bool ok() const { return problem == AddressProblem::None; }
};

// Checks `text` (blanks around it are ignored) as one plain mailbox.
AddressCheck checkMailAddress(const QString &text);

// Several addresses in one field, separated by ";" or "," (also the full-width "；" and
// "，" a Chinese input method types), with blanks around them. Empty items ("a@x;;b@x",
// a separator at the end) are passed over.
QStringList splitAddressList(const QString &text);

struct AddressListCheck
{
    AddressProblem problem = AddressProblem::Empty;
    QString item;          // when !ok(): the address refused, as given (empty for Empty, TooMany)
    QStringList addresses; // when ok(): each mailbox as it goes on the wire, in order
    qsizetype count = 0;   // the addresses the field holds, good or not

    bool ok() const { return problem == AddressProblem::None; }
};

// Checks every address of the list with checkMailAddress(); the first that fails is the
// answer. A list of no address is Empty, one of more than kMostAddresses TooMany.
AddressListCheck checkMailAddressList(const QString &text);

// What a recipient or copy field stores: a field of one address (or none) exactly as
// given, so that files of one address keep their bytes; several joined by "; ".
QString storedAddressList(const QString &text);

// Why an address was refused, in English: "the address contains a line break".
QString addressProblemReason(AddressProblem problem);

// Why the address of `field` was refused, for the command-line tool: field is the flag or
// name ("--to"), e.g. "--to: the address contains a line break".
QString addressProblemText(AddressProblem problem, const QString &field);

// The same for a dialog, in Chinese: field is the field's label ("收件人"), e.g.
// "收件人地址无效：地址中不能有换行。"
QString addressProblemTextZh(AddressProblem problem, const QString &field);

// The same for a list, naming the address refused as visibleAddress() shows it: "--to: the
// address has no '@' ('you.example.org')"; for TooMany the count and the bound.
QString addressListProblemText(const AddressListCheck &check, const QString &field);
// "收件人地址无效：地址中缺少“@”。（you.example.org）"
QString addressListProblemTextZh(const AddressListCheck &check, const QString &field);

// The refusal of recipients and copies that hold `count` addresses together, more than
// kMostAddresses.
QString tooManyAddressesText(qsizetype count);
QString tooManyAddressesTextZh(qsizetype count);

// `text` made safe to show on one line: control characters escaped (\r, \x{0}),
// cut after 80 characters.
QString visibleAddress(const QString &text);

} // namespace mail
