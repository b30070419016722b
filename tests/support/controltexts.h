#pragma once

// Texts a hostile server or a hand-edited file may carry, each with what a window shows
// (only the direction controls marked, line breaks kept) and what a terminal or the run
// journal gets (every control character marked, all on one line).

#include <QList>
#include <QString>

struct ControlText
{
    QString raw;
    QString inWindow;
    QString onOneLine;
};

inline QList<ControlText> controlTexts()
{
    using namespace Qt::Literals::StringLiterals;
    const QChar nul(u'\0');
    return {
        {u"A: \u202Eabc.exe"_s, u"A: [U+202E]abc.exe"_s, u"A: [U+202E]abc.exe"_s},
        {u"\u2067RLI\u2069 PDI"_s, u"[U+2067]RLI[U+2069] PDI"_s, u"[U+2067]RLI[U+2069] PDI"_s},
        {u"RLM\u200F ALM\u061C LRM\u200E"_s, u"RLM[U+200F] ALM[U+061C] LRM[U+200E]"_s,
         u"RLM[U+200F] ALM[U+061C] LRM[U+200E]"_s},
        {u"\x1b[31mred\x1b[0m \x1b[2J"_s, u"\x1b[31mred\x1b[0m \x1b[2J"_s,
         u"[U+001B][31mred[U+001B][0m [U+001B][2J"_s},
        {u"bell\x07 nul"_s + nul + u" del\x7f"_s, u"bell\x07 nul"_s + nul + u" del\x7f"_s,
         u"bell[U+0007] nul[U+0000] del[U+007F]"_s},
        {u"one\r\ntwo\rthree\nfour\ttab"_s, u"one\r\ntwo\rthree\nfour\ttab"_s,
         u"one[U+000D][U+000A]two[U+000D]three[U+000A]four[U+0009]tab"_s},
        {u"C1 \u009b2J \u0085 LS\u2028PS\u2029"_s, u"C1 \u009b2J \u0085 LS\u2028PS\u2029"_s,
         u"C1 [U+009B]2J [U+0085] LS[U+2028]PS[U+2029]"_s},
        // What reads as a mark is marked itself on one line, so the line reads back as it was.
        {u"literal [U+001B] and [U+0041] and [u+001b]"_s,
         u"literal [U+001B] and [U+0041] and [u+001b]"_s,
         u"literal [U+005B]U+001B] and [U+0041] and [u+001b]"_s},
        {u"周报 <b>x</b> שלום | 550 ok"_s, u"周报 <b>x</b> שלום | 550 ok"_s,
         u"周报 <b>x</b> שלום | 550 ok"_s},
    };
}
