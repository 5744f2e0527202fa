#pragma once
// The start-up the headless run and the desktop run share, as the steps both take in the
// same order: the stop signals and the Bluetooth and push back ends from the command line,
// the logs, the service-side steps with their texts to the user, and the options the
// service is created with. Each run adds its own steps between them (the desktop its
// application object, its windows and message boxes).
#include <signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "app/StartupSteps.h"
#include "core/remote/RemotePhoneService.h"
#include "core/service/ApplicationService.h"
#include "platform/ble/BleCentral.h"

namespace lumvane {

class MainLoop;
class SettingsStore;
class LogFilter;
class LogLineFormatter;

struct RunBackEnds {
    // SIGINT, SIGTERM and SIGUSR1, blocked in this thread and in every thread made
    // later; one thread takes them with sigwait.
    sigset_t stopSignals;
    std::string bleSpec;
    ble::BleCentralFactory centralFactory;
    std::optional<RemotePhoneService::PushConnector> pushConnector;

    bool simulatedRadio() const { return bleSpec.rfind("sim:", 0) == 0; }
};

struct RunLogs {
    LogFilter* filter = nullptr;
    LogLineFormatter* formatter = nullptr;
};

class StartupSequence {
  public:
    struct BackEndChoice {
        // Tell Bluetooth switched off once at the start (a run without windows has no
        // other place to tell it).
        bool tellBluetoothOff = false;
        // Qt's warnings about its Bluetooth back end go to the log, not standard error.
        bool qtMessagesToLog = false;
    };

    // Blocks the stop signals, ignores SIGPIPE, and makes the Bluetooth central factory
    // and the push connector the command line asks for. Bluetooth states no switch mends
    // are told once, and so is a simulated radio whose hub goes away. A back end this
    // build cannot use is said on standard error and gives nullopt (exit status 2).
    static std::optional<RunBackEnds> chooseBackEnds(const CommandLine& commandLine,
                                                     BackEndChoice choice);

    // Logging first, so every later step can report: the private logs folder, the log
    // files, the system information, and "<run> start, Bluetooth back end <spec>".
    static RunLogs startLogging(const std::string& run, const RunBackEnds& backEnds);

    // The service-side steps on the shared settings with the run's logs. A change that
    // does not reach the disk is gone at the next start: `tell` says so once per streak
    // of failed saves, and says when saving works again.
    static StartupSteps::Result runSettingsSteps(SettingsStore& settings, const RunLogs& logs,
                                                 std::function<void(const std::string&)> tell);

    // Says when the simulated radio's hub is not there.
    static void tellMissingRadio(const RunBackEnds& backEnds);
    // Says when the keychain keeps its items in the fallback file.
    static void tellKeychainInFile();

    // The options both runs create the service with: the central factory as the default,
    // the settings, the main loop, the phone link, the push connector (or the notice that
    // the phone cannot be woken) and the sleep and wake source. The run adds its own and
    // then the standard handlers, which fill only what is still unset.
    static ApplicationService::Options serviceOptions(const RunBackEnds& backEnds, SettingsStore& settings,
                                              const std::shared_ptr<MainLoop>& mainLoop);
};

}  // namespace lumvane
