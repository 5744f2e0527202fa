// The remote phone service's creation, start and stop, and its state. Its other parts sit
// beside this file: pairing, online transport and keys, the link callbacks, the calls for
// the service and the user, import and export, and the extensions' storage calls.
#include "core/remote/RemotePhoneService.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "phonelink/KnownPeripheralStore.h"
#include "core/remote/RemoteCallSkeleton.h"
#include "extension/MessageInfoFactory.h"
#include "protocol/StandardErrors.h"
#include "runtime/NamedWaits.h"
#include "runtime/log/Log.h"

namespace lumvane {

using remotecall::copyAuth;
using remotecall::kTag;
using remotecall::show;

namespace {

std::string hostName() {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return "localhost";
    return buffer;
}

// "OSX %02lu.%02lu" from VERSION_ID of /etc/os-release ("12" gives 12.00).
std::string systemOsVersion() {
    std::ifstream in("/etc/os-release");
    std::string line;
    unsigned long major = 0, minor = 0;
    while (std::getline(in, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string value = line.substr(11);
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        std::sscanf(value.c_str(), "%lu.%lu", &major, &minor);
        break;
    }
    return RemotePhoneService::osVersionText(major, minor);
}

}  // namespace

std::shared_ptr<wire::Error> RemotePhoneServiceDelegate::StandardErrorsNoBackup() {
    return StandardErrors::internalException(std::string("no backup to restore"));
}

// ---- Creation --------------------------------------------------------------------------

std::shared_ptr<RemotePhoneService> RemotePhoneService::create(
    std::weak_ptr<RemotePhoneServiceDelegate> delegate, Options options) {
    auto service = std::make_shared<RemotePhoneService>(Token{}, std::move(delegate),
                                                                 std::move(options));
    service->init();
    return service;
}

RemotePhoneService::RemotePhoneService(
    Token, std::weak_ptr<RemotePhoneServiceDelegate> delegate, Options options)
    : delegate_(std::move(delegate)), options_(std::move(options)) {
    settings_ = options_.settings ? options_.settings
                                  : std::shared_ptr<SettingsStore>(&SettingsStore::sharedSettings(),
                                                                 [](SettingsStore*) {});
    store_ = options_.peripheralStore ? options_.peripheralStore
                                      : &KnownPeripheralStore::sharedStore();
    waits_ = options_.waitManager ? options_.waitManager : &NamedWaits::sharedManager();
    clock_ = options_.clock ? options_.clock : Clock::steady();
    if (!options_.nextRequest) {
        options_.nextRequest = [] { return MessageInfoFactory::sharedHelper().nextRequest(); };
    }
    if (options_.clientName.empty()) options_.clientName = hostName();
    if (options_.clientModel.empty()) options_.clientModel = hostName();
    if (options_.osVersion.empty()) options_.osVersion = systemOsVersion();
}

RemotePhoneService::~RemotePhoneService() = default;

void RemotePhoneService::init() {
    LV_LOG_TIME_BEGIN(DEBUG, kTag, "init");
    LV_LOG_DEBUG_BEGIN(kTag);
    settings_->addDelegate(shared_from_this());

    auto secret = settings_->clientSecret();
    clientAuth_ =
        std::make_shared<wire::Authentication>(settings_->clientId(), secret ? secret : std::string());

    if (options_.connectPushAsync) {
        std::weak_ptr<RemotePhoneService> weak = weak_from_this();
        DispatchQueue::global()->async([weak] {
            if (auto self = weak.lock()) self->connectPush();
        });
    } else {
        connectPush();
    }

    loadBlePeripherals();
    store_->setDelegate(std::weak_ptr<KnownPeripheralStoreDelegate>(shared_from_this()));

    backupRestoreQueue_ = DispatchQueue::create("com.tobrin.lumvane.backuprestorequeue");
    backupRestoreProcessing_ = false;

    auto cert = settings_->clientCert();
    if (options_.clientFactory) {
        client_ = options_.clientFactory(cert ? cert->privateKey() : std::nullopt,
                                         cert ? cert->cert() : std::nullopt);
    }
    if (client_) {
        client_->setDelegate(std::weak_ptr<RemotePhoneClientDelegate>(shared_from_this()));
    } else {
        LV_LOG_ERROR(kTag, "no phone client: the phone cannot be reached");
    }
    if (options_.explorerFactory) {
        blecExplorer_ =
            options_.explorerFactory(std::weak_ptr<PhoneExplorerDelegate>(shared_from_this()));
    }
    bluetoothOn_ = true;
    LV_LOG_DEBUG_END(kTag);
    LV_LOG_TIME_END(DEBUG, kTag, "init");
}

std::string RemotePhoneService::pushCertificatePath(const std::string& resourceFolder) {
    const std::string name =
        SettingsStore::isDebugVersion() ? "ios_push_dev.p12" : "ios_push_dest.p12";
    return resourceFolder.empty() ? name : resourceFolder + "/" + name;
}

void RemotePhoneService::connectPush() {
    std::string error;
    // Builds from this source tree come without the certificate: that is how they run, not
    // a fault to report at every start (the program tells the user once).
    bool missingCertificate = false;
    std::shared_ptr<PushClient> pusher;
    if (options_.pushConnector) {
        pusher = options_.pushConnector(&error);
    } else {
        const bool debug = SettingsStore::isDebugVersion();
        const std::string path = pushCertificatePath(options_.resourceFolder);
        const std::string name = std::filesystem::path(path).filename().string();
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = "certificate resource \"" + name + "\" not found";
            missingCertificate = true;
        } else {
            Bytes p12((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            pusher = ApnsPushClient::connect(
                p12, kPushPassphrase,
                debug ? PushEnvironment::Sandbox : PushEnvironment::Production, &error);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pusher_ = pusher;
    }
    if (pusher) {
        LV_LOG_INFO(kTag, "connected to APNs");
    } else if (missingCertificate) {
        LV_LOG_WARN(kTag, "unable to connect: {}", error);
    } else {
        LV_LOG_ERROR(kTag, "unable to connect: {}", error);
    }
}

void RemotePhoneService::start() {
    LV_LOG_DEBUG_BEGIN(kTag);
    auto device = settings_->firstPairedDevice();
    if (device && client_) client_->startForDeviceId(device->deviceId(), device->hardwareId());
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::stop() {
    LV_LOG_DEBUG_BEGIN(kTag);
    if (client_) client_->stop();
    LV_LOG_DEBUG_END(kTag);
}

// ---- State -----------------------------------------------------------------------------

std::shared_ptr<wire::Authentication> RemotePhoneService::clientAuth() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return copyAuth(clientAuth_);
}

std::shared_ptr<RemotePhoneTransport> RemotePhoneService::onlinedTransportFactory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return onlinedTransportFactory_;
}

std::shared_ptr<PushClient> RemotePhoneService::pusher() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pusher_;
}

std::optional<std::string> RemotePhoneService::peerPublicKey() const {
    auto transport = onlinedTransportFactory();
    return transport ? transport->peerPublicKey() : std::nullopt;
}

bool RemotePhoneService::pairingInProgress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentAuthKey_.has_value();
}

void RemotePhoneService::after(double seconds, std::function<void()> block) {
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    clock_->callAt(clock_->deadlineAfter(seconds), [this, weak, block = std::move(block)] {
        if (auto self = weak.lock()) async(block);
    });
}

void RemotePhoneService::async(std::function<void()> block) {
    if (options_.runAsync) {
        options_.runAsync(std::move(block));
    } else {
        DispatchQueue::global()->async(std::move(block));
    }
}

}  // namespace lumvane
