#pragma once
// The pieces the remote phone service's test programs share: real-time polling for
// hand-overs between threads, settings in a folder of their own that pair the Mac with a
// client id, the simulated phone's vault with one site, the record of a paired phone and
// a delegate that counts what the service asked the application to show.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "PhoneSim.h"
#include "core/remote/RemotePhoneService.h"
#include "runtime/Clock.h"
#include "settings/SettingsStore.h"

namespace lumvane::remotetesting {

namespace fs = std::filesystem;

inline constexpr const char* kMacClientId = "MAC-CLIENT-ID";
inline constexpr const char* kMacClientSecret = "MAC-SECRET";

// Polls (real time) until the condition holds: for hand-overs between threads and the
// link, never for the service's own time-outs, which run on the manual clock.
inline bool eventually(const std::function<bool()>& condition, double seconds = 15) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// The key the test settings' encrypted part is sealed with.
inline Bytes testSettingsKey() {
    return Bytes(32, 0x5A);
}

// A new folder under the temporary folder, unique to this process and call.
inline fs::path freshTestFolder(const std::string& prefix) {
    static std::atomic<int> counter{0};
    auto folder = fs::temp_directory_path() /
                  (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(folder);
    return folder;
}

// Settings loaded from `folder` on the clock, opened with the test key, upgraded, with the
// Mac's client id.
inline std::shared_ptr<SettingsStore> makeTestSettings(const fs::path& folder,
                                                     std::shared_ptr<Clock> clock) {
    SettingsStore::Options o;
    o.clock = std::move(clock);
    o.bundleVersion = "1.0.0.0";
    auto settings = SettingsStore::create(o);
    settings->loadBySettingsClass(folder / SettingsStore::kSettingsFileName);
    settings->decryptEncryptedSettingsByKey(testSettingsKey());
    settings->upgrade();
    settings->setClientId(std::string(kMacClientId));
    return settings;
}

// One site with a login and its two-factor secret.
inline phonesim::VaultSite exampleSite(const std::string& siteUrl) {
    phonesim::VaultSite site;
    site.siteUrl = siteUrl;
    site.domain = "example.com";
    site.displayName = "Example";
    phonesim::VaultLogin login;
    login.login = "alice";
    login.password = "pa55word";
    phonesim::VaultTwoFactor twoFactor;
    twoFactor.secret = Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
    login.twoFactor = twoFactor;
    site.logins.push_back(login);
    return site;
}

// The settings' record of a phone paired earlier.
inline std::shared_ptr<wire::OSXDeviceInfo> pairedPhoneRecord(
    const std::optional<std::string>& deviceId, const std::string& bleId,
    const std::optional<std::string>& appVersion, const std::optional<std::string>& publicKey) {
    return std::make_shared<wire::OSXDeviceInfo>(
        deviceId, bleId, 0, std::string("Test iPhone"), std::string("iPhone9,3"),
        std::string("0011223344556677"), 80, 2, std::string("10.3.1"), appVersion, 1, false, false,
        nullptr, publicKey);
}

// Counts what the service asked the application service to show.
struct RecordingDelegate : RemotePhoneServiceDelegate {
    std::atomic<int> showExpecting{0}, hideExpecting{0}, notAuthorized{0}, showWaiting{0},
        hideWaiting{0}, accessDenied{0}, accessTimeout{0}, firstFill{0}, updatedDeviceId{0};
    void remoteMobileShowExpectingPopover(Service&) override { ++showExpecting; }
    void remoteMobileHideExpectingPopover(Service&) override { ++hideExpecting; }
    void remoteMobileShowClientNotAuthorized(Service&) override { ++notAuthorized; }
    void remoteMobileShowWaitingPopover(Service&) override { ++showWaiting; }
    void remoteMobileHideWaitingPopover(Service&) override { ++hideWaiting; }
    void remoteMobileAccessDenyToSite(Service&, const std::string&) override { ++accessDenied; }
    void remoteMobileAccessTimeoutToSite(Service&, const std::string&) override { ++accessTimeout; }
    void remoteMobileShowFirstFillGuidePopover(Service&) override { ++firstFill; }
    void remoteMobileShowUpdatedDeviceIdForPairedDevice(Service&) override { ++updatedDeviceId; }
};

}  // namespace lumvane::remotetesting
