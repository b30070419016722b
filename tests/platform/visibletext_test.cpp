// Control characters from outside shown as visible marks: direction controls in a window,
// every control on a terminal line or in the journal, which reads its marks back.

#include "platform/textcodec.h"
#include "platform/visibletext.h"
#include "support/controltexts.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(VisibleText, EachControlBecomesAMarkAndReadsBackAsItWas)
{
    for (const ControlText &c : controlTexts()) {
        SCOPED_TRACE(c.onOneLine.toStdString());
        EXPECT_EQ(withVisibleBidiControls(c.raw), c.inWindow);
        const QString line = withVisibleControls(c.raw);
        EXPECT_EQ(line, c.onOneLine);
        EXPECT_EQ(fromVisibleControls(line), c.raw);
        // Marking again changes nothing a window shows.
        EXPECT_EQ(withVisibleBidiControls(c.inWindow), c.inWindow);
    }
}

// A C1 byte the codec could not read comes back as that byte when written: on a line it
// is marked like the control it is.
TEST(VisibleText, AnUndecodedC1ByteIsMarkedAndComesBackAsTheByte)
{
    const QByteArray bytes("\x80\x9b"
                           "2J");
    const QString text = TextCodec::decode(bytes);
    ASSERT_EQ(TextCodec::encode(text), bytes);
    const QString line = withVisibleControls(text);
    EXPECT_FALSE(TextCodec::encode(line).contains('\x9b')) << line.toStdString();
    EXPECT_EQ(TextCodec::encode(fromVisibleControls(line)), bytes);
}

// A mark it would not write is left alone when read, and a cut-off one too.
TEST(VisibleText, ReadingBackTouchesOnlyItsOwnMarks)
{
    for (const QString &text :
         {u"[U+0041]"_s, u"[U+001b]"_s, u"[U+001B"_s, u"[U+1B]"_s, u"x[U+"_s, u"[[U+00"_s})
        EXPECT_EQ(fromVisibleControls(text), text) << text.toStdString();
}

} // namespace
