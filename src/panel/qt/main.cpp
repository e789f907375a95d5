#include "MainWindow.h"
#include "QtAlerts.h"
#include "QtTray.h"
#include "SingleInstance.h"
#include "TimedatedProbe.h"

#include "common/Failure.h"
#include "link/qt/QtSerialPort.h"
#include "link/qt/QtTimer.h"
#include "panel/P572s32.h"
#include "settings/PortMap.h"
#include "settings/qt/QtSettingsStore.h"
#include "sync/setter/KernelTimeServiceProbe.h"
#include "sync/setter/SyncTargetFactory.h"
#include "sync/time/SystemSleepClock.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTime>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

constexpr int UsageError = 2;

// Qt has taken its own options (-platform, -style, -display ...) out of the arguments already.
int parseCommandLine(const QApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Control panel of the KR-572 Master Clock."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "kr572-panel: %s\nTry 'kr572-panel --help'.\n", qPrintable(parser.errorText()));
        return UsageError;
    }
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kr572-panel: unexpected argument '%s'\nTry 'kr572-panel --help'.\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return UsageError;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kr572-panel"));
    QApplication::setApplicationVersion(QStringLiteral(KR572_VERSION));
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The panel hides behind its tray icon; only its close box ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    if (const int status = parseCommandLine(app); status != 0)
        return status;

    const QString settingsPath = kr572::QtSettingsStore::defaultPath();
    kr572::SingleInstance instance(kr572::SingleInstance::serverName(settingsPath));
    if (!instance.claim())
        return 0;

    kr572::QtSettingsStore store(settingsPath);
    // Read at every open, so a device set in the file takes effect at the next port selection or reopen.
    kr572::QtSerialPort port([&store](int n) { return kr572::settings::devicePath(store, n); });
    kr572::QtTimer timer2;
    kr572::QtTimer linkTimer;
    kr572::SystemSleepClock sleep;
    const std::string helperPath = kr572::defaultHelperPath();
    kr572::KernelTimeServiceProbe kernelProbe;
    kr572::TimedatedProbe timeServiceProbe(kernelProbe, [&kernelProbe] { return kernelProbe.runningService(); });
    auto syncTargets = [&](const kr572::SyncChoice& choice) {
        return kr572::makeSyncTarget(choice, helperPath, kr572::dryRunAsked() ? &std::cerr : nullptr,
                                     &timeServiceProbe);
    };
    kr572::MainWindow window;
    kr572::QtAlerts alerts(&window);
    kr572::QtTray tray;

    kr572::P572s32 panel({port, timer2, linkTimer, store, syncTargets, sleep, alerts, window, tray,
                          [] { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString(); }});
    window.attach(panel);
    QObject::connect(&window, &kr572::MainWindow::closed, &app, &QApplication::quit);
    QObject::connect(&instance, &kr572::SingleInstance::showRequested, &window,
                     &kr572::MainWindow::showPanelNormal);

    panel.Form_Load();
    window.show();
    return app.exec();
}
