#pragma once
// What a phone reports about itself over the link (PhoneInfo, filled by its
// connection from the phone's characteristics), and the phone the phone client is
// handling with its connection (Peripheral).
//
// A device record is written by its connection on the Bluetooth LE queue and read
// by other threads: every field is guarded by the record's own lock, and
// snapshot() gives a consistent copy of all of them at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/Bytes.h"

namespace lumvane {

class PhoneConnection;

// A consistent copy of a device record.
struct PhoneInfoValues {
    uint32_t rssi = 0;
    std::optional<std::string> did;
    std::optional<std::string> name;
    std::optional<std::string> token;
    std::optional<std::string> model;
    uint32_t batteryLevel = 0;
    uint32_t batteryState = 0;
    std::optional<std::string> osVersion;
    std::optional<std::string> appVersion;
    uint32_t appState = 0;
    std::optional<std::string> bleId;
    std::optional<Bytes> authResponseData;
    bool operator==(const PhoneInfoValues&) const = default;
};

class PhoneInfo {
  public:
    PhoneInfo() = default;
    virtual ~PhoneInfo() = default;
    PhoneInfo(const PhoneInfo&) = delete;
    PhoneInfo& operator=(const PhoneInfo&) = delete;

    uint32_t rssi() const;
    std::optional<std::string> did() const;
    std::optional<std::string> name() const;
    std::optional<std::string> token() const;
    std::optional<std::string> model() const;
    uint32_t batteryLevel() const;
    uint32_t batteryState() const;
    std::optional<std::string> osVersion() const;
    std::optional<std::string> appVersion() const;
    uint32_t appState() const;
    std::optional<std::string> bleId() const;
    std::optional<Bytes> authResponseData() const;

    PhoneInfoValues snapshot() const;

  protected:
    mutable std::mutex mutex_;
    PhoneInfoValues v_;
};

class MutablePhoneInfoDelegate {
  public:
    virtual ~MutablePhoneInfoDelegate() = default;
    virtual void deviceInfoDidBatteryInfoUpdated(class MutablePhoneInfo&) {}
    virtual void deviceInfoDidAppStateUpdated(class MutablePhoneInfo&) {}
};

class MutablePhoneInfo : public PhoneInfo {
  public:
    MutablePhoneInfo() = default;
    // initWithId:token:name:model:osVersion:appVersion:
    MutablePhoneInfo(std::optional<std::string> did, std::optional<std::string> token,
                          std::optional<std::string> name, std::optional<std::string> model,
                          std::optional<std::string> osVersion,
                          std::optional<std::string> appVersion);

    std::shared_ptr<MutablePhoneInfoDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MutablePhoneInfoDelegate> delegate);

    void updateRSSI(uint32_t v);
    void updateDid(std::optional<std::string> v);
    void updateName(std::optional<std::string> v);
    void updateToken(std::optional<std::string> v);
    void updateModel(std::optional<std::string> v);
    void updateBatteryLevel(uint32_t v);
    void updateBatteryState(uint32_t v);
    void updateOsVersion(std::optional<std::string> v);
    void updateAppVersion(std::optional<std::string> v);
    void updateBLEId(std::optional<std::string> v);
    void updateAuthResponseData(std::optional<Bytes> v);
    // Sets both; tells the delegate only when either changed.
    void updateBatteryLevel(uint32_t level, uint32_t state);
    // Sets the app state and tells the delegate, also when it did not change.
    void updateAppState(uint32_t v);
    // Sets the app state when it differs; true when it changed (the connection
    // tells its delegate only then).
    bool updateAppStateIfChanged(uint32_t v);

  private:
    std::weak_ptr<MutablePhoneInfoDelegate> delegate_;
};

// The phone the phone client is handling. Made only by the client; it owns the
// connection, and the connection refers back to it weakly.
class Peripheral {
  public:
    Peripheral() = default;

    std::optional<std::string> bleId() const;
    void setBleId(std::optional<std::string> v);
    std::shared_ptr<PhoneConnection> transport() const;
    void setTransport(std::shared_ptr<PhoneConnection> v);
    bool sentFounded() const;
    void setSentFounded(bool v);

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> bleId_;
    std::shared_ptr<PhoneConnection> transport_;
    bool sentFounded_ = false;
};

}  // namespace lumvane
