/*
 * Turns the raw input strings of a task into nullopt or the first InputProblem found, a field
 * paired with a message for the user. The frequency is read first because it decides which date
 * inputs count; the others are then checked in turn and the first fault ends the check. Mail
 * addresses are judged separately, recipient before copies. The past check reports no problem of
 * its own and gives a meaningful answer only for inputs that already passed the time check for a
 * once-only task.
 */
#include "taskinputcheck.h"

#include "mail/mailaddress.h"

#include <QDate>

namespace forms {

namespace {

// The number in `text` when it is made of digits alone and lies in [low, high].
std::optional<int> numberIn(const QString &text, int low, int high)
{
    if (text.isEmpty())
        return std::nullopt;
    // toInt() alone would also take a sign or surrounding blanks, such as "+5" or " 5".
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    // A run of digits too long for an int clears `ok`; leading zeros do no harm, so "08" gives 8.
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

InputProblem problem(TaskField field, const QString &text)
{
    return InputProblem{field, text};
}

// Days of `month` in `year`; a year of 0 stands for any year, so 29 February passes.
int daysIn(int year, int month)
{
    // 2000 is a leap year, so February has 29 days when the year is unknown.
    return QDate(year ? year : 2000, month, 1).daysInMonth();
}

} // namespace

std::optional<InputProblem> checkTimeInputs(const tasks::TaskTimeInputs &stored,
                                            const QString &frequency)
{
    const tasks::Frequency chosen = tasks::frequencyOf(tasks::trimmedInput(frequency));
    if (chosen == tasks::Frequency::Other)
        return problem(TaskField::Frequency,
                       QStringLiteral("“循环”只能是 一次、每天、工作日、每周、每月 或 每年。"));

    // Each flag widens the one before: Once needs year, month and day, Yearly month and day,
    // Monthly the day alone.
    const bool usesYear = chosen == tasks::Frequency::Once;
    const bool usesMonth = usesYear || chosen == tasks::Frequency::Yearly;
    const bool usesDay = usesMonth || chosen == tasks::Frequency::Monthly;
    const bool usesWeek = chosen == tasks::Frequency::Weekly;

    std::optional<int> year;
    if (usesYear) {
        year = numberIn(stored.year, 1000, 9999);
        if (!year)
            return problem(TaskField::Year, QStringLiteral("“年”须为四位数字，如 2024。"));
    }
    std::optional<int> month;
    if (usesMonth) {
        month = numberIn(stored.month, 1, 12);
        if (!month)
            return problem(TaskField::Month, QStringLiteral("“月”须为 1～12 之间的数字。"));
    }
    if (usesDay) {
        // Once in February 2023 gives 28, Yearly in February 29; Monthly has no month to go by and
        // allows 31.
        const int last = month ? daysIn(year.value_or(0), *month) : 31;
        if (!numberIn(stored.day, 1, last)) {
            return problem(
                TaskField::Day,
                month ? QStringLiteral("“日”须为 1～%1 之间的数字（这个月只有 %1 天）。").arg(last)
                      : QStringLiteral("“日”须为 1～31 之间的数字。"));
        }
    }
    if (usesWeek && !tasks::parseWeekday(stored.week)) {
        return problem(TaskField::Week,
                       QStringLiteral("“周”须为 一、二、三、四、五、六 或 日（也可写 1～7）。"));
    }
    if (!numberIn(stored.hour, 0, 23))
        return problem(TaskField::Hour, QStringLiteral("“时”须为 0～23 之间的数字。"));
    if (!numberIn(stored.minute, 0, 59))
        return problem(TaskField::Minute, QStringLiteral("“分”须为 0～59 之间的数字。"));
    return std::nullopt;
}

std::optional<InputProblem> checkMailAddresses(const QString &recipient, const QString &cc)
{
    const mail::AddressListCheck to = mail::checkMailAddressList(recipient);
    if (to.problem == mail::AddressProblem::Empty)
        return problem(TaskField::Recipient,
                       QStringLiteral("定时邮件需要收件人，请填写收件人地址。"));
    if (!to.ok())
        return problem(TaskField::Recipient,
                       mail::addressListProblemTextZh(to, QStringLiteral("收件人")));
    mail::AddressListCheck copies;
    // Copies are optional, so a field that splits into no address skips the check instead of being
    // reported as empty.
    if (!mail::splitAddressList(cc).isEmpty()) {
        copies = mail::checkMailAddressList(cc);
        if (!copies.ok())
            return problem(TaskField::Cc,
                           mail::addressListProblemTextZh(copies, QStringLiteral("抄送")));
    }
    // Two lists that each pass can still exceed the limit together; the copies are blamed if there
    // are any.
    if (to.count + copies.count > mail::kMostAddresses)
        return problem(copies.count > 0 ? TaskField::Cc : TaskField::Recipient,
                       mail::tooManyAddressesTextZh(to.count + copies.count));
    return std::nullopt;
}

bool isInThePast(const tasks::TaskTimeInputs &stored, const QDateTime &now)
{
    // Text that is no number becomes 0, which makes the date invalid and the answer false.
    const QDate day(stored.year.toInt(), stored.month.toInt(), stored.day.toInt());
    const QTime time(stored.hour.toInt(), stored.minute.toInt());
    if (!day.isValid() || !time.isValid())
        return false;
    // Seconds are dropped: at 10:30:45 a task for 10:30 is still to come, one for 10:29 is past.
    const QDateTime minuteOfNow(now.date(), QTime(now.time().hour(), now.time().minute()));
    return QDateTime(day, time) < minuteOfNow;
}

} // namespace forms
