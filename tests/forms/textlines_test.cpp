/*
 * Checks how text is split: CRLF, a lone CR and a lone LF each end one line, and empty lines are
 * kept.
 */
#include "forms/textlines.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

using forms::textLines;

namespace {

TEST(TextLines, KeepEveryLine)
{
    EXPECT_EQ(textLines(QString()), QStringList());
    EXPECT_EQ(textLines(QStringLiteral("a")), QStringList{QStringLiteral("a")});
    EXPECT_EQ(textLines(QStringLiteral("a\r\nb\rc\nd")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                           QStringLiteral("d")}));
    // Two breaks make three lines.
    EXPECT_EQ(textLines(QStringLiteral("a\n\n")),
              (QStringList{QStringLiteral("a"), QString(), QString()}));
}

} // namespace
