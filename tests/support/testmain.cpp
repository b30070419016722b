#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

// One QApplication for every test executable: widget tests need it, and the others get
// an event loop, timers and sockets from it. The platform and language are fixed so a
// developer's desktop and CI see the same thing.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANG", "C.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    // CTest lists the cases before a run: that needs no application, and stays quiet.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantoreshel-tests"));
    return RUN_ALL_TESTS();
}
