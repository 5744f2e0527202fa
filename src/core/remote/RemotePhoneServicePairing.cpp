// Pairing with a phone: the QR invitation, the approval the phone asks for, and unpairing.

#include <algorithm>
#include <any>

#include "core/remote/RemoteCallSkeleton.h"
#include "core/remote/RemotePhoneService.h"
#include "crypto/AesCbc.h"
#include "crypto/HashKeys.h"
#include "protocol/StandardErrors.h"
#include "runtime/NamedWaits.h"
#include "runtime/log/Log.h"

namespace lumvane {

using remotecall::callPhone;
using remotecall::copyAuth;
using remotecall::kTag;
using remotecall::sameId;
using remotecall::show;

// ---- Pairing ---------------------------------------------------------------------------

std::string RemotePhoneService::osVersionText(unsigned long major, unsigned long minor) {
    return fmt::format("OSX {:02}.{:02}", major, minor);
}

void RemotePhoneService::startPairWithAuthKey(const Bytes& authKey,
                                                       const std::string& authToken,
                                                       ProcessHandler process,
                                                       SuccessHandler success, FailHandler fail) {
    LV_LOG_DEBUG_BEGIN(kTag);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentAuthKey_ = authKey;
        currentClientSecret_.reset();
        currentPairingDeviceId_.reset();
        currentProcessHandler_ = std::move(process);
        currentSuccessHandler_ = std::move(success);
        currentFailHandler_ = std::move(fail);
        ++pairingGeneration_;
    }
    if (client_) {
        client_->stop();
        client_->startForAuthToken(authToken);
    }
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::stopPair() {
    LV_LOG_DEBUG_BEGIN(kTag);
    if (client_) client_->stop();
    std::lock_guard<std::mutex> lock(mutex_);
    currentAuthKey_.reset();
    currentClientSecret_.reset();
    currentPairingDeviceId_.reset();
    currentSuccessHandler_ = nullptr;
    currentFailHandler_ = nullptr;
    ++pairingGeneration_;
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::unpairFromDevice(const std::optional<std::string>& deviceId) {
    LV_LOG_DEBUG_BEGIN(kTag);
    LV_LOG_DEBUG(kTag, "unpair device id: {}", show(deviceId));
    if (client_) client_->stop();
    auto device = settings_->firstPairedDevice();
    settings_->unpairDeviceAtHardwareId(device ? device->hardwareId() : std::nullopt);
    if (device && device->deviceId()) store_->resetPeripheralByDeviceId(*device->deviceId());
    LV_LOG_DEBUG_END(kTag);
}

// Called holding the transport's lock when it reported the pairing answer.
void RemotePhoneService::continuePairingLocked(
    const std::shared_ptr<RemotePhoneTransport>& transport) {
    auto info = transport->deviceInfo()->snapshot();
    Bytes key;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!currentAuthKey_ || currentClientSecret_ || !info.authResponseData) return;
        key = *currentAuthKey_;
        generation = pairingGeneration_;
    }
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    // Both ends clear the pairing state first, then tell the pairing's owner, unless a
    // newer pairing (or stopPair) has replaced this one meanwhile.
    auto finish = [weak, generation](auto pick, auto argument) {
        auto self = weak.lock();
        if (!self) return;
        decltype(pick(*self)) handler;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->pairingGeneration_ != generation) return;
            self->currentAuthKey_.reset();
            self->currentClientSecret_.reset();
            self->currentPairingDeviceId_.reset();
            handler = pick(*self);
        }
        if (handler) handler(argument);
    };
    SuccessHandler success = [finish](uint32_t value) {
        finish([](RemotePhoneService& s) { return s.currentSuccessHandler_; }, value);
    };
    FailHandler fail = [finish](const std::shared_ptr<wire::Error>& error) {
        finish([](RemotePhoneService& s) { return s.currentFailHandler_; }, error);
    };

    Bytes plain = AesCbc::decryptData(*info.authResponseData, key);
    if (plain.empty()) {
        // An answer that does not open under the QR key is no pairing: never go on with
        // an empty secret.
        LV_LOG_ERROR(kTag, "did fail to read the pairing answer of device: '<{}> {}'",
                      show(info.bleId), show(info.name));
        {
            // Ends the pairing now: a further report of this phone (its battery, its app
            // state) must not fail the same pairing a second time.
            std::lock_guard<std::mutex> lock(mutex_);
            if (pairingGeneration_ == generation) currentAuthKey_.reset();
        }
        if (client_) {
            async([weak] {
                if (auto self = weak.lock()) self->client_->stop();
            });
        }
        async([fail] {
            fail(StandardErrors::internalException(std::string("pairing answer not readable")));
        });
        return;
    }
    std::string secret(plain.begin(), plain.end());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentClientSecret_ = secret;
        currentPairingDeviceId_ = info.did;
    }
    const std::string deviceId = info.did.value_or("");
    async([weak, deviceId, secret, success, fail] {
        if (auto self = weak.lock()) self->startPairToDevice(deviceId, secret, success, fail);
    });
}

void RemotePhoneService::startPairToDevice(const std::string& deviceId,
                                                    const std::string& clientSecret,
                                                    SuccessHandler success, FailHandler fail) {
    LV_LOG_DEBUG_BEGIN(kTag);
    LV_LOG_DEBUG(kTag, "pair to device id: {}", deviceId);
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    async([weak, deviceId, clientSecret, success, fail] {
        auto self = weak.lock();
        if (!self) return;
        if (self->client_)
            self->client_->startForDeviceId(deviceId, self->store_->bleIdByDeviceId(deviceId));
        auto online = self->onlinedTransportFactory();
        // The phone usually came online before this point (its pairing answer is read
        // during its handshake): then the release of the wait has already passed.
        if (!(online && sameId(online->deviceInfo()->did(), deviceId))) {
            LV_LOG_TIME_BEGIN(DEBUG, kTag, "wait device to online for pair");
            std::any response =
                self->waits_->waitWithName(kWaitPairToDevice, std::any(deviceId), kPairTimeout);
            LV_LOG_TIME_END(DEBUG, kTag, "wait device to online for pair");
            LV_LOG_DEBUG(kTag, "response: {}", response.has_value() ? "released" : "(null)");
            online = self->onlinedTransportFactory();
        }
        if (!online || !sameId(online->deviceInfo()->did(), deviceId)) {
            LV_LOG_DEBUG(kTag, "self.onlineTransportFactory == nil");
            if (self->client_) self->client_->stop();
            if (fail) fail(StandardErrors::requestTimedOut());
            return;
        }
        self->async([weak, online, clientSecret, success, fail] {
            if (auto self = weak.lock()) self->approveClient(online, clientSecret, success, fail);
        });
    });
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::approveClient(
    const std::shared_ptr<RemotePhoneTransport>& transport, const std::string& clientSecret,
    const SuccessHandler& success, const FailHandler& fail) {
    auto info = transport->deviceInfo()->snapshot();
    LV_LOG_INFO(kTag, "approve client to pair with device: '<{}> {}'", show(info.bleId),
                 show(info.name));
    callPhone(
        "did fail to approve client to pair with device", info.bleId, info.name,
        [&] {
            // Kept aside until the phone has accepted it.
            auto newAuth = std::make_shared<wire::Authentication>(settings_->clientId(), clientSecret);
            auto cert = settings_->clientCert();
            auto lastBackup = std::chrono::duration_cast<std::chrono::seconds>(
                                  settings_->lastBackupTime().time_since_epoch())
                                  .count();
            auto request = std::make_shared<wire::ApproveClientRequest>(
                options_.nextRequest(), copyAuth(newAuth), options_.clientName,
                options_.clientModel, options_.osVersion, settings_->appVersion(),
                static_cast<int64_t>(lastBackup), cert ? cert->publicKey() : std::nullopt,
                settings_->clientSecretKey());
            auto client = createMobileStorageServiceWithTransportFactory(transport);
            auto response = client->approveClient(request);
            auto error = response && response->info() ? response->info()->error() : nullptr;
            if (!response) error = StandardErrors::internalException(std::string("no approval answer"));
            if (error) {
                if (client_) client_->stop();
                LV_LOG_ERROR(
                    kTag,
                    "did fail to approve client to pair with device: '<{}> {}' with error: "
                    "{} {}",
                    show(info.bleId), show(info.name), error->category(), error->id());
                if (fail) fail(error);
                return;
            }
            LV_LOG_INFO(kTag, "did approve client to pair with device: '<{}> {}'",
                         show(info.bleId), show(info.name));
            LV_LOG_INFO(kTag, "  device id: {}", show(response->deviceId()));
            if (response->deviceInfoIsSet() && response->deviceInfo()) {
                const auto& d = *response->deviceInfo();
                LV_LOG_INFO(kTag, "  device name: {}", show(d.name()));
                LV_LOG_INFO(kTag, "  device model: {}", show(d.model()));
                LV_LOG_INFO(kTag, "  os version: {}", show(d.osVersion()));
                LV_LOG_INFO(kTag, "  app version: {}", show(d.appVersion()));
                LV_LOG_INFO(kTag, "  push token: {}", show(d.pushToken()));
            }
            // The link may not have read every detail yet; what the phone told in its answer
            // fills the gaps (without its push token a sleeping phone could never be woken).
            auto fill = [](std::optional<std::string>& field, const std::optional<std::string>& v) {
                if ((!field || field->empty()) && v && !v->empty()) field = v;
            };
            fill(info.did, response->deviceId());
            if (response->deviceInfoIsSet() && response->deviceInfo()) {
                const auto& d = *response->deviceInfo();
                fill(info.name, d.name());
                fill(info.model, d.model());
                fill(info.osVersion, d.osVersion());
                fill(info.appVersion, d.appVersion());
                fill(info.token, d.pushToken());
            }
            auto record = std::make_shared<wire::OSXDeviceInfo>(
                info.did, info.bleId, static_cast<int32_t>(info.rssi), info.name, info.model,
                info.token, static_cast<int32_t>(info.batteryLevel),
                static_cast<int32_t>(info.batteryState), info.osVersion, info.appVersion,
                static_cast<int32_t>(info.appState), true, true, nullptr,
                transport->peerPublicKey());
            // The record and the secret the phone now accepts reach the file together, and
            // before anyone hears of the pairing: a start that finds one without the other,
            // or neither after "paired" was shown, has lost the phone.
            if (!settings_->addPairedDeviceWithClientSecret(record, clientSecret)) {
                LV_LOG_ERROR(kTag,
                              "did fail to pair with device: '<{}> {}': the settings could not be "
                              "saved",
                              show(info.bleId), show(info.name));
                if (client_) client_->stop();
                if (fail) {
                    fail(StandardErrors::internalException(
                        std::string("the pairing could not be saved in the settings")));
                }
                return;
            }
            // What the link read while the phone was approving (its app state, its battery)
            // came while there was no record to take it; from here on reports reach the
            // record, and it takes the link's latest view now.
            const auto latest = transport->deviceInfo()->snapshot();
            if (latest.appState != info.appState || latest.batteryLevel != info.batteryLevel ||
                latest.batteryState != info.batteryState || latest.rssi != info.rssi) {
                settings_->updateDeviceInfoWithDeviceId(
                    record->deviceId(), record->hardwareId(), static_cast<int32_t>(latest.rssi),
                    record->name(), record->model(), record->token(),
                    static_cast<int32_t>(latest.batteryLevel),
                    static_cast<int32_t>(latest.batteryState), record->osVersion(),
                    record->appVersion(), static_cast<int32_t>(latest.appState), true);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                clientAuth_ = newAuth;
            }
            auto bleId = info.bleId;
            std::weak_ptr<RemotePhoneService> weak = weak_from_this();
            after(1.0, [weak, bleId] {
                if (auto self = weak.lock()) self->updateSiteCacheForHardwareId(bleId);
            });
            if (client_) client_->setPairedDeviceId(info.did, info.bleId);
            if (success) success(0);
        },
        [&](const std::exception& e) {
            if (fail) fail(StandardErrors::internalException(e));
        });
}

}  // namespace lumvane
