#pragma once

#include <QString>

namespace platform {

// Text from outside (a server, a task file, a hand-edited list) shown to a person where a
// character of it could act instead of show: a terminal runs escape sequences and rings
// its bell, a carriage return writes over what is already on the line, a line break in a
// log starts what reads as another entry, and a direction control turns the rest of a
// line around so that "abc.exe" reads as "exe.cba". Each such character is shown as a
// mark of its own, "[U+202E]", which names it and acts as nothing.

// The direction controls alone (embeddings, overrides, isolates and the direction marks):
// for a window, which shows every other character as a glyph, and keeps line breaks.
QString withVisibleBidiControls(const QString &text);

// Every character that acts rather than shows: C0 controls (tab, CR and LF included), DEL,
// C1 controls, the line and paragraph separators, the direction controls, and bytes in the
// C1 range that the text codec kept undecoded. For one line on a terminal or in a log. A
// "[" that starts what would read back as a mark is marked too, so that
// fromVisibleControls() gives back exactly `text`.
QString withVisibleControls(const QString &text);

// The text withVisibleControls() was given. A mark it would not have written (a lower-case
// one, or one of a character it leaves as it is) stays as it is.
QString fromVisibleControls(const QString &text);

} // namespace platform
