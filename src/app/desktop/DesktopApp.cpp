#include "app/desktop/DesktopApp.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/CrashHooks.h"
#include "app/HeadlessApp.h"
#include "app/InstanceChannel.h"
#include "app/SecurityKeyBridge.h"
#include "app/SingleInstance.h"
#include "app/StartupNotices.h"
#include "app/StartupSequence.h"
#include "app/StartupSteps.h"
#include "app/desktop/AppDelegate.h"
#include "app/desktop/QtClipboard.h"
#include "app/desktop/StartAtLogin.h"
#include "app/desktop/StatusMenuModel.h"
#include "app/desktop/StatusItem.h"
#include "app/desktop/TrayFallback.h"
#include "servicelayer/AppAssembly.h"
#include "platform/qt/QtMainLoop.h"
#include "servicelayer/ServiceLayerBridges.h"
#include "core/clipboard/Clipboard.h"
#include "core/remote/PhoneLink.h"
#include "core/remote/RemotePhoneService.h"
#include "core/service/ApplicationService.h"
#include "core/service/ApplicationServiceHandlers.h"
#include "crypto/KeychainSecrets.h"
#include "crypto/PasswordGenerator.h"
#include "extension/browser/BrowserIntegration.h"
#include "platform/ble/BleCentral.h"
#include "runtime/DispatchQueue.h"
#include "runtime/Paths.h"
#include "runtime/log/LogSetup.h"
#include "runtime/log/Log.h"
#include "settings/LocationZone.h"
#include "settings/SettingsStore.h"

// The tray images are compiled into the program (outside any namespace, as Qt asks).
static void initDesktopResources() {
    Q_INIT_RESOURCE(desktop_resources);
}

namespace lumvane {

namespace {

constexpr const char* kTags = "ui|app";
constexpr std::chrono::seconds kStopGrace{5};

void sayLine(const std::string& line) {
    sayToUser(line);
}

}  // namespace

std::optional<std::string> keychainBlocksStartup(KeychainSecrets& keychain,
                                                 const std::filesystem::path& settingFile) {
    std::error_code ec;
    if (!std::filesystem::exists(settingFile, ec)) return std::nullopt;
    try {
        (void)keychain.dataForKey(std::string(StartupSteps::kSettingsKeyItem));
    } catch (const KeychainItemMissing&) {
        return std::nullopt;  // no key yet: the steps make one
    } catch (const KeychainError& e) {
        return notice::keychainUnreadableText(e.what(), settingFile.string());
    }
    return std::nullopt;
}

bool desktopDisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

int runDesktop(int argc, char** argv, const CommandLine& commandLine,
               const UserInterfaceFactory& ui) {
    // Stop signals (and SIGUSR1, which opens the extensions' registration window again) are
    // taken by one thread with sigwait; every thread made from here on inherits the mask.
    // Bluetooth switched off is told by the service's own notice; what no switch mends is
    // told once at the start.
    auto backEnds = StartupSequence::chooseBackEnds(commandLine, {});
    if (!backEnds) return 2;
    sigset_t stopSignals = backEnds->stopSignals;

    // One copy per settings folder: a second one would rewrite the settings under the first.
    // A later start asks this one to show its menu or window (see TrayFallback).
    std::optional<SingleInstance> instance = takeSingleInstanceLock(/*askToShow=*/true);
    if (!instance) return kExitAlreadyRunning;
    std::optional<InstanceChannel> channel;
    if (instance->state() == SingleInstance::State::Acquired) {
        std::string error;
        channel = InstanceChannel::listen(InstanceChannel::socketFileFor(Paths::settingsFolder()),
                                          &error);
        if (!channel) sayLine("later starts cannot reach this one: " + error);
    }
    StartupSequence::tellMissingRadio(*backEnds);

    // Without a private runtime folder Qt warns on the terminal at the start and after
    // menu actions; one is provided instead.
    provideRuntimeFolder();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumvane");
    QApplication::setQuitOnLastWindowClosed(false);
    initDesktopResources();

    installCrashHooks();
    const RunLogs logs = StartupSequence::startLogging("desktop", *backEnds);

    // The runtime's main loop is Qt's from here on.
    auto loop = std::make_shared<QtMainLoop>();
    MainLoop::setMain(loop);
    Clipboard::setGeneral(std::make_shared<QtClipboard>());

    // A locked or unreachable keychain is not a missing key: the settings stay untouched
    // and the user is told, instead of a fresh key taking their place.
    if (auto why = keychainBlocksStartup(KeychainSecrets::sharedManager(),
                                         SettingsStore::settingsFilePath())) {
        LV_LOG_ERROR(kTags, "{}", *why);
        sayLine(*why);
        QMessageBox::critical(nullptr, "Lumvane", QString::fromStdString(*why));
        LogSetup::flushLog();
        return 1;
    }

    SettingsStore& settings = SettingsStore::sharedSettings();
    // The upgrade asks where the computer is for the default of the anonymous reports.
    settings.setLocationZoneSource(makeServiceLayerLocationZoneSource());
    auto startup = StartupSequence::runSettingsSteps(settings, logs, tellUser);
    if (startup.stopped) {
        sayLine(*startup.stopped);
        QMessageBox::critical(nullptr, "Lumvane", QString::fromStdString(*startup.stopped));
        LogSetup::flushLog();
        return 1;
    }
    if (startup.keychainNotice) sayToUserOnce("keychain", *startup.keychainNotice);
    if (!startup.completed || !settings.isLoaded()) {
        // The settings stay as they are on disk; nothing is replaced behind the user's back.
        sayLine("start-up failed; see the log in " + SettingsStore::logsFolder().string());
        QMessageBox::critical(nullptr, "Lumvane",
                              "Lumvane cannot open its settings. See the log in " +
                                  QString::fromStdString(SettingsStore::logsFolder().string()));
        LogSetup::flushLog();
        return 1;
    }
    if (startup.settingsMovedAside) {
        // The pairing and approvals went with the old file: the user has to know.
        sayToUserOnce("settings", StartupSteps::movedAsideText(*startup.settingsMovedAside));
    } else if (startup.settingsAttempt == 3) {
        sayLine("settings could not be opened: started with new settings");
    }
    StartupSequence::tellKeychainInFile();

    auto delegate = std::make_shared<AppDelegate>(ui, loop, settings, logs.filter, logs.formatter);
    std::shared_ptr<ApplicationService> service;
    QTimer updateTimer;
    std::unique_ptr<TrayFallback> fallback;
    // From here to the update checks one exception scope: an exception is logged and told,
    // the steps after it are skipped, and the start goes on with the manifests.
    auto failure = StartupSteps::runInExceptionScope([&] {
        delegate->reconcileStartAtLogin();

        auto options = StartupSequence::serviceOptions(*backEnds, settings, loop);
        if (backEnds->simulatedRadio()) {
            // With the simulated radio (tests, demonstrations) the application never
            // creates or trusts an identity, which needs an administrator password; like a
            // headless run it uses one an earlier run made, else plain HTTP.
            options.identitySource.isSetuped = [] { return true; };
            options.identitySource.identity = []() -> std::optional<SSLIdentity> {
                auto& manager = BrowserIntegration::sharedManager();
                if (!manager.isExistSSLIdentity() || manager.isExpiredSSLIdentity()) {
                    return std::nullopt;
                }
                auto identity = manager.sslIdentity();
                if (!identity) return std::nullopt;
                return SSLIdentity{identity->certificatePath, identity->privateKeyPath};
            };
        }
        ApplicationServiceHandlers::applyStandard(options);
        options.terminate = [loop] { loop->post([] { quitApplication(); }); };
        ApplicationService::configureSharedService(std::move(options));
        service = ApplicationService::sharedService();
        delegate->service = service;
        service->setDelegate(delegate);
        if (const auto& remote = service->remoteService()) connectSecurityKey(*remote);

        delegate->createStatusBarItem();
        delegate->config.configure(service, delegate->statusItem, loop, ui);
        // The start-up texts, those said so far and any later one, as notices.
        std::weak_ptr<StartupNoticeQueue> notices = delegate->config.startupNotices();
        setStartupNoticeSink([notices](const std::string& text) {
            if (auto queue = notices.lock()) queue->add(text);
        });
        settings.addDelegate(delegate);
        // The icon where a tray shows it, else a window with the menu; said either way.
        fallback = std::make_unique<TrayFallback>(
            delegate->statusItem, std::move(channel),
            TrayFallback::Hooks{sayLine,
                                [delegate](const std::string& title, const std::string& text) {
                                    if (auto notices = delegate->config.notifications()) {
                                        if (auto service = notices->notificationService()) {
                                            service->showNotification(text, title, std::nullopt);
                                        }
                                    }
                                },
                                [delegate] { delegate->updateStatusBarIcon(); },
                                [] { quitApplication(); }});
        fallback->start();

        // Updates come from the package manager: the checks answer so and fetch nothing.
        delegate->updater.setDelegate(delegate.get());
        std::weak_ptr<AppDelegate> weak = delegate;
        loop->postAfter(10.0, [weak] {
            if (auto d = weak.lock()) d->updater.checkInBackground();
        });
        updateTimer.setInterval(std::chrono::hours(1));
        QObject::connect(&updateTimer, &QTimer::timeout, [weak] {
            if (auto d = weak.lock()) d->updater.checkInBackground();
        });
        updateTimer.start();

        if (settings.doneWizard()) {
            delegate->startService();
        } else if (ui.showFirstRunWizard) {
            LV_LOG_INFO(kTags, "first run: the set-up wizard");
            sayLine("first start: showing the set-up wizard");
            ui.showFirstRunWizard(service, delegate);
        } else {
            sayLine("first start: no set-up wizard in this build; starting the service");
            delegate->startService();
        }
    });
    if (failure) {
        sayLine("the start stopped at an error (" + *failure + "); see the log in " +
                SettingsStore::logsFolder().string());
    }

    // Browsers can start the native-messaging host only once their manifests are there.
    sayLine(StartupSteps::manifestsText(StartupSteps::installNativeMessagingManifests(
        BrowserIntegration::sharedManager())));
    DispatchQueue::global()->async([] { (void)PasswordGenerator::sharedGenerator(); });

    std::atomic<bool> stopping{false};
    std::weak_ptr<AppDelegate> weakDelegate = delegate;
    std::thread signalThread([&stopSignals, &stopping, loop, weakDelegate] {
        for (;;) {
            int received = 0;
            if (sigwait(&stopSignals, &received) != 0) continue;
            if (stopping.load()) return;
            if (received == SIGUSR1) {
                // As in a headless run: the extensions may register for a while again.
                loop->post([weakDelegate] {
                    if (auto d = weakDelegate.lock()) d->openExtensionRegistration();
                });
                continue;
            }
            LV_LOG_INFO(kTags, "signal {}: stopping", received);
            loop->post([] { quitApplication(); });
            return;
        }
    });

    const int status = app.exec();
    LV_LOG_INFO(kTags, "desktop stop");

    setStartupNoticeSink(nullptr);
    if (service) StartupSteps::stopService(service, settings, kStopGrace);
    // Qt's objects go while the application is still there.
    delegate->tearDown();
    sayLine("stopped");
    stopping.store(true);
    if (signalThread.joinable()) {
        pthread_kill(signalThread.native_handle(), SIGTERM);
        signalThread.join();
    }
    fallback.reset();  // its window and the channel go before the lock
    if (delegate->relaunch) {
        instance.reset();  // the new copy takes the lock
        // Started once this run has let go of its ports; no shell, the real program path.
        QStringList arguments;
        for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
        QProcess::startDetached(QString::fromStdString(StartAtLogin::runningProgram().string()),
                                arguments);
    }
    std::fflush(nullptr);
    return status;
}

}  // namespace lumvane
