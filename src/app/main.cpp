#include "mainwindow.h"
#include "platform/autostart.h"
#include "platform/datafolder.h"
#include "platform/poweroff.h"
#include "platform/secretprotector.h"
#include "programlook.h"
#include "singleinstance.h"

#include <QApplication>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

#include "forms/links.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantoreshel"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setQuitOnLastWindowClosed(false);
    applyProgramLook(app);

    const QString folder = platform::dataFolder();
    SingleInstance instance(folder);
    if (!instance.claim())
        return 0;

    auto secrets = platform::createPlatformSecretProtector();
    auto autostart = platform::createPlatformAutostart();
    auto powerOff = platform::createPlatformPowerOff();

    MainWindowServices services;
    services.dataFolder = folder;
    services.secrets = secrets.get();
    services.autostart = autostart.get();
    services.executablePath = QCoreApplication::applicationFilePath();
    services.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    services.bannerUrl = QUrl(forms::Links::kBannerUrl);
    services.powerOff = powerOff.get();

    MainWindow window(services);
    QObject::connect(&instance, &SingleInstance::showRequested, &window, &MainWindow::showFromTray);
    QObject::connect(&window, &MainWindow::exitFinished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Logging out or shutting the machine down must not lose what memory holds.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager &) { window.saveTasks(); });
    window.show();
    QTimer::singleShot(0, &window, &MainWindow::showStartupMessage);
    return app.exec();
}
