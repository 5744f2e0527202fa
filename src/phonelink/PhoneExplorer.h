#pragma once
// Looks for phones that run the phone app without knowing them beforehand: its
// own central scans for every connectable advertiser without manufacturer data,
// keeps a known-peripheral record for each, queues those worth a closer look and
// hands them one at a time to its validator (PeripheralValidator), which
// connects, checks the model and reads the device id. The delegate hears when
// exploring starts or stops (and every Bluetooth change while not exploring),
// and when a phone is found, updated or lost.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "phonelink/LinkCentral.h"
#include "phonelink/KnownPeripheralStore.h"
#include "phonelink/PeripheralValidator.h"
#include "platform/ble/BleCentral.h"
#include "runtime/Clock.h"

namespace lumvane {

class DispatchQueue;
class PhoneExplorer;

// Every notification runs asynchronously on the explorer's delegate queue, in the
// order the events happened (a find is never overtaken by the loss that follows).
class PhoneExplorerDelegate {
  public:
    virtual ~PhoneExplorerDelegate() = default;
    // blecExplorer:onStateChange: exploring started (true) or stopped, or Bluetooth
    // changed while exploring was not asked for (false).
    virtual void blecExplorerOnStateChange(PhoneExplorer& explorer, bool on) = 0;
    // blecExplorer:onDidFindDevice: a record entered state found.
    virtual void blecExplorerOnDidFindDevice(PhoneExplorer& explorer,
                                             const std::optional<std::string>& deviceId) = 0;
    // blecExplorer:onDidUpdateDevice: a record's auth token or auth response data
    // was read.
    virtual void blecExplorerOnDidUpdateDevice(PhoneExplorer& explorer,
                                               const std::optional<std::string>& deviceId) = 0;
    // blecExplorer:onDidLostDevice: a record left state found.
    virtual void blecExplorerOnDidLostDevice(PhoneExplorer& explorer,
                                             const std::optional<std::string>& deviceId) = 0;
};

struct PhoneExplorerOptions {
    // Makes the explorer's central; empty: the program's central.
    ble::BleCentralFactory centralFactory;
    KnownPeripheralStore* peripheralStore = nullptr;  // null: the shared store
    std::shared_ptr<Clock> clock;                       // null: the steady clock
    // Where notifications run; null: a serial queue of the explorer's own. A
    // concurrent queue here gives up their order.
    std::shared_ptr<DispatchQueue> delegateQueue;
    std::string queueLabel = "com.tobrin.ios.centralManagerExpQueue";
};

class PhoneExplorer : public ble::BleCentralDelegate,
                        public PeripheralValidatorDelegate,
                        public std::enable_shared_from_this<PhoneExplorer> {
  public:
    using Options = PhoneExplorerOptions;

    // initWithDelegate: an idle explorer whose central exists (and reports its
    // state) from now on.
    static std::shared_ptr<PhoneExplorer> create(std::weak_ptr<PhoneExplorerDelegate> delegate,
                                                   Options options = {});
    ~PhoneExplorer() override;

    // Asks for exploring; starts at once when Bluetooth is on, else when it comes on.
    void start();
    // Revokes exploring, stops it if running, demotes found records, empties the queue.
    void stop();

    bool starting() const;
    bool explorering() const;
    std::vector<std::string> connectQueue() const;
    std::shared_ptr<LinkCentral> blecCentralManager() const { return central_; }
    std::shared_ptr<PeripheralValidator> peripheralValidator() const { return validator_; }

    // Steps, also offered as operations (take their locks themselves).
    void startExplorer();
    void stopExplorer();
    void validateNextAvailablePeripheral();
    void setBlecPeripheralState(uint64_t state, const std::shared_ptr<LinkPeripheral>& record);

    // Central events.
    void centralManagerDidUpdateState(ble::BleCentral& central) override;
    void centralManagerDidDiscoverPeripheral(ble::BleCentral& central,
                                             const std::shared_ptr<ble::BlePeripheral>& peripheral,
                                             const ble::AdvertisementData& ad, int rssi) override;
    void centralManagerDidConnectPeripheral(
        ble::BleCentral& central, const std::shared_ptr<ble::BlePeripheral>& peripheral) override;
    void centralManagerDidFailToConnectPeripheral(
        ble::BleCentral& central, const std::shared_ptr<ble::BlePeripheral>& peripheral,
        const std::optional<ble::BleError>& error) override;
    void centralManagerDidDisconnectPeripheral(
        ble::BleCentral& central, const std::shared_ptr<ble::BlePeripheral>& peripheral,
        const std::optional<ble::BleError>& error) override;

    // Validator reports.
    void blecPeripheralValidatorDidDisconnectFrom(
        PeripheralValidator* validator,
        const std::shared_ptr<LinkPeripheral>& record) override;
    void blecPeripheralValidatorUpdatePeripheralInfo(
        PeripheralValidator* validator,
        const std::shared_ptr<LinkPeripheral>& record) override;
    void blecPeripheralValidatorUpdatePeripheral(PeripheralValidator* validator,
                                               const std::shared_ptr<LinkPeripheral>& record,
                                               uint64_t fromState, uint64_t toState) override;

    static constexpr double kTickInterval = 1.0;

    struct Token {};
    PhoneExplorer(Token, std::weak_ptr<PhoneExplorerDelegate> delegate, Options options);

  private:
    void deliver(std::function<void(PhoneExplorerDelegate&, PhoneExplorer&)> call);
    void queueOrValidateLocked(const std::shared_ptr<LinkPeripheral>& record,
                               const std::shared_ptr<ble::BlePeripheral>& peripheral,
                               const std::string& queuedText);
    bool queuedLocked(const std::string& bleId) const;
    bool poweredOn() const;

    const std::weak_ptr<PhoneExplorerDelegate> delegate_;
    Options options_;
    KnownPeripheralStore* const store_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<DispatchQueue> delegateQueue_;
    std::shared_ptr<LinkCentral> central_;
    std::shared_ptr<PeripheralValidator> validator_;

    mutable std::recursive_mutex explorerLock_;  // start, stop, Bluetooth state
    mutable std::recursive_mutex wrapperLock_;   // the scan and the tick's start
    mutable std::recursive_mutex queueLock_;     // the connect queue and what uses it
    bool starting_ = false;
    bool explorering_ = false;
    uint64_t tickGeneration_ = 0;
    std::vector<std::string> connectQueue_;
};

}  // namespace lumvane
