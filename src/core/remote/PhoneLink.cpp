#include "core/remote/PhoneLink.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "phonelink/PhoneRpcTransport.h"
#include "runtime/HexString.h"
#include "runtime/log/Log.h"

namespace lumvane {

namespace {

constexpr const char* kTag = "core|thrift|blec";

// One adapter per live connection. The map holds neither side strongly; entries whose
// adapter is gone are swept on the next lookup.
struct AdapterRegistry {
    std::mutex mutex;
    std::map<const PhoneRequestChannel*, std::pair<std::weak_ptr<PhoneRequestChannel>,
                                                          std::weak_ptr<PhoneTransport>>>
        adapters;
};

AdapterRegistry& registry() {
    static AdapterRegistry r;
    return r;
}

}  // namespace

// ---- PhoneTransport ----------------------------------------------------------------

std::shared_ptr<PhoneTransport> PhoneTransport::forConnection(
    const std::shared_ptr<PhoneRequestChannel>& connection) {
    if (!connection) return nullptr;
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.adapters.begin(); it != r.adapters.end();) {
        if (it->second.second.expired() || it->second.first.expired()) {
            it = r.adapters.erase(it);
        } else {
            ++it;
        }
    }
    auto it = r.adapters.find(connection.get());
    if (it != r.adapters.end()) {
        // The address may have been reused by a newer connection: compare owners.
        auto known = it->second.first.lock();
        auto adapter = it->second.second.lock();
        if (known == connection && adapter) return adapter;
    }
    auto adapter = std::make_shared<PhoneTransport>(Token{}, connection);
    r.adapters[connection.get()] = {connection, adapter};
    return adapter;
}

PhoneTransport::PhoneTransport(
    Token, const std::shared_ptr<PhoneRequestChannel>& connection)
    : connection_(connection),
      deviceInfo_(connection && connection->deviceInfo()
                      ? std::shared_ptr<PhoneInfo>(connection->deviceInfo())
                      : std::make_shared<PhoneInfo>()) {}

PhoneTransport::~PhoneTransport() = default;

std::shared_ptr<PhoneInfo> PhoneTransport::deviceInfo() const {
    return deviceInfo_;
}

std::shared_ptr<apache::thrift::transport::TTransport> PhoneTransport::transport() {
    if (auto c = connection()) return c->transport();
    // A transport without a connection: every call fails at once, as on a dropped link.
    return std::make_shared<PhoneRpcTransport>(std::weak_ptr<PhoneRequestChannel>());
}

std::optional<std::string> PhoneTransport::peerPublicKey() const {
    auto c = connection();
    return c ? c->peerPublicKey() : std::nullopt;
}

void PhoneTransport::setDelegate(std::weak_ptr<RemotePhoneTransportDelegate> delegate) {
    const bool attach = !delegate.expired();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_ = std::move(delegate);
    }
    auto c = connection();
    if (!c) return;
    if (attach) {
        c->setDelegate(std::weak_ptr<PhoneRequestChannelDelegate>(shared_from_this()));
    } else if (c->delegate().get() == this) {
        c->setDelegate({});
    }
}

std::shared_ptr<RemotePhoneTransportDelegate> PhoneTransport::remoteDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void PhoneTransport::blecThriftTransportFactoryDidDeviceInfoUpdated(
    PhoneRequestChannel&) {
    if (auto d = remoteDelegate())
        d->blecThriftTransportFactoryDidDeviceInfoUpdated(shared_from_this());
}

void PhoneTransport::blecThriftTransportFactoryDidDBUpdated(PhoneRequestChannel&) {
    if (auto d = remoteDelegate()) d->blecThriftTransportFactoryDidDBUpdated(shared_from_this());
}

void PhoneTransport::blecThriftTransportFactory(PhoneRequestChannel&, uint64_t type) {
    if (auto d = remoteDelegate())
        d->blecThriftTransportFactoryDidNeedCommunicationTypeUpdated(shared_from_this(), type);
}

std::optional<Bytes> PhoneTransport::encryptKeyForBlecThriftTransportFactory(
    PhoneRequestChannel&) {
    auto d = remoteDelegate();
    return d ? d->encryptKeyForBlecThriftTransportFactory(shared_from_this()) : std::nullopt;
}

std::optional<std::vector<Bytes>> PhoneTransport::decryptKeysForBlecThriftTransportFactory(
    PhoneRequestChannel&) {
    auto d = remoteDelegate();
    return d ? d->decryptKeysForBlecThriftTransportFactory(shared_from_this()) : std::nullopt;
}

// ---- PhoneClient -------------------------------------------------------------------

std::shared_ptr<PhoneClient> PhoneClient::create(std::shared_ptr<PhoneLinkClient> client) {
    if (!client) return nullptr;
    auto self = std::make_shared<PhoneClient>(Token{}, std::move(client));
    self->client_->setDelegate(std::weak_ptr<PhoneLinkClientDelegate>(self));
    return self;
}

PhoneClient::PhoneClient(Token, std::shared_ptr<PhoneLinkClient> client)
    : client_(std::move(client)) {}

void PhoneClient::setDelegate(std::weak_ptr<RemotePhoneClientDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<RemotePhoneClientDelegate> PhoneClient::remoteDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void PhoneClient::startForDeviceId(const std::optional<std::string>& deviceId,
                                       const std::optional<std::string>& bleId) {
    client_->startForDeviceId(deviceId, bleId);
}

void PhoneClient::startForAuthToken(const std::string& authToken) {
    client_->startForAuthToken(authToken);
}

void PhoneClient::stop() {
    client_->stop();
}

void PhoneClient::setPairedDeviceId(const std::optional<std::string>& deviceId,
                                        const std::optional<std::string>& bleId) {
    client_->setPairedDeviceId(deviceId, bleId);
}

void PhoneClient::blecClientDidBluetoothStateChange(PhoneLinkClient&, bool on) {
    if (auto d = remoteDelegate()) d->blecClientDidBluetoothStateChange(*this, on);
}

std::shared_ptr<MutablePhoneInfo> PhoneClient::blecClientGetPairedDeviceInfoByBLEId(
    PhoneLinkClient&, const std::string& bleId) {
    auto d = remoteDelegate();
    return d ? d->blecClientGetPairedDeviceInfoByBLEId(*this, bleId) : nullptr;
}

void PhoneClient::blecClientDidFindTransportFactory(
    PhoneLinkClient&, const std::shared_ptr<PhoneConnection>& transport) {
    auto adapter = PhoneTransport::forConnection(transport);
    if (!adapter) return;
    if (auto d = remoteDelegate()) d->blecClientDidFindTransportFactory(*this, adapter);
}

void PhoneClient::blecClientDidLostTransportFactory(
    PhoneLinkClient&, const std::shared_ptr<PhoneConnection>& transport) {
    auto adapter = PhoneTransport::forConnection(transport);
    if (auto d = remoteDelegate()) d->blecClientDidLostTransportFactory(*this, adapter);
}

void PhoneClient::blecClientDidInvalidateDeviceId(PhoneLinkClient&) {
    if (auto d = remoteDelegate()) d->blecClientDidInvalidateDeviceId(*this);
}

void PhoneClient::blecClientDidChangePairingStatus(PhoneLinkClient&, const std::string& status) {
    if (auto d = remoteDelegate()) d->blecClientDidChangePairingStatus(*this, status);
}

RemotePhoneClientFactory makeBlecPhoneClientFactory(PhoneLinkOptions options) {
    return [options](const std::optional<std::string>& privateKey,
                     const std::optional<std::string>& cert) -> std::shared_ptr<RemotePhoneClient> {
        PhoneLinkClientOptions o;
        o.centralFactory = options.centralFactory;
        o.clock = options.clock;
        o.peripheralStore = options.peripheralStore;
        return PhoneClient::create(
            PhoneLinkClient::create(privateKey.value_or(""), cert.value_or(""), std::move(o)));
    };
}

std::function<std::shared_ptr<PhoneExplorer>(std::weak_ptr<PhoneExplorerDelegate>)>
makeBlecExplorerFactory(PhoneLinkOptions options) {
    return [options](std::weak_ptr<PhoneExplorerDelegate> delegate) {
        PhoneExplorerOptions o;
        o.centralFactory = options.centralFactory;
        o.peripheralStore = options.peripheralStore;
        o.clock = options.clock;
        return PhoneExplorer::create(std::move(delegate), std::move(o));
    };
}

// ---- File push client ------------------------------------------------------------------

namespace {

class FilePushClient : public PushClient {
  public:
    explicit FilePushClient(std::string path) : path_(std::move(path)) {}

    std::optional<std::string> sendNotification(const PushNotification& n) override {
        std::string line = stringWithHexData(n.deviceToken) + " ";
        line.append(n.payload.begin(), n.payload.end());
        line += "\n";
        std::lock_guard<std::mutex> lock(mutex_);
        // One write per line, appended, so a reader never sees half a notification.
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return "cannot open " + path_;
        ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
        if (written != static_cast<ssize_t>(line.size())) return "cannot write " + path_;
        LV_LOG_DEBUG(kTag, "wake-up written to {} ({} bytes)", path_, line.size());
        return std::nullopt;
    }

  private:
    const std::string path_;
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<PushClient> makeFilePushClient(const std::string& path) {
    return std::make_shared<FilePushClient>(path);
}

std::optional<std::function<std::shared_ptr<PushClient>(std::string* error)>> pushConnectorForSpec(
    const std::string& spec) {
    const std::string prefix = "file:";
    if (spec.rfind(prefix, 0) != 0 || spec.size() == prefix.size()) return std::nullopt;
    const std::string path = spec.substr(prefix.size());
    return std::function<std::shared_ptr<PushClient>(std::string*)>(
        [path](std::string*) { return makeFilePushClient(path); });
}

}  // namespace lumvane
