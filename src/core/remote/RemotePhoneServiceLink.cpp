// What the phone link, the connections, the settings and the explorer tell the service.

#include <algorithm>
#include <any>

#include "phonelink/KnownPeripheralStore.h"
#include "core/clipboard/Clipboard.h"
#include "core/remote/RemoteCallSkeleton.h"
#include "core/remote/RemotePhoneService.h"
#include "protocol/StandardErrors.h"
#include "runtime/NamedWaits.h"
#include "runtime/log/Log.h"

namespace lumvane {

using remotecall::callPhone;
using remotecall::kTag;
using remotecall::sameId;
using remotecall::show;

// ---- Link callbacks --------------------------------------------------------------------

void RemotePhoneService::blecClientDidBluetoothStateChange(RemotePhoneClient&, bool on) {
    LV_LOG_VERBOSE(kTag, "enabledBluetooth = {}", on);
    bluetoothOn_ = on;
    if (auto d = delegate()) d->remoteMobileClientDidBluetoothStateUpadate(*this, on);
}

std::shared_ptr<MutablePhoneInfo>
RemotePhoneService::blecClientGetPairedDeviceInfoByBLEId(RemotePhoneClient&,
                                                                  const std::string& bleId) {
    auto record = settings_->pairedDeviceByHardwareId(bleId);
    if (!record) record = settings_->onlineDeviceByHardwareId(bleId);
    LV_LOG_DEBUG(kTag, "deviceInfo != ((void *)0) = {}", record != nullptr);
    if (!record) return nullptr;
    return std::make_shared<MutablePhoneInfo>(record->deviceId(), record->token(),
                                                   record->name(), record->model(),
                                                   record->osVersion(), record->appVersion());
}

void RemotePhoneService::blecClientDidFindTransportFactory(
    RemotePhoneClient&, const std::shared_ptr<RemotePhoneTransport>& transport) {
    LV_LOG_DEBUG_BEGIN(kTag);
    if (!transport) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onlinedTransportFactory_ = transport;
    }
    transport->setDelegate(std::weak_ptr<RemotePhoneTransportDelegate>(shared_from_this()));
    auto info = transport->deviceInfo()->snapshot();
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    if (auto record = settings_->pairedDeviceByHardwareId(info.bleId)) {
        LV_LOG_INFO(kTag, "go to online exist paired device: '<{}> {}'", show(info.bleId),
                     show(info.name));
        settings_->updateDeviceInfoWithDeviceId(
            info.did, info.bleId, static_cast<int32_t>(info.rssi), info.name, info.model,
            info.token, static_cast<int32_t>(info.batteryLevel),
            static_cast<int32_t>(info.batteryState), info.osVersion, info.appVersion,
            static_cast<int32_t>(info.appState), true);
        after(1.0, [weak, info] {
            auto self = weak.lock();
            if (!self) return;
            if (sameId(self->settings_->expectedDeviceId(), info.did)) {
                LV_LOG_INFO(kTag, "live expected timer for device: '<{}> {}'", show(info.bleId),
                             show(info.name));
                self->settings_->setExpectedDeviceId(std::nullopt);
                self->waits_->releaseForName(kWaitRemoteNotification, std::any(std::string()));
            } else {
                self->updateSiteCacheForHardwareId(info.bleId);
                self->getBackupForHardwareId(info.bleId);
            }
        });
    } else if (auto oldId = settings_->pairedDeviceHardwareIdByDeviceId(info.did);
               oldId && settings_->pairedDeviceByHardwareId(oldId)) {
        LV_LOG_INFO(kTag, "update online paired device: <{}> to <{}>", *oldId, show(info.bleId));
        auto moved = settings_->pairedDeviceByHardwareId(oldId);
        moved->setHardwareId(info.bleId);
        settings_->removePairedDeviceAtHardwareId(oldId);
        settings_->addPairedDevice(moved);
    } else {
        LV_LOG_INFO(kTag, "find online device to pair: '<{}> {}'", show(info.bleId),
                     show(info.name));
        after(1.0, [weak] {
            if (auto self = weak.lock())
                self->waits_->releaseForName(kWaitPairToDevice, std::any(std::string()));
        });
    }
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::blecClientDidLostTransportFactory(
    RemotePhoneClient&, const std::shared_ptr<RemotePhoneTransport>& transport) {
    LV_LOG_DEBUG_BEGIN(kTag);
    std::shared_ptr<RemotePhoneTransport> current;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current = onlinedTransportFactory_;
    }
    if (current) current->setDelegate({});
    if (transport) {
        auto bleId = transport->deviceInfo()->bleId();
        if (auto record = bleId ? settings_->pairedDeviceByHardwareId(bleId) : nullptr) {
            LV_LOG_DEBUG(kTag, "go to offline paired device: '<{}> {}'",
                          show(record->hardwareId()), show(record->name()));
            settings_->updateDeviceInfoWithDeviceId(
                record->deviceId(), record->hardwareId(), record->rssi(), record->name(),
                record->model(), record->token(), record->batteryLevel(), record->batteryState(),
                record->osVersion(), record->appVersion(), 0, false);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onlinedTransportFactory_.reset();
    }
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::blecClientDidInvalidateDeviceId(RemotePhoneClient&) {
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->client_) self->client_->stop();
        auto device = self->settings_->firstPairedDevice();
        self->unpairFromDevice(device ? device->deviceId() : std::nullopt);
        if (auto d = self->delegate()) d->remoteMobileShowUpdatedDeviceIdForPairedDevice(*self);
    });
}

void RemotePhoneService::blecClientDidChangePairingStatus(RemotePhoneClient&,
                                                                   const std::string& status) {
    ProcessHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = currentProcessHandler_;
    }
    if (handler) handler(status);
}

void RemotePhoneService::blecThriftTransportFactoryDidDeviceInfoUpdated(
    const std::shared_ptr<RemotePhoneTransport>& transport) {
    if (!transport) return;
    std::lock_guard<std::recursive_mutex> transportLock(transport->objectLock());
    auto info = transport->deviceInfo()->snapshot();
    bool pairing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pairing = info.authResponseData && currentAuthKey_ && !currentClientSecret_;
    }
    if (pairing) {
        continuePairingLocked(transport);
        return;
    }
    auto record = settings_->pairedDeviceByHardwareId(info.bleId);
    if (!record) record = settings_->onlineDeviceByHardwareId(info.bleId);
    if (!record) return;
    LV_LOG_VERBOSE(kTag, "di.appState = {}, blecThriftTransport.deviceInfo.appState = {}",
                    record->appState(), info.appState);
    settings_->updateDeviceInfoWithDeviceId(
        info.did, info.bleId, static_cast<int32_t>(info.rssi), info.name, info.model, info.token,
        static_cast<int32_t>(info.batteryLevel), static_cast<int32_t>(info.batteryState),
        info.osVersion, info.appVersion, static_cast<int32_t>(info.appState), true);
}

void RemotePhoneService::blecThriftTransportFactoryDidDBUpdated(
    const std::shared_ptr<RemotePhoneTransport>& transport) {
    if (!transport) return;
    auto bleId = transport->deviceInfo()->bleId();
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    async([weak, bleId] {
        if (auto self = weak.lock()) self->updateSiteCacheForHardwareId(bleId);
    });
}

void RemotePhoneService::blecThriftTransportFactoryDidNeedCommunicationTypeUpdated(
    const std::shared_ptr<RemotePhoneTransport>& transport, uint64_t type) {
    LV_LOG_DEBUG(kTag, "type = {}", type);
    if (!transport) return;
    auto bleId = transport->deviceInfo()->bleId();
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    switch (type) {
        case 0:
            if (backupRestoreProcessing_) {
                if (auto d = delegate()) d->remoteMobileCancelLoadOrSaveBackUp(*this);
            }
            break;
        case 1:
            after(5.0, [weak, bleId] {
                if (auto self = weak.lock()) self->getBackupForHardwareId(bleId);
            });
            break;
        case 2:
            backupRestoreQueue_->async([weak, transport] {
                if (auto self = weak.lock()) self->restoreToTransport(transport);
            });
            break;
        case 3:
            async([weak, bleId] {
                if (auto self = weak.lock()) self->getAccountForClipboardForHardwareId(bleId);
            });
            break;
        case 4:
            async([weak, bleId] {
                if (auto self = weak.lock()) self->getURLToOpenForHardwareId(bleId);
            });
            break;
        default:
            break;
    }
}

void RemotePhoneService::restoreToTransport(
    const std::shared_ptr<RemotePhoneTransport>& transport) {
    backupRestoreProcessing_ = true;
    auto info = transport->deviceInfo()->snapshot();
    callPhone("did fail to set backUp to device", info.bleId, info.name, [&] {
        // The vault goes only to the paired phone, whoever asks for it.
        if (!transportBelongsToPairedPhone(transport)) {
            LV_LOG_ERROR(kTag,
                          "did refuse to set backUp to device: '<{}> {}': not the paired phone",
                          show(info.bleId), show(info.name));
        } else {
            Bytes buffer;
            std::shared_ptr<wire::Error> error;
            if (auto d = delegate()) {
                error = d->remoteMobileCanLoadBackUp(*this, buffer);
            } else {
                error = StandardErrors::internalException(std::string("no backup to restore"));
            }
            LV_LOG_INFO(kTag, "set backUp to device: '<{}> {}'", show(info.bleId),
                         show(info.name));
            auto request =
                std::make_shared<wire::SetBackUp>(options_.nextRequest(), clientAuth(),
                                               std::optional<Bytes>(std::move(buffer)), error);
            createMobileStorageServiceWithTransportFactory(transport)->setBackUp(request);
        }
    });
    backupRestoreProcessing_ = false;
}

void RemotePhoneService::settingsDidUpdated(SettingsStore&,
                                                     SettingsStoreComponents components) {
    if (components & SettingsStoreComponentSwitches) {
        // The same rule as at start-up and for each request: both switches must be on.
        if (FeatureSwitches::yubikey(*settings_)) {
            startU2F();
        } else {
            stopU2F();
        }
    }
}

void RemotePhoneService::blecPeripheralStoreDidUpdate(KnownPeripheralStore&) {
    storeBlePeripherals();
}

// ---- Explorer callbacks: phones seen around the Mac become the session's online records.

void RemotePhoneService::blecExplorerOnStateChange(PhoneExplorer&, bool on) {
    LV_LOG_DEBUG(kTag, "running = {}", on);
}

void RemotePhoneService::blecExplorerOnDidFindDevice(
    PhoneExplorer&, const std::optional<std::string>& deviceId) {
    auto bleId = deviceId ? store_->bleIdByDeviceId(*deviceId) : std::nullopt;
    LV_LOG_DEBUG(kTag, "deviceId = {}, bleId = {}", show(deviceId), show(bleId));
    // Without the radio address there is no record to key: nothing to add.
    if (!bleId || settings_->onlineDeviceByHardwareId(bleId)) return;
    auto record = std::make_shared<wire::OSXDeviceInfo>(
        deviceId, bleId, 0, store_->deviceNameByDeviceId(*deviceId),
        store_->deviceModelNameByDeviceId(*deviceId), std::nullopt, 0, 0,
        store_->osVersionByDeviceId(*deviceId), std::nullopt, 0, true, true, nullptr, std::nullopt);
    settings_->addOnlineDevice(record);
}

void RemotePhoneService::blecExplorerOnDidUpdateDevice(
    PhoneExplorer&, const std::optional<std::string>& deviceId) {
    auto bleId = deviceId ? store_->bleIdByDeviceId(*deviceId) : std::nullopt;
    LV_LOG_DEBUG(kTag, "deviceId = {}, bleId = {}", show(deviceId), show(bleId));
    if (!bleId) return;
    auto name = store_->deviceNameByDeviceId(*deviceId);
    auto model = store_->deviceModelNameByDeviceId(*deviceId);
    auto osVersion = store_->osVersionByDeviceId(*deviceId);
    LV_LOG_DEBUG(kTag, "deviceName = {}, deviceModel = {}, osVersion = {}", show(name),
                  show(model), show(osVersion));
    // The explorer learns no push token, app version, battery or app state: what the
    // record already holds stays (a paired phone keeps its token, so it can be woken).
    auto known = settings_->pairedDeviceByHardwareId(bleId);
    if (!known) known = settings_->onlineDeviceByHardwareId(bleId);
    settings_->updateDeviceInfoWithDeviceId(
        deviceId, bleId, known ? known->rssi() : 0, name, model,
        known ? known->token() : std::nullopt, known ? known->batteryLevel() : 0,
        known ? known->batteryState() : 0, osVersion, known ? known->appVersion() : std::nullopt,
        known ? known->appState() : 0, true);
}

void RemotePhoneService::blecExplorerOnDidLostDevice(
    PhoneExplorer&, const std::optional<std::string>& deviceId) {
    auto bleId = deviceId ? store_->bleIdByDeviceId(*deviceId) : std::nullopt;
    LV_LOG_DEBUG(kTag, "deviceId = {}, bleId = {}", show(deviceId), show(bleId));
    if (bleId) settings_->removeOnlineDeviceAtHardwareId(bleId);
}

}  // namespace lumvane
