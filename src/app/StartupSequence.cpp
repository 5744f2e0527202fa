#include "app/StartupSequence.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/StartupNotices.h"
#include "core/remote/PhoneLink.h"
#include "crypto/KeychainSecrets.h"
#include "runtime/MainLoop.h"
#include "runtime/Paths.h"
#include "runtime/log/LogSetup.h"
#include "runtime/log/Log.h"
#include "settings/SettingsStore.h"

#ifdef LUMVANE_HAVE_QT_BLE
#include "platform/ble/qt/BleCentralSelect.h"
#endif
#ifdef LUMVANE_HAVE_LOGIND
#include "platform/power/LogindSleepWakeSource.h"
#endif

namespace lumvane {

namespace {

constexpr const char* kTags = "ui|app";

std::optional<ble::BleCentralFactory> centralFactory(const std::string& spec) {
    if (spec.rfind("sim:", 0) == 0) return ble::bleCentralFactoryForSpec(spec);
#ifdef LUMVANE_HAVE_QT_BLE
    return ble::makeBleCentralFactory(spec);
#else
    return std::nullopt;
#endif
}

}  // namespace

std::optional<RunBackEnds> StartupSequence::chooseBackEnds(const CommandLine& commandLine,
                                                           BackEndChoice choice) {
    RunBackEnds run;
    sigemptyset(&run.stopSignals);
    sigaddset(&run.stopSignals, SIGINT);
    sigaddset(&run.stopSignals, SIGTERM);
    sigaddset(&run.stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &run.stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    run.bleSpec = commandLine.ble.value_or("qt");
    auto factory = centralFactory(run.bleSpec);
    if (!factory) {
        std::fprintf(stderr, "lumvane: this build cannot use --ble=%s\n", run.bleSpec.c_str());
        return std::nullopt;
    }
    if (run.bleSpec == "qt") {
        if (choice.qtMessagesToLog) routeQtMessagesToLog();
        const bool tellOff = choice.tellBluetoothOff;
        factory = watchBluetoothState(*factory, [tellOff](ble::CentralState state) {
            if (state == ble::CentralState::Unsupported ||
                state == ble::CentralState::Unauthorized ||
                (tellOff && state == ble::CentralState::PoweredOff)) {
                sayToUserOnce("bluetooth", notice::bluetoothText(state));
            }
        });
    } else if (run.simulatedRadio()) {
        // The simulated radio looks switched off while its hub is not there.
        const std::string socketPath = run.bleSpec.substr(4);
        factory = watchBluetoothState(*factory, [socketPath](ble::CentralState state) {
            if (state == ble::CentralState::PoweredOff) {
                sayToUserOnce("radio", notice::simulatedRadioText(socketPath));
            }
        });
    }
    run.centralFactory = *factory;
    if (commandLine.push) {
        auto connector = pushConnectorForSpec(*commandLine.push);
        if (!connector) {
            std::fprintf(stderr, "lumvane: cannot use --push=%s\n", commandLine.push->c_str());
            return std::nullopt;
        }
        run.pushConnector = *connector;
    }
    return run;
}

RunLogs StartupSequence::startLogging(const std::string& run, const RunBackEnds& backEnds) {
    RunLogs logs;
    try {
        Paths::createPrivateFolder(SettingsStore::logsFolder());
        LogSetup::initializeLogsInFolder(SettingsStore::logsFolder().string(), {},
                                             [&](LogFilter& filter, LogLineFormatter& formatter) {
                                                 logs.filter = &filter;
                                                 logs.formatter = &formatter;
                                             });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumvane: cannot write logs in %s: %s\n",
                     SettingsStore::logsFolder().c_str(), e.what());
    }
    StartupSteps::stashSystemInfoToLog();
    LV_LOG_INFO(kTags, "{} start, Bluetooth back end {}", run, backEnds.bleSpec);
    return logs;
}

StartupSteps::Result StartupSequence::runSettingsSteps(
    SettingsStore& settings, const RunLogs& logs, std::function<void(const std::string&)> tell) {
    settings.setSaveHealthHandler([tell = std::move(tell)](const SettingsStore::SaveHealth& health) {
        tell(health.saving ? notice::settingsSavedAgainText()
                           : notice::settingsNotSavedText(health.reason));
    });
    return StartupSteps::runServiceSideSteps(
        KeychainSecrets::sharedManager(), settings, SettingsStore::settingsFilePath(),
        SettingsStore::oldSettingFolder() / SettingsStore::kSettingsFileName, logs.filter,
        logs.formatter);
}

void StartupSequence::tellMissingRadio(const RunBackEnds& backEnds) {
    if (backEnds.simulatedRadio() && !unixSocketAnswers(backEnds.bleSpec.substr(4))) {
        sayToUserOnce("radio", notice::simulatedRadioText(backEnds.bleSpec.substr(4)));
    }
}

void StartupSequence::tellKeychainInFile() {
    if (KeychainSecrets::sharedManager().store()->storeName() == "file") {
        sayToUserOnce("keychain",
                      notice::secretServiceText(KeychainSecrets::defaultFallbackFolder()));
    }
}

ApplicationService::Options StartupSequence::serviceOptions(const RunBackEnds& backEnds,
                                                    SettingsStore& settings,
                                                    const std::shared_ptr<MainLoop>& mainLoop) {
    ble::setDefaultBleCentralFactory(backEnds.centralFactory);
    ApplicationService::Options options;
    options.settings = settings.shared_from_this();
    options.mainLoop = mainLoop;
    options.remoteOptions.settings = options.settings;
    options.remoteOptions.clientFactory = makeBlecPhoneClientFactory();
    if (backEnds.pushConnector) {
        options.remoteOptions.pushConnector = *backEnds.pushConnector;
    } else {
        const std::string certificate =
            RemotePhoneService::pushCertificatePath(options.remoteOptions.resourceFolder);
        std::error_code error;
        if (!std::filesystem::exists(certificate, error)) {
            LV_LOG_INFO(kTags, "no push certificate at {}: no wake-ups", certificate);
            sayToUserOnce("push", notice::pushCertificateText());
        }
    }
#ifdef LUMVANE_HAVE_LOGIND
    options.sleepWake = std::make_shared<LogindSleepWakeSource>();
#endif
    return options;
}

}  // namespace lumvane
