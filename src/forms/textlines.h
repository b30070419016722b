#pragma once

#include <QString>
#include <QStringList>

namespace forms {

// The lines of a multi-line text, whatever ends them; an empty text has no lines. A
// break at the very end gives an empty last line, so lines joined with "\n" come back
// the same.
QStringList textLines(const QString &text);

} // namespace forms
