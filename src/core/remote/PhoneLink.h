#pragma once
// The remote phone service on the real Bluetooth LE phone link: adapters from the link's
// classes to the narrow interfaces of RemotePhoneLink.h, and the factory that makes the
// phone client the service owns.
//
//   PhoneTransport  one phone connection (PhoneRequestChannel, in practice a
//                       PhoneConnection) seen as a RemotePhoneTransport;
//                       exactly one adapter exists per live connection, so its lock is
//                       the connection's lock for the service's reactions.
//   PhoneClient     the phone client (PhoneLinkClient) seen as a RemotePhoneClient; hands
//                       its connections over as PhoneTransport adapters.
//
// Wiring the service to the link (what the application service and `lumvane --headless`
// do; the central comes from the program's default factory unless one is given):
//
//   ble::setDefaultBleCentralFactory(*ble::makeBleCentralFactory("sim:/tmp/air.sock"));
//   RemotePhoneService::Options o;
//   o.clientFactory = makeBlecPhoneClientFactory();
//   o.explorerFactory = makeBlecExplorerFactory();
//   if (auto push = pushConnectorForSpec("file:/tmp/wake")) o.pushConnector = *push;
//   auto remote = RemotePhoneService::create(delegate, std::move(o));
//   remote->start();   // looks for the paired phone, when there is one
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "phonelink/PhoneLinkClient.h"
#include "phonelink/PhoneRequestChannel.h"
#include "phonelink/PhoneExplorer.h"
#include "core/remote/RemotePhoneLink.h"
#include "core/remote/PushClient.h"
#include "platform/ble/BleCentral.h"
#include "runtime/Clock.h"

namespace lumvane {

class PhoneTransport : public RemotePhoneTransport,
                           public PhoneRequestChannelDelegate,
                           public std::enable_shared_from_this<PhoneTransport> {
  public:
    // The adapter of `connection`: the same object for as long as anyone holds it; null
    // for a null connection.
    static std::shared_ptr<PhoneTransport> forConnection(
        const std::shared_ptr<PhoneRequestChannel>& connection);
    ~PhoneTransport() override;

    // The adapted connection; null once it is gone.
    std::shared_ptr<PhoneRequestChannel> connection() const { return connection_.lock(); }

    // RemotePhoneTransport
    std::shared_ptr<PhoneInfo> deviceInfo() const override;
    std::shared_ptr<apache::thrift::transport::TTransport> transport() override;
    std::optional<std::string> peerPublicKey() const override;
    // Setting a delegate makes the adapter the connection's delegate; clearing it lets
    // the connection go without one.
    void setDelegate(std::weak_ptr<RemotePhoneTransportDelegate> delegate) override;
    std::recursive_mutex& objectLock() override { return objectLock_; }

    // PhoneRequestChannelDelegate: forwarded to the service with this adapter.
    void blecThriftTransportFactoryDidDeviceInfoUpdated(PhoneRequestChannel&) override;
    void blecThriftTransportFactoryDidDBUpdated(PhoneRequestChannel&) override;
    void blecThriftTransportFactory(PhoneRequestChannel&, uint64_t type) override;
    std::optional<Bytes> encryptKeyForBlecThriftTransportFactory(
        PhoneRequestChannel&) override;
    std::optional<std::vector<Bytes>> decryptKeysForBlecThriftTransportFactory(
        PhoneRequestChannel&) override;

    struct Token {};
    PhoneTransport(Token, const std::shared_ptr<PhoneRequestChannel>& connection);

  private:
    std::shared_ptr<RemotePhoneTransportDelegate> remoteDelegate() const;

    const std::weak_ptr<PhoneRequestChannel> connection_;
    // Kept so deviceInfo() never returns null, also after the connection is gone.
    const std::shared_ptr<PhoneInfo> deviceInfo_;
    mutable std::mutex mutex_;
    std::weak_ptr<RemotePhoneTransportDelegate> delegate_;
    std::recursive_mutex objectLock_;
};

// How the phone client reaches the radio.
struct PhoneLinkOptions {
    // The central the client scans with; empty: the program's default factory
    // (ble::setDefaultBleCentralFactory).
    ble::BleCentralFactory centralFactory;
    // The clock of the client's 1 s loop and of its connections' time-outs and watchdog;
    // null: steady.
    std::shared_ptr<Clock> clock;
    // The known-peripheral store; null: the shared store (give the service the same one).
    KnownPeripheralStore* peripheralStore = nullptr;
};

class PhoneClient : public RemotePhoneClient,
                        public PhoneLinkClientDelegate,
                        public std::enable_shared_from_this<PhoneClient> {
  public:
    // Wraps `client` and becomes its delegate.
    static std::shared_ptr<PhoneClient> create(std::shared_ptr<PhoneLinkClient> client);
    const std::shared_ptr<PhoneLinkClient>& client() const { return client_; }

    // RemotePhoneClient
    void setDelegate(std::weak_ptr<RemotePhoneClientDelegate> delegate) override;
    void startForDeviceId(const std::optional<std::string>& deviceId,
                          const std::optional<std::string>& bleId) override;
    void startForAuthToken(const std::string& authToken) override;
    void stop() override;
    void setPairedDeviceId(const std::optional<std::string>& deviceId,
                           const std::optional<std::string>& bleId) override;

    // PhoneLinkClientDelegate: forwarded with the connections wrapped.
    void blecClientDidBluetoothStateChange(PhoneLinkClient&, bool on) override;
    std::shared_ptr<MutablePhoneInfo> blecClientGetPairedDeviceInfoByBLEId(
        PhoneLinkClient&, const std::string& bleId) override;
    void blecClientDidFindTransportFactory(
        PhoneLinkClient&, const std::shared_ptr<PhoneConnection>& transport) override;
    void blecClientDidLostTransportFactory(
        PhoneLinkClient&, const std::shared_ptr<PhoneConnection>& transport) override;
    void blecClientDidInvalidateDeviceId(PhoneLinkClient&) override;
    void blecClientDidChangePairingStatus(PhoneLinkClient&, const std::string& status) override;

    struct Token {};
    PhoneClient(Token, std::shared_ptr<PhoneLinkClient> client);

  private:
    std::shared_ptr<RemotePhoneClientDelegate> remoteDelegate() const;

    const std::shared_ptr<PhoneLinkClient> client_;
    mutable std::mutex mutex_;
    std::weak_ptr<RemotePhoneClientDelegate> delegate_;
};

// What RemotePhoneService::Options::clientFactory takes: makes a PhoneLinkClient
// with the Mac's client key and certificate (empty texts when the settings hold none)
// and wraps it.
using RemotePhoneClientFactory = std::function<std::shared_ptr<RemotePhoneClient>(
    const std::optional<std::string>& privateKey, const std::optional<std::string>& cert)>;
RemotePhoneClientFactory makeBlecPhoneClientFactory(PhoneLinkOptions options = {});

// What RemotePhoneService::Options::explorerFactory takes: an explorer on its own
// central (made by the same central factory), which the service never starts.
std::function<std::shared_ptr<PhoneExplorer>(std::weak_ptr<PhoneExplorerDelegate>)>
makeBlecExplorerFactory(PhoneLinkOptions options = {});

// A push client for the simulated phone: appends each notification as one line
// "<device token hex> <payload>" to the file at `path` (phone-sim --wake-file PATH reads
// it). Nothing is sent anywhere else.
std::shared_ptr<PushClient> makeFilePushClient(const std::string& path);

// The push connector for a "--push=" value: "file:PATH" gives makeFilePushClient(PATH);
// nothing for any other value (the service then connects Apple's service itself).
std::optional<std::function<std::shared_ptr<PushClient>(std::string* error)>> pushConnectorForSpec(
    const std::string& spec);

}  // namespace lumvane
