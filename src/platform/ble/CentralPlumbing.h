#pragma once
// What every back end's central keeps the same way: its state and scanning flags, the
// peripherals it knows by identifier, and the delivery of delegate events in order on
// the central's queue. A back end adds how it talks to its radio.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ble/BleCentral.h"

namespace lumvane::ble {

// Whether a discovered uuid passes a discovery filter (empty: everything passes); the
// filter's entries may be written in any form canonicalUuid reads.
bool uuidInFilter(const std::vector<std::string>& filter, const std::string& uuid);

template <class Peripheral>
class CentralPlumbing : public BleCentral {
  public:
    CentralState state() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }

    bool isScanning() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return scanning_;
    }

    std::vector<std::shared_ptr<BlePeripheral>> retrievePeripherals(
        const std::vector<std::string>& identifiers) override {
        std::vector<std::shared_ptr<BlePeripheral>> out;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& id : identifiers) {
            auto it = peripherals_.find(id);
            if (it != peripherals_.end()) out.push_back(it->second);
        }
        return out;
    }

    // Runs f(peripheral, its delegate) on the central's queue, when it has a delegate.
    template <class F>
    void postPeripheral(const std::shared_ptr<Peripheral>& p, F f) {
        this->post([p, f] {
            if (auto d = p->delegate()) f(*p, *d);
        });
    }

  protected:
    using BleCentral::BleCentral;

    // A scan starts only while powered on; false when it does not.
    bool beginScan() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != CentralState::PoweredOn) return false;
        scanning_ = true;
        return true;
    }

    void endScan() {
        std::lock_guard<std::mutex> lock(mutex_);
        scanning_ = false;
    }

    // Runs f(central, its delegate) on the central's queue while both are there.
    template <class F>
    void postCentral(F f) {
        std::weak_ptr<BleCentral> weak = this->weak_from_this();
        this->post([weak, f] {
            auto c = weak.lock();
            if (!c) return;
            if (auto d = c->delegate()) f(*c, *d);
        });
    }

    // A new state ends any scan but PoweredOn's and is told to the delegate once.
    void setState(CentralState s) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (state_ == s) return;
            state_ = s;
            if (s != CentralState::PoweredOn) scanning_ = false;
        }
        postCentral(
            [](BleCentral& c, BleCentralDelegate& d) { d.centralManagerDidUpdateState(c); });
    }

    // Guards the flags, the peripherals and whatever the back end keeps with them.
    mutable std::mutex mutex_;
    CentralState state_ = CentralState::Unknown;
    bool scanning_ = false;
    std::map<std::string, std::shared_ptr<Peripheral>> peripherals_;
};

}  // namespace lumvane::ble
