// Scalar preferences, the rating state and the pong flags word.
#include <cmath>

#include "idl/protocols.h"
#include "runtime/Identifiers.h"
#include "settings/SettingsStore.h"

namespace lumvane {

namespace {

using Text = SettingsStore::Text;

double secondsSince1970(SettingsStore::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

int64_t wholeSecondsSince1970(SettingsStore::Date date) {
    // duration_cast truncates toward zero, before 1970 as well.
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

}  // namespace

// Each accessor reads or writes one field of one record; the key names its cache entry.
#define LUMVANE_TEXT_GETTER(getter, record, field, key)                                   \
    Text SettingsStore::getter() {                                                          \
        return strValueFromCacheForKey(std::string(key), [](SettingsStore& s) -> Text {     \
            return s.record().field();                                                    \
        });                                                                               \
    }
#define LUMVANE_TEXT_ACCESSORS(getter, Setter, record, key, mask)                         \
    LUMVANE_TEXT_GETTER(getter, record, getter, key)                                      \
    void SettingsStore::set##Setter(const Text& value) {                                    \
        updateForCacheKey(std::string(key), [value](SettingsStore& s) -> SettingsStoreComponents { \
            s.record().set##Setter(value);                                                \
            return mask;                                                                  \
        });                                                                               \
    }
#define LUMVANE_FLAG_ACCESSORS(getter, Setter, record, key, mask)                         \
    bool SettingsStore::getter() {                                                          \
        return numValueFromCacheForKey(std::string(key),                                  \
                                       [](SettingsStore& s) -> std::optional<int64_t> {     \
                                           return s.record().getter() ? 1 : 0;            \
                                       })                                                 \
                   .value_or(0) != 0;                                                     \
    }                                                                                     \
    void SettingsStore::set##Setter(bool value) {                                           \
        updateForCacheKey(std::string(key), [value](SettingsStore& s) -> SettingsStoreComponents { \
            s.record().set##Setter(value);                                                \
            return mask;                                                                  \
        });                                                                               \
    }
#define LUMVANE_INT32_ACCESSORS(getter, Setter, record, key, mask)                        \
    int32_t SettingsStore::getter() {                                                       \
        return static_cast<int32_t>(                                                      \
            numValueFromCacheForKey(std::string(key),                                     \
                                    [](SettingsStore& s) -> std::optional<int64_t> {        \
                                        return s.record().getter();                       \
                                    })                                                    \
                .value_or(0));                                                            \
    }                                                                                     \
    void SettingsStore::set##Setter(int32_t value) {                                        \
        updateForCacheKey(std::string(key), [value](SettingsStore& s) -> SettingsStoreComponents { \
            s.record().set##Setter(value);                                                \
            return mask;                                                                  \
        });                                                                               \
    }

LUMVANE_TEXT_ACCESSORS(clientId, ClientId, osxSettings, "clientId", 0)
LUMVANE_TEXT_GETTER(appVersion, osxSettings, appVersion, "appVersion")
LUMVANE_FLAG_ACCESSORS(startAtLogin, StartAtLogin, osxSettings, "startAtLogin", 0)
LUMVANE_FLAG_ACCESSORS(sendReports, SendReports, osxSettings, "sendReports", 0)
LUMVANE_FLAG_ACCESSORS(resetSendReports, ResetSendReports, osxSettings, "resetSendReports", 0)
LUMVANE_INT32_ACCESSORS(loggingLevel, LoggingLevel, osxSettings, "loggingLevel", 0)
LUMVANE_TEXT_ACCESSORS(clientSecret, ClientSecret, osxEncryptedSettings, "clientSecret", 0)
LUMVANE_TEXT_GETTER(clientSecretKey, osxEncryptedSettings, secretKey, "clientSecretKey")
LUMVANE_TEXT_ACCESSORS(backupLocation, BackupLocation, osxSettings, "backupLocation", 0)
LUMVANE_TEXT_ACCESSORS(altBackupLocation, AltBackupLocation, osxSettings, "altBackupLocation", 0)
LUMVANE_TEXT_ACCESSORS(lastBackupFilePath, LastBackupFilePath, osxSettings, "lastBackupFilePath", 0)
LUMVANE_FLAG_ACCESSORS(userChangedBackupLocation, UserChangedBackupLocation, osxSettings,
                       "userChangedBackupLocation", 0)
LUMVANE_TEXT_ACCESSORS(lastSafariExtVersion, LastSafariExtVersion, osxSettings,
                       "lastSafariExtVersion", 0)
LUMVANE_TEXT_ACCESSORS(lastChromeExtVersion, LastChromeExtVersion, osxSettings,
                       "lastChromeExtVersion", 0)
LUMVANE_FLAG_ACCESSORS(paused, Paused, osxSettings, "paused", SettingsStoreComponentPaused)
LUMVANE_FLAG_ACCESSORS(osxExtendedMode, OsxExtendedMode, osxSettings, "osxExtendedMode",
                       SettingsStoreComponentSwitches)
LUMVANE_FLAG_ACCESSORS(extensionExtendedMode, ExtensionExtendedMode, osxSettings,
                       "extensionExtendedMode", SettingsStoreComponentSwitches)
LUMVANE_FLAG_ACCESSORS(updateToPrerelease, UpdateToPrerelease, osxSettings, "updateToPrerelease",
                       SettingsStoreComponentSwitches)
LUMVANE_FLAG_ACCESSORS(enableBLETesting, EnableBLETesting, osxSettings, "enableBLETesting",
                       SettingsStoreComponentSwitches)
LUMVANE_FLAG_ACCESSORS(supportYubiKey, SupportYubiKey, osxSettings, "supportYubiKey",
                       SettingsStoreComponentSwitches)
LUMVANE_FLAG_ACCESSORS(firstFillGuideShowed, FirstFillGuideShowed, osxSettings,
                       "firstFillGuideShowed", 0)
LUMVANE_FLAG_ACCESSORS(doneWizard, DoneWizard, osxSettings, "doneWizard", 0)
LUMVANE_FLAG_ACCESSORS(skipUntilOnline, SkipUntilOnline, osxSessionSettings, "skipUntilOnline",
                       SettingsStoreComponentSession)
LUMVANE_INT32_ACCESSORS(wizardSafariState, WizardSafariState, osxSessionSettings,
                        "wizardSafariState", SettingsStoreComponentSession)
LUMVANE_INT32_ACCESSORS(wizardChromeState, WizardChromeState, osxSessionSettings,
                        "wizardChromeState", SettingsStoreComponentSession)
LUMVANE_TEXT_ACCESSORS(expectedDeviceId, ExpectedDeviceId, osxSessionSettings, "expectedDeviceId",
                       SettingsStoreComponentSession)
LUMVANE_TEXT_ACCESSORS(pairingHardwareId, PairingHardwareId, osxSessionSettings,
                       "pairingHardwareId", SettingsStoreComponentSession)

#undef LUMVANE_TEXT_GETTER
#undef LUMVANE_TEXT_ACCESSORS
#undef LUMVANE_FLAG_ACCESSORS
#undef LUMVANE_INT32_ACCESSORS

uint64_t SettingsStore::appVersionCode() {
    return static_cast<uint64_t>(
        numValueFromCacheForKey(std::string("appVersionCode"),
                                [](SettingsStore& s) -> std::optional<int64_t> {
                                    const auto& v = s.osxSettings().appVersion();
                                    return static_cast<int64_t>(v ? Identifiers::versionCode(*v) : 0);
                                })
            .value_or(0));
}

// ---- records --------------------------------------------------------------------------------

std::shared_ptr<wire::GeneratorSettings> SettingsStore::generatorSettings() {
    return valueFromSettings<std::shared_ptr<wire::GeneratorSettings>>(
               [](SettingsStore& s) -> std::optional<std::shared_ptr<wire::GeneratorSettings>> {
                   const auto& stored = s.osxSettings().generator();
                   if (!stored) return std::nullopt;
                   auto copy = std::make_shared<wire::GeneratorSettings>(*stored);
                   if (stored->config()) {
                       copy->setConfig(std::make_shared<wire::GeneratorConfig>(*stored->config()));
                   }
                   return copy;
               })
        .value_or(nullptr);
}

void SettingsStore::setGeneratorSettings(const std::shared_ptr<wire::GeneratorSettings>& value) {
    std::shared_ptr<wire::GeneratorSettings> copy;
    if (value) {
        copy = std::make_shared<wire::GeneratorSettings>(*value);
        if (value->config()) copy->setConfig(std::make_shared<wire::GeneratorConfig>(*value->config()));
    }
    updateSettings([copy](SettingsStore& s) -> SettingsStoreComponents {
        s.osxSettings().setGenerator(copy);
        return SettingsStoreComponentGenerator;
    });
}

std::shared_ptr<wire::CertSettings> SettingsStore::clientCert() {
    using Cached = std::shared_ptr<const wire::CertSettings>;
    auto cached = valueFromCacheForKey<Cached>(
        std::string("clientCert"), [](SettingsStore& s) -> std::optional<Cached> {
            const auto& stored = s.osxEncryptedSettings().clientCert();
            if (!stored) return std::nullopt;
            return std::make_shared<const wire::CertSettings>(*stored);
        });
    if (!cached || !*cached) return nullptr;
    return std::make_shared<wire::CertSettings>(**cached);
}

void SettingsStore::setClientCert(const std::shared_ptr<wire::CertSettings>& value) {
    auto copy = value ? std::make_shared<wire::CertSettings>(*value) : nullptr;
    updateForCacheKey(std::string("clientCert"), [copy](SettingsStore& s) -> SettingsStoreComponents {
        s.osxEncryptedSettings().setClientCert(copy);
        return SettingsStoreComponentClientCert;
    });
}

// ---- times ----------------------------------------------------------------------------------

SettingsStore::Date SettingsStore::lastBackupTime() {
    auto date = valueFromCacheForKey<Date>(std::string("lastBackupTime"),
                                           [](SettingsStore& s) -> std::optional<Date> {
                                               return Date(std::chrono::seconds(
                                                   s.osxSettings().lastBackupTime()));
                                           });
    return date.value_or(Date{});
}

void SettingsStore::setLastBackupTime(const std::optional<Date>& value) {
    const int64_t seconds = value ? wholeSecondsSince1970(*value) : 0;
    updateForCacheKey(std::string("lastBackupTime"),
                      [seconds](SettingsStore& s) -> SettingsStoreComponents {
                          s.osxSettings().setLastBackupTime(seconds);
                          return 0;
                      });
}

// ---- rating -----------------------------------------------------------------------------------

bool SettingsStore::showRateView() {
    return valueFromSettings<bool>([](SettingsStore& s) -> std::optional<bool> {
               const auto& r = s.osxSettings();
               return !r.skipRate() && r.rateTriggerCounter() <= 0 &&
                      secondsSince1970(s.now()) > static_cast<double>(r.nextRateTime());
           })
        .value_or(false);
}

void SettingsStore::rateTriggerTick() {
    // A counter: merged into a later write.
    updateCaches([](SettingsStore& s) -> SettingsStoreComponents {
        auto& r = s.osxSettings();
        if (r.rateTriggerCounter() > 0) r.setRateTriggerCounter(r.rateTriggerCounter() - 1);
        return 0;
    });
}

void SettingsStore::skipRate() {
    updateSettings([](SettingsStore& s) -> SettingsStoreComponents {
        s.osxSettings().setNextRateTime(
            static_cast<int64_t>(std::trunc(secondsSince1970(s.now()) + 86400.0)));
        return 0;
    });
}

void SettingsStore::cancelRate() {
    updateSettings([](SettingsStore& s) -> SettingsStoreComponents {
        s.osxSettings().setSkipRate(true);
        return 0;
    });
}

void SettingsStore::successRate() { cancelRate(); }

// ---- pong flags ---------------------------------------------------------------------------------

int64_t SettingsStore::getPongFlagsFromLoggingLevel(int32_t loggingLevel) {
    switch (loggingLevel) {
        case 11: return wire::protocolsConstants::LOG_LEVEL_INFO();
        case 12: return wire::protocolsConstants::LOG_LEVEL_DEBUG();
        case 13: return wire::protocolsConstants::LOG_LEVEL_VERBOSE();
        default: return wire::protocolsConstants::LOG_LEVEL_OFF();
    }
}

int64_t SettingsStore::pongFlags() {
    // A change queued before this call has not run yet: wait for it like any getter.
    if (queuedChanges_.load() == 0) {
        const int64_t kept = pongFlags_.load();
        if (kept != kNoPongFlags) return kept;
    }
    return numValueFromSettings([](SettingsStore& s) -> std::optional<int64_t> {
               const auto& r = s.osxSettings();
               int64_t flags = getPongFlagsFromLoggingLevel(r.loggingLevel());
               if (r.sendReports()) flags |= wire::protocolsConstants::GA_ENABLED();
               if (r.extensionExtendedMode()) flags |= wire::protocolsConstants::EXTENDED_MODE_ENABLED();
               const auto& paired = r.pairedDevices();
               if (!paired || paired->empty()) {
                   flags |= wire::protocolsConstants::DEVICE_STATE_DONTPAIRED();
               } else {
                   const auto& first = paired->begin()->second;
                   flags |= (first && first->online()) ? wire::protocolsConstants::DEVICE_STATE_ONLINE()
                                                       : wire::protocolsConstants::DEVICE_STATE_OFFLINE();
               }
               // No change runs beside a read block, and the next one drops the word.
               s.pongFlags_.store(flags);
               return flags;
           })
        .value_or(wire::protocolsConstants::DEVICE_STATE_DONTPAIRED());
}

}  // namespace lumvane
