#include "commandline.h"
#include "forms/heldkeys.h"
#include "forms/plaintext.h"
#include "mainwindow.h"
#include "platform/autostart.h"
#include "platform/datafolder.h"
#include "platform/filesafety.h"
#include "platform/poweroff.h"
#include "platform/secretprotector.h"
#include "platform/termination.h"
#include "programcontroller.h"
#include "programlook.h"
#include "singleinstance.h"
#include "tasks/clock.h"
#include "tasks/taskbook.h"

#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

#include "forms/links.h"

int main(int argc, char **argv)
{
    // Before QApplication, which needs a display.
    if (const auto answer = answerCommandLine(commandLineArguments(argc, argv), QtOptions::Present))
        return answer->print();

    QApplication app(argc, argv);
    if (const auto answer = answerCommandLine(QCoreApplication::arguments(), QtOptions::Removed))
        return answer->print();
    QApplication::setApplicationName(QStringLiteral("Vantoreshel"));
    QApplication::setApplicationVersion(programVersion());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vantoreshel.Vantoreshel"));
    // Installed before the data folder is claimed, so that a request to end the program
    // that arrives from now on is kept until the window can save.
    platform::TerminationWatcher termination;
    QApplication::setQuitOnLastWindowClosed(false);
    applyProgramLook(app);
    forms::HeldKeyGuard::install();

    const platform::DataFolderChoice dataFolder = platform::chooseDataFolder(tasks::isTaskFileName);
    const QString folder = dataFolder.folder;
    SingleInstance instance(folder);
    switch (instance.claim()) {
    case SingleInstance::Claim::Claimed:
        break;
    case SingleInstance::Claim::HeldByAnother:
        return 0;
    case SingleInstance::Claim::Failed: {
        // Running unguarded could send every mail twice; better not to run at all. The
        // event loop runs only for the box, and ends with it.
        QMessageBox *box = forms::plainCritical(
            nullptr, QStringLiteral("Vantoreshel"),
            instance.errorString() + QStringLiteral("\n无法确认没有另一个本程序在使用这些任务文件，"
                                                    "为避免任务重复执行，程序不会启动。"));
        QObject::connect(box, &QDialog::finished, &app, [] { QCoreApplication::exit(1); });
        return app.exec();
    }
    }

    // Only once the folder is ours, and before the window loads from it (and the key is
    // first used, which would close it to others without a word).
    QStringList notices;
    if (const QString carriedOver =
            platform::carryOverTaskFiles(dataFolder.carryOverFrom, folder, tasks::isTaskFileName);
        !carriedOver.isEmpty())
        notices << carriedOver;
    // The journal holds task subjects; the lock file names the process.
    const auto programFile = [](const QString &name) {
        return tasks::isBookFileName(name) || name == SingleInstance::holderFileName();
    };
    notices << platform::FileSafety::check(folder, programFile, platform::secretKeyFilePath());

    auto secrets = platform::createPlatformSecretProtector();
    auto autostart = platform::createPlatformAutostart();
    auto powerOff = platform::createPlatformPowerOff();

    // The one place the machine's clock is read: everything below is given it.
    const tasks::SystemClock clock;
    ProgramServices services;
    services.clock = &clock;
    services.dataFolder = folder;
    services.secrets = secrets.get();
    services.autostart = autostart.get();
    services.executablePath = QCoreApplication::applicationFilePath();
    services.powerOff = powerOff.get();
    ProgramController program(services);

    MainWindowServices look;
    look.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    look.bannerUrl = QUrl(forms::Links::kBannerUrl);
    MainWindow window(&program, look);
    program.start(&window);

    QObject::connect(&instance, &SingleInstance::showRequested, &window, &MainWindow::showFromTray);
    QObject::connect(
        &program, &ProgramController::exitFinished, &app,
        [&program] { QCoreApplication::exit(program.exitCode()); }, Qt::QueuedConnection);
    // Logging out or shutting the machine down must not lose what memory holds, nor leave
    // a mail on its way without its outcome.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &program,
                     [&program](QSessionManager &) { program.commitSessionData(); });
    // SIGTERM at logout, Ctrl+C, a closed terminal: the same exit as the tray's "关闭".
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &program,
                     &ProgramController::quitOnSignal);
    window.show();
    // One box for all of them: two at once would stack, each waiting behind the other.
    QTimer::singleShot(0, &window, [&window, notices] { window.showStartupMessage(notices); });
    return app.exec();
}
