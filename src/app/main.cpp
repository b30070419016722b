#include "mainwindow.h"
#include "platform/autostart.h"
#include "platform/datafolder.h"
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

    const QString folder = dataFolder();
    SingleInstance instance(folder);
    if (!instance.claim())
        return 0;

    auto secrets = createPlatformSecretProtector();
    auto autostart = createPlatformAutostart();

    MainWindowServices services;
    services.dataFolder = folder;
    services.secrets = secrets.get();
    services.autostart = autostart.get();
    services.executablePath = QCoreApplication::applicationFilePath();
    services.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    services.bannerUrl = QUrl(Links::kBannerUrl);

    TForm1 window(services);
    QObject::connect(&instance, &SingleInstance::showRequested, &window, &TForm1::N1Click);
    QObject::connect(&window, &TForm1::exitFinished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Logging out or shutting the machine down must not lose what memory holds.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager &) { window.Button2Click(); });
    window.show();
    QTimer::singleShot(0, &window, &TForm1::showStartupMessage);
    return app.exec();
}
