// Texts from tasks, files and servers shown as written: visible direction controls,
// tooltips and message boxes that never read a text as markup.

#include "forms/plaintext.h"
#include "support/controltexts.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <optional>

using namespace forms;

namespace {

TEST(PlainText, DirectionControlsAreMadeVisibleAndEverythingElseStays)
{
    const struct
    {
        QString text;
        QString shown;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("周报 <b>x</b> שלום"), QStringLiteral("周报 <b>x</b> שלום")},
        {QStringLiteral("a\u202Eexe.txt"), QStringLiteral("a[U+202E]exe.txt")},
        {QStringLiteral("\u202A\u202B\u202C\u202D"),
         QStringLiteral("[U+202A][U+202B][U+202C][U+202D]")},
        {QStringLiteral("\u2066x\u2067y\u2068z\u2069"),
         QStringLiteral("[U+2066]x[U+2067]y[U+2068]z[U+2069]")},
        {QStringLiteral("\u200E\u200F\u061C"), QStringLiteral("[U+200E][U+200F][U+061C]")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(withVisibleBidiControls(c.text), c.shown) << c.text.toStdString();
}

// A tooltip reads as rich text whatever it holds, and what it shows is the text itself.
TEST(PlainText, ATooltipShowsItsTextLiterallyWithItsLines)
{
    const QString text = QStringLiteral("<b>550</b> &amp; <img src=\"/etc/passwd\">\r\n二  行");
    const QString tip = plainToolTip(text);
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(),
              QStringLiteral("<b>550</b> &amp; <img src=\"/etc/passwd\">\n二  行"));
    EXPECT_EQ(plainToolTip(QString()), QString());
}

// A tooltip shows a task's or a server's text with its direction controls as marks, as a
// box does.
TEST(PlainText, TooltipsAndBoxesShowDirectionControlsAsMarks)
{
    for (const ControlText &c : controlTexts()) {
        SCOPED_TRACE(c.inWindow.toStdString());
        EXPECT_EQ(plainToolTip(c.raw), plainToolTip(c.inWindow));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Vantoreshel"), c.raw);
        box.setInformativeText(c.raw);
        box.setDetailedText(c.raw);
        makePlainText(&box);
        EXPECT_EQ(box.text(), c.inWindow);
        EXPECT_EQ(box.informativeText(), c.inWindow);
        // The detailed text's editor keeps line breaks its own way.
        QMessageBox marked;
        marked.setDetailedText(c.inWindow);
        EXPECT_EQ(box.detailedText(), marked.detailedText());
    }
}

// The box keeps its text plain, returns before it is answered, and gives the button chosen
// to its answer; Enter takes the given default. No answer comes once its receiver is gone.
TEST(PlainText, AMessageBoxShowsItsTextPlainAndHonoursItsDefault)
{
    const QString text = QStringLiteral("<h1>BIG</h1>\n<a href=\"http://evil\">link</a>");
    for (const bool pressEnter : {true, false}) {
        QObject receiver;
        std::optional<QMessageBox::StandardButton> answer;
        QPointer<QMessageBox> box =
            askPlainQuestion(nullptr, QStringLiteral("Vantoreshel"), text,
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No, &receiver,
                             [&answer](QMessageBox::StandardButton chosen) { answer = chosen; });
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), box.data());
        EXPECT_FALSE(answer);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), text);
        if (pressEnter)
            QTest::keyClick(box, Qt::Key_Return);
        else
            box->button(QMessageBox::Yes)->click();
        EXPECT_EQ(answer, pressEnter ? QMessageBox::No : QMessageBox::Yes);
        // It deletes itself once closed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }));
    }

    std::optional<QMessageBox::StandardButton> late;
    QPointer<QMessageBox> box;
    {
        QObject receiver;
        box = askPlainQuestion(nullptr, QStringLiteral("Vantoreshel"), text,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No, &receiver,
                               [&late](QMessageBox::StandardButton chosen) { late = chosen; });
    }
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
    EXPECT_FALSE(late);
}

} // namespace
