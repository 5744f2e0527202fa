#include "phonelink/PhoneExplorer.h"

#include <algorithm>
#include <exception>

#include "phonelink/PhoneLinkLog.h"
#include "runtime/DispatchQueue.h"

namespace lumvane {

namespace {

constexpr const char* kTags = "core|blec|explorer";
const std::string kDashes(54, '-');
const std::string kPluses(54, '+');
const std::string kBangs(54, '!');
const std::string kEquals(54, '=');

void logLine(blec::LogLevel level, const std::string& text, const char* tags = kTags) {
    blec::log(level, tags, text);
}

std::string phone(const ble::BlePeripheral& p) {
    return "'<" + peripheralId(p) + "> " + p.name().value_or("") + "'";
}

std::string describe(const ble::AdvertisementData& ad) {
    std::string out = "{";
    if (ad.localName) out += " name = " + *ad.localName + ";";
    if (ad.serviceUuids) {
        out += " services = (";
        for (const auto& s : *ad.serviceUuids) out += " " + s;
        out += " );";
    }
    if (ad.manufacturerData) {
        out += " manufacturerData = " + std::to_string(ad.manufacturerData->size()) + " bytes;";
    }
    if (ad.isConnectable)
        out += std::string(" connectable = ") + (*ad.isConnectable ? "1" : "0") + ";";
    if (ad.txPowerLevel) out += " txPower = " + std::to_string(*ad.txPowerLevel) + ";";
    return out + " }";
}

}  // namespace

std::shared_ptr<PhoneExplorer> PhoneExplorer::create(
    std::weak_ptr<PhoneExplorerDelegate> delegate, Options options) {
    auto self = std::make_shared<PhoneExplorer>(Token{}, std::move(delegate), std::move(options));
    auto made = makeCentralWithValidator(self, self, self->options_.queueLabel,
                                         self->options_.centralFactory,
                                         {.peripheralStore = self->store_,
                                          .clock = self->clock_,
                                          .notifyQueue = self->options_.delegateQueue});
    self->central_ = std::move(made.central);
    self->validator_ = std::move(made.validator);
    return self;
}

PhoneExplorer::PhoneExplorer(Token, std::weak_ptr<PhoneExplorerDelegate> delegate,
                                 Options options)
    : delegate_(std::move(delegate)),
      options_(std::move(options)),
      store_(options_.peripheralStore ? options_.peripheralStore
                                      : &KnownPeripheralStore::sharedStore()),
      clock_(options_.clock ? options_.clock : Clock::steady()),
      delegateQueue_(options_.delegateQueue
                         ? options_.delegateQueue
                         : DispatchQueue::create("com.tobrin.ios.explorer.notify")) {}

PhoneExplorer::~PhoneExplorer() {
    if (central_ && central_->centralManager() && central_->centralManager()->isScanning()) {
        central_->centralManager()->stopScan();
    }
}

bool PhoneExplorer::starting() const {
    std::lock_guard<std::recursive_mutex> lock(explorerLock_);
    return starting_;
}
bool PhoneExplorer::explorering() const {
    std::lock_guard<std::recursive_mutex> lock(wrapperLock_);
    return explorering_;
}
std::vector<std::string> PhoneExplorer::connectQueue() const {
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    return connectQueue_;
}

bool PhoneExplorer::poweredOn() const {
    return central_->centralManager()->state() == ble::CentralState::PoweredOn;
}

void PhoneExplorer::deliver(
    std::function<void(PhoneExplorerDelegate&, PhoneExplorer&)> call) {
    std::weak_ptr<PhoneExplorer> weak = weak_from_this();
    std::weak_ptr<PhoneExplorerDelegate> weakDelegate = delegate_;
    delegateQueue_->async([weak, weakDelegate, call = std::move(call)] {
        auto self = weak.lock();
        auto d = weakDelegate.lock();
        if (self && d) call(*d, *self);
    });
}

// ---- start and stop ---------------------------------------------------------------------------

void PhoneExplorer::start() {
    std::lock_guard<std::recursive_mutex> lock(explorerLock_);
    if (starting_) return;
    starting_ = true;
    if (poweredOn()) startExplorer();
}

void PhoneExplorer::stop() {
    std::lock_guard<std::recursive_mutex> lock(explorerLock_);
    if (!starting_) return;
    starting_ = false;
    if (poweredOn()) stopExplorer();
    std::lock_guard<std::recursive_mutex> queue(queueLock_);
    for (const auto& record : store_->allBlePeripherals()) {
        if (record->state() == PeripheralStateFound) {
            setBlecPeripheralState(PeripheralStateSupported, record);
            record->setNextConnectTime(blecNowSeconds(*clock_));
        }
    }
    connectQueue_.clear();
}

void PhoneExplorer::startExplorer() {
    {
        std::lock_guard<std::recursive_mutex> lock(wrapperLock_);
        try {
            if (explorering_) return;
            central_->centralManager()->scanForPeripherals({}, true);
            explorering_ = true;
            const uint64_t generation = ++tickGeneration_;
            std::weak_ptr<PhoneExplorer> weak = weak_from_this();
            dispatch_repeat_after_interval(
                central_->centralManagerQueue(),
                [weak, generation](bool* stop) {
                    auto self = weak.lock();
                    if (!self) {
                        *stop = true;
                        return;
                    }
                    {
                        std::lock_guard<std::recursive_mutex> queue(self->queueLock_);
                        if (self->validator_->blecPeripheral()) {
                            self->validator_->update();
                        } else {
                            self->validateNextAvailablePeripheral();
                        }
                    }
                    std::lock_guard<std::recursive_mutex> wrapper(self->wrapperLock_);
                    // A stop ends this loop; a later start runs a loop of its own.
                    if (!self->explorering_ || self->tickGeneration_ != generation) *stop = true;
                },
                kTickInterval);
        } catch (const std::exception& e) {
            logLine(blec::LogLevel::Error,
                    std::string("exception = '") + e.what() + "'\n*** First throw call stack:\n");
            return;
        }
    }
    deliver([](PhoneExplorerDelegate& d, PhoneExplorer& e) {
        d.blecExplorerOnStateChange(e, true);
    });
}

void PhoneExplorer::stopExplorer() {
    std::lock_guard<std::recursive_mutex> lock(wrapperLock_);
    if (!explorering_) return;
    explorering_ = false;
    central_->centralManager()->stopScan();
    deliver([](PhoneExplorerDelegate& d, PhoneExplorer& e) {
        d.blecExplorerOnStateChange(e, false);
    });
}

void PhoneExplorer::centralManagerDidUpdateState(ble::BleCentral& central) {
    const int state = static_cast<int>(central.state());
    if (state >= 0 && state <= 5) {
        logLine(blec::LogLevel::Debug,
                std::string("central.state = ") + ble::centralStateName(central.state()));
    }
    std::lock_guard<std::recursive_mutex> lock(explorerLock_);
    if (starting_) {
        if (central.state() == ble::CentralState::PoweredOn) {
            startExplorer();
        } else {
            stopExplorer();
        }
        return;
    }
    deliver([](PhoneExplorerDelegate& d, PhoneExplorer& e) {
        d.blecExplorerOnStateChange(e, false);
    });
}

// ---- the queue --------------------------------------------------------------------------------

bool PhoneExplorer::queuedLocked(const std::string& bleId) const {
    return std::find(connectQueue_.begin(), connectQueue_.end(), bleId) != connectQueue_.end();
}

void PhoneExplorer::queueOrValidateLocked(const std::shared_ptr<LinkPeripheral>& record,
                                            const std::shared_ptr<ble::BlePeripheral>& peripheral,
                                            const std::string& queuedText) {
    if (peripheral->state() != ble::PeripheralState::Disconnected || validator_->blecPeripheral()) {
        logLine(blec::LogLevel::Debug, queuedText + ": " + phone(*peripheral));
        connectQueue_.push_back(record->bleId());
    } else {
        validator_->validate(record);
    }
}

void PhoneExplorer::centralManagerDidDiscoverPeripheral(
    ble::BleCentral&, const std::shared_ptr<ble::BlePeripheral>& peripheral,
    const ble::AdvertisementData& ad, int rssi) {
    if (!peripheral) return;
    // Results still on their way when the scan stopped start nothing.
    if (!explorering()) return;
    // Phones running the app advertise connectable, without manufacturer data.
    if ((ad.isConnectable && !*ad.isConnectable) || ad.manufacturerData) return;
    if (!(ad.entryCount() == 1 && ad.isConnectable)) {
        logLine(blec::LogLevel::Verbose, kDashes);
        logLine(blec::LogLevel::Verbose, "advertisementData = " + describe(ad) +
                                             ", peripheral = " + phone(*peripheral) +
                                             ", RSSI = " + std::to_string(rssi));
        logLine(blec::LogLevel::Verbose, kDashes);
    }
    const std::string bleId = peripheralId(*peripheral);
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    if (auto record = store_->blePeripheralByBleId(bleId)) {
        const uint64_t state = record->state();
        logLine(blec::LogLevel::Verbose,
                "discover exist peripheral: " + phone(*peripheral) +
                    " state = " + LinkPeripheral::strBlecPeripheralStateByState(state));
        if (state != PeripheralStateUnknown && state != PeripheralStateAvailable &&
            state != PeripheralStateSupported) {
            return;
        }
        auto current = validator_->blecPeripheral();
        if (queuedLocked(bleId) || (current && current->bleId() == bleId)) return;
        logLine(blec::LogLevel::Debug, kPluses);
        queueOrValidateLocked(record, peripheral, "readd device to connect");
        logLine(blec::LogLevel::Debug, kPluses);
        return;
    }
    logLine(blec::LogLevel::Debug, kPluses);
    logLine(blec::LogLevel::Debug, "discover new peripheral: " + phone(*peripheral));
    auto record = std::make_shared<LinkPeripheral>(bleId);
    store_->setBlePeripheral(record, bleId);
    queueOrValidateLocked(record, peripheral, "add device to connect");
    logLine(blec::LogLevel::Debug, kPluses);
}

void PhoneExplorer::validateNextAvailablePeripheral() {
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    // A run already going on keeps the queue as it is.
    if (validator_->blecPeripheral()) return;
    const size_t n = connectQueue_.size();
    for (size_t i = 0; i < n && !connectQueue_.empty(); ++i) {
        const std::string bleId = connectQueue_.front();
        connectQueue_.erase(connectQueue_.begin());
        auto record = store_->blePeripheralByBleId(bleId);
        if (!record) continue;
        auto peripheral = central_->peripheralByBleId(bleId);
        if (!peripheral) {
            logLine(blec::LogLevel::Verbose, "peripheral == nil");
            store_->removeBlePeripheralByBleId(bleId);
            continue;
        }
        logLine(blec::LogLevel::Verbose, "blecPeripheral = " + phone(*peripheral));
        if (blecNowSeconds(*clock_) > record->nextConnectTime()) {
            validator_->validate(record);
            return;
        }
        logLine(blec::LogLevel::Verbose, "readd device to connect");
        connectQueue_.push_back(bleId);
    }
}

// ---- connection events ------------------------------------------------------------------------

void PhoneExplorer::centralManagerDidConnectPeripheral(
    ble::BleCentral& central, const std::shared_ptr<ble::BlePeripheral>& peripheral) {
    if (!peripheral) return;
    const std::string bleId = peripheralId(*peripheral);
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    logLine(blec::LogLevel::Debug, kPluses);
    logLine(blec::LogLevel::Debug, "did connect to device: " + phone(*peripheral));
    logLine(blec::LogLevel::Debug, kPluses);
    if (auto current = validator_->blecPeripheral(); current && current->bleId() == bleId) {
        validator_->centralManagerDidConnectPeripheral(central, peripheral);
        return;
    }
    auto record = store_->blePeripheralByBleId(bleId);
    if (!record) return;
    const uint64_t state = record->state();
    if (state == PeripheralStateUnknown || state == PeripheralStateNotAvailable) {
        logLine(blec::LogLevel::Debug, "available peripheral");
        setBlecPeripheralState(PeripheralStateAvailable, record);
    }
    record->setFailConnectCount(0);
    record->setNextConnectTime(blecNowSeconds(*clock_));
    central.cancelPeripheralConnection(peripheral);
    connectQueue_.erase(std::remove(connectQueue_.begin(), connectQueue_.end(), bleId),
                        connectQueue_.end());
    connectQueue_.insert(connectQueue_.begin(), bleId);
}

void PhoneExplorer::centralManagerDidFailToConnectPeripheral(
    ble::BleCentral& central, const std::shared_ptr<ble::BlePeripheral>& peripheral,
    const std::optional<ble::BleError>& error) {
    if (!peripheral) return;
    logLine(blec::LogLevel::Debug, kBangs);
    logLine(blec::LogLevel::Error, "did fail to connect to device: " + phone(*peripheral) +
                                       " with " + (error ? error->message : std::string("(null)")));
    logLine(blec::LogLevel::Debug, kBangs);
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    if (auto current = validator_->blecPeripheral();
        current && current->bleId() == peripheralId(*peripheral)) {
        validator_->centralManagerDidFailToConnectPeripheral(central, peripheral, error);
    }
}

void PhoneExplorer::centralManagerDidDisconnectPeripheral(
    ble::BleCentral& central, const std::shared_ptr<ble::BlePeripheral>& peripheral,
    const std::optional<ble::BleError>& error) {
    if (!peripheral) return;
    logLine(blec::LogLevel::Debug, kEquals);
    if (error) {
        logLine(blec::LogLevel::Error,
                "did disconnect from device: " + phone(*peripheral) + " with " + error->message);
    } else {
        logLine(blec::LogLevel::Debug, "did disconnect from device: " + phone(*peripheral));
    }
    logLine(blec::LogLevel::Debug, kEquals);
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    if (auto current = validator_->blecPeripheral();
        current && current->bleId() == peripheralId(*peripheral)) {
        validator_->centralManagerDidDisconnectPeripheral(central, peripheral, error);
    }
}

// ---- validator reports ------------------------------------------------------------------------

void PhoneExplorer::blecPeripheralValidatorDidDisconnectFrom(
    PeripheralValidator*, const std::shared_ptr<LinkPeripheral>& record) {
    if (!record) return;
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    logLine(blec::LogLevel::Debug, "blecPeripheral = '<" + record->bleId() + ">'");
    // A run that ends after exploring stopped leaves the emptied queue empty.
    if (!explorering()) return;
    const uint64_t state = record->state();
    if (state != PeripheralStateNotAvailable && state != PeripheralStateUnsupported) {
        logLine(blec::LogLevel::Debug, "readd device to connect");
        if (!queuedLocked(record->bleId())) connectQueue_.push_back(record->bleId());
    }
    validateNextAvailablePeripheral();
}

void PhoneExplorer::blecPeripheralValidatorUpdatePeripheralInfo(
    PeripheralValidator*, const std::shared_ptr<LinkPeripheral>& record) {
    if (!record) return;
    auto deviceId = record->deviceId();
    deliver([deviceId](PhoneExplorerDelegate& d, PhoneExplorer& e) {
        d.blecExplorerOnDidUpdateDevice(e, deviceId);
    });
}

void PhoneExplorer::blecPeripheralValidatorUpdatePeripheral(
    PeripheralValidator*, const std::shared_ptr<LinkPeripheral>& record,
    uint64_t fromState, uint64_t toState) {
    if (!record) return;
    logLine(blec::LogLevel::Debug,
            "chnage '" + LinkPeripheral::strBlecPeripheralStateByState(fromState) +
                "' state to '" + LinkPeripheral::strBlecPeripheralStateByState(toState) +
                "': '<" + record->bleId() + ">'");
    auto deviceId = record->deviceId();
    if (fromState == PeripheralStateFound) {
        deliver([deviceId](PhoneExplorerDelegate& d, PhoneExplorer& e) {
            d.blecExplorerOnDidLostDevice(e, deviceId);
        });
    } else if (toState == PeripheralStateFound) {
        deliver([deviceId](PhoneExplorerDelegate& d, PhoneExplorer& e) {
            d.blecExplorerOnDidFindDevice(e, deviceId);
        });
    }
}

void PhoneExplorer::setBlecPeripheralState(uint64_t state,
                                             const std::shared_ptr<LinkPeripheral>& record) {
    if (!record) return;
    const uint64_t old = record->state();
    if (old == state) {
        logLine(blec::LogLevel::Debug, "blecPeripheral.state == state");
        return;
    }
    record->setState(state);
    blecPeripheralValidatorUpdatePeripheral(nullptr, record, old, state);
}

}  // namespace lumvane
