// Getting the paired phone online (a push wakes it) and the keys its connection is sealed with.

#include <algorithm>
#include <any>

#include <fmt/format.h>

#include "phonelink/KnownPeripheralStore.h"
#include "core/remote/RemoteCallSkeleton.h"
#include "core/remote/RemotePhoneService.h"
#include "crypto/AesCbc.h"
#include "crypto/HashKeys.h"
#include "protocol/PasswordEncoding.h"
#include "protocol/StandardErrors.h"
#include "protocol/services/ProtocolFactories.h"
#include "runtime/Base64.h"
#include "runtime/HexString.h"
#include "runtime/Identifiers.h"
#include "runtime/NamedWaits.h"
#include "runtime/log/Log.h"

namespace lumvane {

using remotecall::callPhone;
using remotecall::kTag;
using remotecall::sameId;
using remotecall::show;

namespace {

std::string jsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

}  // namespace

// ---- Online transport ------------------------------------------------------------------

std::string RemotePhoneService::pushPayload(const std::string& message) {
    const std::string blanks(84, ' ');
    auto b = [&](size_t n) { return blanks.substr(0, n); };
    // Appended piece by piece: GCC 12 warns (-Wrestrict, a false positive) on
    // "literal" + std::string&&.
    std::string payload = "{";
    payload += b(56) + "\"aps\":{" + b(76) + "\"alert\":\"" + jsonEscape(message) + "\"," + b(68) +
               "\"category\": \"LUMVANE_GLOBAL\"," + b(52) + "\"sound\": \"radar.mp3\"" + b(61) +
               "}" + b(84) + "}";
    return payload;
}

std::shared_ptr<RemotePhoneTransport> RemotePhoneService::getOnlineTransportFactory() {
    LV_LOG_DEBUG_BEGIN(kTag);
    if (!onlinedTransportFactory()) {
        requestDeviceToOnline(options_.notificationMessage);
        if (onlinedTransportFactory()) {
            for (int poll = 0; poll < kAppStatePolls; ++poll) {
                auto transport = onlinedTransportFactory();
                uint32_t state = transport ? transport->deviceInfo()->appState() : 0;
                if (state != 0 && state != 2) break;
                clock_->sleepUntil(clock_->deadlineAfter(0.1));
            }
        }
    }
    auto transport = onlinedTransportFactory();
    LV_LOG_DEBUG(kTag, "self.onlinedTransportFactory.deviceInfo.bleId = {}",
                  transport ? show(transport->deviceInfo()->bleId()) : "(null)");
    LV_LOG_DEBUG_END(kTag);
    return transport;
}

bool RemotePhoneService::requestDeviceToOnline(const std::string& message) {
    LV_LOG_DEBUG_BEGIN(kTag);
    LV_LOG_DEBUG(kTag, "message = {}", message);
    auto device = settings_->firstPairedDevice();
    if (!device) {
        LV_LOG_DEBUG(kTag, "deviceInfo == nil");
        LV_LOG_DEBUG_ALT_END(kTag);
        return false;
    }
    bool ret = false;
    try {
        if (settings_->expectedDeviceId()) {
            LV_LOG_DEBUG(kTag, "sessionsettings.expectedDeviceId != nil");
            LV_LOG_DEBUG_ALT_END(kTag);
            return false;
        }
        const auto& token = device->token();
        if (!token || token->empty()) {
            LV_LOG_INFO(kTag, "don't send push notification to device: '<{}> {}'",
                         show(device->hardwareId()), show(device->name()));
        } else {
            LV_LOG_INFO(kTag, "send push notification to device: '<{}> {}'",
                         show(device->hardwareId()), show(device->name()));
            PushNotification notification;
            std::string payload = pushPayload(message);
            notification.payload.assign(payload.begin(), payload.end());
            notification.deviceToken = hexData(*token);
            notification.identifier = 1;
            notification.expiration = 10;
            notification.expires = true;
            notification.priority = 10;
            auto push = pusher();
            std::optional<std::string> error =
                push ? push->sendNotification(notification)
                     : std::optional<std::string>("no connection to the push service");
            if (error) {
                LV_LOG_ERROR(kTag,
                              "did fail to send push notification to device: '<{}> {}' with "
                              "error: {}",
                              show(device->hardwareId()), show(device->name()), *error);
                LV_LOG_FAIL(DEBUG, kTag, "{}", *error);
                return false;
            }
            LV_LOG_INFO(kTag, "did send push notification to device: '<{}> {}'",
                         show(device->hardwareId()), show(device->name()));
        }
        settings_->setExpectedDeviceId(device->deviceId());
        if (auto d = delegate()) d->remoteMobileShowExpectingPopover(*this);
        LV_LOG_TIME_BEGIN(DEBUG, kTag, "wait paired device to online");
        std::any response = waits_->waitWithName(kWaitRemoteNotification, kWakeUpTimeout);
        LV_LOG_TIME_END(DEBUG, kTag, "wait paired device to online");
        LV_LOG_DEBUG(kTag, "response = {}", response.has_value() ? "released" : "(null)");
        if (response.has_value()) {
            ret = true;
        } else {
            // The phone did not come: forget the wake-up, so that the next call pushes
            // again instead of failing at once until the phone happens to appear.
            settings_->setExpectedDeviceId(std::nullopt);
        }
        if (auto d = delegate()) d->remoteMobileHideExpectingPopover(*this);
    } catch (const std::exception& e) {
        LV_LOG_ERROR(kTag, "did fail to request device: '<{}> {}' to online with exception: {}",
                      show(device->hardwareId()), show(device->name()), e.what());
    }
    LV_LOG_DEBUG(kTag, "ret = {}", ret);
    LV_LOG_DEBUG_END(kTag);
    return ret;
}

std::shared_ptr<wire::StorageServiceClient>
RemotePhoneService::createStorageServiceWithTransportFactory(
    const std::shared_ptr<RemotePhoneTransport>& transport) {
    LimitedCompactProtocolFactory factory;
    return std::make_shared<wire::StorageServiceClient>(factory.getProtocol(transport->transport()));
}

std::shared_ptr<wire::MobileStorageServiceClient>
RemotePhoneService::createMobileStorageServiceWithTransportFactory(
    const std::shared_ptr<RemotePhoneTransport>& transport) {
    LimitedCompactProtocolFactory factory;
    return std::make_shared<wire::MobileStorageServiceClient>(
        factory.getProtocol(transport->transport()));
}

Bytes RemotePhoneService::decodeBase64(const std::string& text) {
    return base64DecodeBytes(text).value_or(Bytes{});
}

Bytes RemotePhoneService::secretKey() {
    auto text = settings_->clientSecretKey();
    return text ? decodeBase64(*text) : Bytes{};
}

// Whether the link to this phone must be encrypted: the phone's app says it can, or the
// paired record of this phone says so (a phone that suddenly reports an old or no app
// version does not turn encryption off), or a pairing runs (its approval carries the
// Mac's secret key).
bool RemotePhoneService::needsEncryption(
    const std::shared_ptr<RemotePhoneTransport>& transport) {
    const uint64_t minimum = Identifiers::versionCode(kMinEncryptedAppVersion);
    auto info = transport ? transport->deviceInfo()->snapshot() : PhoneInfoValues{};
    if (Identifiers::versionCode(info.appVersion.value_or("")) >= minimum) return true;
    if (pairingInProgress()) return true;
    auto record = settings_->pairedDeviceByHardwareId(info.bleId);
    if (!record && info.did) record = settings_->pairedDeviceByDeviceId(info.did);
    if (record) {
        // A paired phone always had the secret key handed over in its approval.
        return true;
    }
    return false;
}

std::optional<Bytes> RemotePhoneService::encryptKeyForBlecThriftTransportFactory(
    const std::shared_ptr<RemotePhoneTransport>& transport) {
    if (!needsEncryption(transport)) return std::nullopt;
    if (settings_->firstPairedDevice()) return secretKey();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (currentAuthKey_) return *currentAuthKey_;
    }
    return HashKeys::sha256FromString(std::string(kPhraseKeyText));
}

std::optional<std::vector<Bytes>>
RemotePhoneService::decryptKeysForBlecThriftTransportFactory(
    const std::shared_ptr<RemotePhoneTransport>& transport) {
    if (!needsEncryption(transport)) return std::nullopt;
    std::vector<Bytes> keys;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (currentAuthKey_) keys.push_back(*currentAuthKey_);
    }
    keys.push_back(secretKey());
    keys.push_back(HashKeys::sha256FromString(std::string(kPhraseKeyText)));
    return keys;
}

void RemotePhoneService::storeBlePeripherals() {
    std::vector<std::shared_ptr<wire::OSXBlecPeripheral>> list;
    for (const auto& p : store_->allBlePeripherals()) {
        uint64_t state = p->state();
        if (state == PeripheralStateFound) state = PeripheralStateSupported;
        list.push_back(std::make_shared<wire::OSXBlecPeripheral>(
            static_cast<int32_t>(state), p->bleId(), p->deviceId(), p->deviceName(),
            p->deviceModel(), p->osVersion(), p->appVersion()));
    }
    settings_->setAllBlePeripherals(list);
}

void RemotePhoneService::loadBlePeripherals() {
    // The saved records go back into the store, so that a phone known before the restart
    // (and its device id) is known again.
    std::vector<KnownPeripheralStore::Record> records;
    for (const auto& saved : settings_->allBlePeripherals()) {
        if (!saved || !saved->bleId() || saved->bleId()->empty()) continue;
        auto record = std::make_shared<LinkPeripheral>(*saved->bleId());
        int32_t state = saved->state();
        record->setState(state == PeripheralStateFound
                             ? PeripheralStateSupported
                             : static_cast<uint64_t>(std::max(state, 0)));
        record->setDeviceId(saved->deviceId());
        record->setDeviceName(saved->deviceName());
        record->setDeviceModel(saved->deviceModel());
        record->setOsVersion(saved->osVersion());
        record->setAppVersion(saved->appVersion());
        records.push_back(record);
    }
    store_->setAllBlePeripheralsFromArray(records);
}

bool RemotePhoneService::transportBelongsToPairedPhone(
    const std::shared_ptr<RemotePhoneTransport>& transport) {
    if (!transport) return false;
    auto info = transport->deviceInfo()->snapshot();
    if (!info.bleId) return false;
    auto record = settings_->pairedDeviceByHardwareId(info.bleId);
    if (!record) return false;
    // Same radio address but another phone application: not the paired phone.
    if (record->deviceId() && !sameId(record->deviceId(), info.did)) return false;
    return true;
}

std::shared_ptr<RemotePhoneTransport> RemotePhoneService::pairedTransportForHardwareId(
    const std::optional<std::string>& hardwareId) {
    auto transport = onlinedTransportFactory();
    if (!transport) return nullptr;
    if (hardwareId && transport->deviceInfo()->bleId() != hardwareId) return nullptr;
    return transportBelongsToPairedPhone(transport) ? transport : nullptr;
}

}  // namespace lumvane
