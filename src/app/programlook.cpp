#include "programlook.h"

#include <QApplication>
#include <QFont>

void applyProgramLook(QApplication &app)
{
    QFont font;
    // "宋体" where Windows has it; elsewhere the CJK fonts the desktop has.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("Noto Serif CJK SC")});
    font.setPixelSize(12);
    app.setFont(font);
}
