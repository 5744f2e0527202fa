#include "app/HeadlessApp.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/ScriptedUIService.h"
#include "app/SecurityKeyBridge.h"
#include "app/SingleInstance.h"
#include "app/StartupNotices.h"
#include "app/StartupSequence.h"
#include "app/StartupSteps.h"
#include "app/TerminalQRCode.h"
#include "core/remote/PhoneLink.h"
#include "core/remote/RemotePhoneService.h"
#include "core/service/ApplicationService.h"
#include "core/service/ApplicationServiceHandlers.h"
#include "crypto/KeychainSecrets.h"
#include "extension/browser/BrowserIntegration.h"
#include "platform/ble/BleCentral.h"
#include "runtime/MainLoop.h"
#include "runtime/Paths.h"
#include "runtime/log/LogSetup.h"
#include "runtime/log/Log.h"
#include "settings/SettingsStore.h"

namespace lumvane {

namespace {

constexpr const char* kTags = "ui|app";
// How long a stop waits for requests under way before the run ends without them.
constexpr std::chrono::seconds kStopGrace{5};

// Lines on standard output come from several threads (pairing runs on a global queue);
// StartupNotices keeps each one whole.
void say(const std::string& text) {
    writeToUser(text);
}

void sayLine(const std::string& line) {
    sayToUser(line);
}

// The identity the HTTPS servers get. A headless run never creates or trusts one (that
// asks for a password); it uses the one an earlier interactive run made, or serves
// plain HTTP alone.
std::optional<SSLIdentity> headlessIdentity() {
    auto& manager = BrowserIntegration::sharedManager();
    if (!manager.isExistSSLIdentity()) {
        LV_LOG_WARN(kTags, "no local TLS identity: the HTTPS servers are not started");
        return std::nullopt;
    }
    if (manager.isExpiredSSLIdentity()) {
        LV_LOG_WARN(kTags,
                     "the local TLS identity expires soon: the HTTPS servers are not started");
        return std::nullopt;
    }
    auto identity = manager.sslIdentity();
    if (!identity) return std::nullopt;
    return SSLIdentity{identity->certificatePath, identity->privateKeyPath};
}

}  // namespace

int runHeadless(const CommandLine& commandLine) {
    // Stop signals are taken by one thread with sigwait; every thread made from here on
    // inherits the mask, so none of them is interrupted by them.
    auto backEnds = StartupSequence::chooseBackEnds(
        commandLine, {.tellBluetoothOff = true, .qtMessagesToLog = true});
    if (!backEnds) return 2;
    sigset_t stopSignals = backEnds->stopSignals;
    std::optional<ScriptedUIService::Script> script;
    if (const char* answers = std::getenv(ScriptedUIService::kEnvironmentVariable)) {
        std::string error;
        script = ScriptedUIService::parse(answers, &error);
        if (!script) {
            std::fprintf(stderr, "lumvane: %s: %s\n", ScriptedUIService::kEnvironmentVariable,
                         error.c_str());
            return 2;
        }
    }

    // Before anything is read or written: a second copy would rewrite the settings file
    // of the one that runs.
    std::optional<SingleInstance> instance = takeSingleInstanceLock();
    if (!instance) return kExitAlreadyRunning;

    // Logging first, so every later step can report.
    const RunLogs logs = StartupSequence::startLogging("headless", *backEnds);

    SettingsStore& settings = SettingsStore::sharedSettings();
    auto startup = StartupSequence::runSettingsSteps(settings, logs, sayLine);
    if (startup.stopped) {
        sayLine(*startup.stopped);
        LogSetup::flushLog();
        return 1;
    }
    if (startup.settingsMovedAside) {
        sayLine(StartupSteps::movedAsideText(*startup.settingsMovedAside));
    }
    if (startup.keychainNotice) sayToUserOnce("keychain", *startup.keychainNotice);
    if (!startup.completed || !settings.isLoaded()) {
        sayLine("start-up failed; see the log in " + SettingsStore::logsFolder().string());
        LogSetup::flushLog();
        return 1;
    }

    StartupSequence::tellKeychainInFile();
    StartupSequence::tellMissingRadio(*backEnds);
    auto mainLoop = std::make_shared<HeadlessMainLoop>();
    MainLoop::setMain(mainLoop);

    auto options = StartupSequence::serviceOptions(*backEnds, settings, mainLoop);
    ApplicationServiceHandlers::applyStandard(options);
    // A run without a display never offers to create the identity (see headlessIdentity).
    options.terminate = [mainLoop] { mainLoop->stop(); };

    std::shared_ptr<UIService> ui;
    if (script) {
        LV_LOG_WARN(kTags, "questions answered by the test script of {}",
                     ScriptedUIService::kEnvironmentVariable);
        ui = std::make_shared<ScriptedUIService>(*script);
    } else {
        ui = std::make_shared<HeadlessUIService>();
    }
    auto notices = std::make_shared<LogRegistryNotifications>();

    auto service = ApplicationService::create(std::move(options));
    service->setUiService(ui);
    service->setNotifications(notices);
    if (const auto& remote = service->remoteService()) connectSecurityKey(*remote);
    const auto identity = headlessIdentity();
    service->startWithSSLIdentity(identity);

    ThriftHTTPServer* http = service->server();
    if (!http || !http->isListening()) {
        sayLine("cannot listen on 127.0.0.1:" + std::to_string(ThriftHTTPServer::kHTTPPort) +
                " (is another lumvane running?)");
        LV_LOG_ERROR(kTags, "the HTTP server did not start");
        service->stop();
        LogSetup::flushLog();
        return 1;
    }
    std::string serving = "serving http://127.0.0.1:" + std::to_string(http->port()) + "/thrift";
    if (ThriftHTTPServer* https = service->sslServer(); https && https->isListening()) {
        serving += " and https on " + std::to_string(https->port());
        if (ThriftHTTPServer* log = service->sslLogServer(); log && log->isListening()) {
            serving += ", " + std::to_string(log->port());
        }
    } else if (identity) {
        sayLine("cannot listen on 127.0.0.1:" + std::to_string(ThriftHTTPServer::kHTTPSPort) +
                "; serving plain HTTP only");
    }
    sayLine(serving);
    sayLine(notice::headlessHintText(commandLine.pair));

    // Browsers find the host only through these files; they are rewritten at every start
    // so that they name this executable.
    sayLine(StartupSteps::manifestsText(StartupSteps::installNativeMessagingManifests(
        BrowserIntegration::sharedManager())));

    if (commandLine.pair) {
        service->startPairWithAuthUrl(
            [](const std::string& url) {
                LV_LOG_INFO(kTags, "pairing invitation ready");
                std::string text = "lumvane: pairing URL: " + url + "\n";
                text += "Scan this code with Lumvane on your phone:\n";
                text += TerminalQRCode::draw(url);
                say(text);
            },
            [](const std::string& status) { sayLine("pairing status: " + status); },
            [](uint32_t type) { sayLine("paired (connection type " + std::to_string(type) + ")"); },
            [](const std::shared_ptr<wire::Error>& error) {
                std::string why = "unknown error";
                if (error) {
                    why = error->debugMessage().value_or("") + " (" +
                          std::to_string(error->category()) + ", " + std::to_string(error->id()) +
                          ")";
                }
                sayLine("pairing failed: " + why);
            });
    }

    if (commandLine.openRegistration) {
        service->openExtensionRegistration();
        sayLine("extension registration open for 120 s");
    }

    std::atomic<bool> stopping{false};
    std::thread signalThread([&stopSignals, &stopping, mainLoop, service] {
        for (;;) {
            int received = 0;
            if (sigwait(&stopSignals, &received) != 0) continue;
            if (stopping.load()) return;
            if (received == SIGUSR1) {
                // Stands in for the status menu's install entries.
                service->openExtensionRegistration();
                sayLine("extension registration open for 120 s");
                continue;
            }
            LV_LOG_INFO(kTags, "signal {}: stopping", received);
            mainLoop->stop();
            return;
        }
    });
    mainLoop->run();

    LV_LOG_INFO(kTags, "headless stop");
    // A request may be blocked for minutes waiting for the phone; nothing is saved at
    // quit, so the run ends once the link and servers had a fair chance to stop.
    StartupSteps::stopService(service, settings, kStopGrace);
    sayLine("stopped");
    // The signal thread is still in sigwait when the loop stopped for another reason.
    stopping.store(true);
    if (signalThread.joinable()) {
        pthread_kill(signalThread.native_handle(), SIGTERM);
        signalThread.join();
    }
    return 0;
}

}  // namespace lumvane
