#include "core/service/ApplicationService.h"
#include "core/service/ApplicationServiceAsk.h"

#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "phonelink/BleAvailabilityCheck.h"
#include "core/clipboard/Clipboard.h"
#include "crypto/AesCbc.h"
#include "crypto/HashKeys.h"
#include "crypto/Random.h"
#include "extension/ThriftJSONProtocol.h"
#include "protocol/PasswordEncoding.h"
#include "protocol/StandardErrors.h"
#include "runtime/NamedWaits.h"
#include "runtime/log/Log.h"

namespace lumvane {

namespace {

constexpr const char* kTag = "ui|service";

const char* warningName(WarningState type) {
    switch (type) {
        case WarningStateNone:
            return "TBNServiceWarningTypeNone";
        case WarningStateNotInitialized:
            return "TBNServiceWarningTypeNotInitialized";
        case WarningStateBluetoothOff:
            return "TBNServiceWarningTypeBluetoothOff";
        case WarningStateSearchingPhone:
            return "TBNServiceWarningTypeSearchingPhone";
        case WarningStateNotPairedPhone:
            return "TBNServiceWarningTypeNotPairedPhone";
        case WarningStateCannotFindPairedPhone:
            return "TBNServiceWarningTypeCannotFindPairedPhone";
        case WarningStateCannotFindLumvaneApp:
            return "TBNServiceWarningTypeCannotFindLumvaneApp";
        case ApplicationServiceWarningDeviceDBLocked:
            return "TBNServiceWarningDeviceDBLocked";
    }
    return "unknown";
}

}  // namespace

struct ApplicationService::Servers {
    std::unique_ptr<ThriftHTTPServer> server;
    std::unique_ptr<ThriftHTTPServer> sslServer;
    std::unique_ptr<ThriftHTTPServer> sslLogServer;
    std::shared_ptr<void> keepAlive;
};

// ---- Creation --------------------------------------------------------------------------

namespace {
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::optional<ApplicationService::Options>& sharedOptions() {
    static std::optional<ApplicationService::Options> options;
    return options;
}
std::shared_ptr<ApplicationService>& sharedInstance() {
    static std::shared_ptr<ApplicationService> instance;
    return instance;
}
}  // namespace

std::shared_ptr<ApplicationService> ApplicationService::sharedService() {
    std::lock_guard<std::mutex> lock(sharedMutex());
    auto& instance = sharedInstance();
    if (!instance) {
        instance = create(sharedOptions() ? std::move(*sharedOptions()) : Options{});
        sharedOptions().reset();
    }
    return instance;
}

void ApplicationService::configureSharedService(Options options) {
    std::lock_guard<std::mutex> lock(sharedMutex());
    if (sharedInstance()) throw std::logic_error("The service already exists");
    sharedOptions() = std::move(options);
}

std::shared_ptr<ApplicationService> ApplicationService::create(Options options) {
    auto service = std::make_shared<ApplicationService>(Token{}, std::move(options));
    service->init();
    return service;
}

ApplicationService::ApplicationService(Token, Options options) : options_(std::move(options)) {
    settings_ =
        options_.settings ? options_.settings : SettingsStore::sharedSettings().shared_from_this();
    waits_ = options_.waitManager ? options_.waitManager : &NamedWaits::sharedManager();
    clock_ = options_.clock ? options_.clock : Clock::steady();
    mainLoop_ = options_.mainLoop ? options_.mainLoop : MainLoop::main();
}

ApplicationService::~ApplicationService() {
    if (options_.sleepWake) options_.sleepWake->stop();
    cancelPendingQuestions();
}

void ApplicationService::init() {
    LV_LOG_DEBUG_BEGIN(kTag);
    settings_->addDelegate(shared_from_this());

    std::weak_ptr<ApplicationService> weakSelf = weak_from_this();
    if (options_.remoteServiceFactory) {
        remoteService_ = options_.remoteServiceFactory(weakSelf);
    } else if (options_.remoteOptions.clientFactory) {
        auto remoteOptions = options_.remoteOptions;
        if (!remoteOptions.settings) remoteOptions.settings = settings_;
        if (!remoteOptions.waitManager) remoteOptions.waitManager = waits_;
        if (!remoteOptions.clock) remoteOptions.clock = clock_;
        remoteService_ = RemotePhoneService::create(weakSelf, std::move(remoteOptions));
    }
    if (!remoteService_)
        LV_LOG_ERROR(kTag, "no remote phone service: the phone cannot be reached");

    if (options_.handlers.hostService) {
        hostService_ = options_.handlers.hostService(weakSelf, *waits_);
    }
    if (!hostService_) LV_LOG_ERROR(kTag, "no host-storage service for the extensions");
    logService_ = options_.loggingService;
    if (!logService_) LV_LOG_WARN(kTag, "no logging service for the extensions");

    if (options_.sleepWake) {
        options_.sleepWake->setHandlers(
            [weakSelf] {
                if (auto self = weakSelf.lock()) self->goToSleep();
            },
            [weakSelf] {
                if (auto self = weakSelf.lock()) self->wakeFromSleep();
            });
        if (!options_.sleepWake->start()) {
            LV_LOG_WARN(kTag, "sleep and wake notices are not available; the phone link runs on");
        }
    }
    LV_LOG_DEBUG_END(kTag);
}

// ---- Helpers ---------------------------------------------------------------------------

void ApplicationService::onMain(std::function<void()> block) {
    mainLoop_->post(std::move(block));
}

void ApplicationService::async(std::function<void()> block) {
    if (options_.runAsync) {
        options_.runAsync(std::move(block));
    } else {
        DispatchQueue::global(DispatchQueue::Priority::Default)->async(std::move(block));
    }
}

void ApplicationService::terminateApplication() {
    LV_LOG_ERROR(kTag, "the service cannot run without its TLS identity; quitting");
    if (options_.terminate) {
        options_.terminate();
    } else {
        onMain([] { std::exit(EXIT_SUCCESS); });
    }
}

void ApplicationService::cancelPendingQuestions() {
    std::vector<std::function<void()>> cancels;
    {
        std::lock_guard<std::mutex> lock(questionsMutex_);
        for (auto& [id, cancel] : pendingQuestions_) cancels.push_back(cancel);
    }
    for (auto& cancel : cancels) cancel();
}

size_t ApplicationService::pendingQuestions() const {
    std::lock_guard<std::mutex> lock(questionsMutex_);
    return pendingQuestions_.size();
}

std::string ApplicationService::localHostName() {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return "localhost";
    return buffer;
}

bool ApplicationService::pairedDeviceOnline() {
    auto device = settings_->firstPairedDevice();
    return device && device->online();
}

// ---- Life cycle --------------------------------------------------------------------------

void ApplicationService::start() {
    LV_LOG_DEBUG_BEGIN(kTag);
    if (!options_.generateSSLCerts) {
        startWithSSLIdentity(std::nullopt);
        return;
    }
    auto& source = options_.identitySource;
    if (!source.isSetuped) {
        LV_LOG_WARN(kTag, "no source of the local TLS identity: HTTPS servers not started");
        startWithSSLIdentity(std::nullopt);
        LV_LOG_DEBUG_END(kTag);
        return;
    }
    const bool setUp = source.isSetuped();
    const bool expired = setUp && source.isExpired && source.isExpired();
    if (setUp && !expired) {
        startWithSSLIdentity(source.identity ? source.identity() : std::nullopt);
        LV_LOG_DEBUG_END(kTag);
        return;
    }
    LV_LOG_WARN(kTag, "the local TLS identity is {}; asking to create it",
                 setUp ? "about to expire" : "missing or not trusted");
    std::weak_ptr<ApplicationService> weakSelf = weak_from_this();
    auto once = std::make_shared<std::once_flag>();
    onMain([weakSelf, once] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto reply = [weakSelf, once](bool create) {
            std::call_once(*once, [&] {
                auto self = weakSelf.lock();
                if (!self) return;
                if (!create) {
                    self->terminateApplication();
                    return;
                }
                self->async([weakSelf] {
                    auto self = weakSelf.lock();
                    if (self) self->createIdentityAndStart();
                });
            });
        };
        auto ui = self->uiService();
        if (ui) {
            ui->showCreateSSLIdentityAlert(reply);
        } else {
            reply(false);
        }
    });
    LV_LOG_DEBUG_END(kTag);
}

void ApplicationService::createIdentityAndStart() {
    auto& source = options_.identitySource;
    if (source.setup) source.setup();
    if (source.isSetuped && source.isSetuped()) {
        startWithSSLIdentity(source.identity ? source.identity() : std::nullopt);
        return;
    }
    LV_LOG_ERROR(kTag, "creating the local TLS identity failed");
    std::weak_ptr<ApplicationService> weakSelf = weak_from_this();
    onMain([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto ui = self->uiService();
        auto closed = [weakSelf] {
            if (auto self = weakSelf.lock()) self->terminateApplication();
        };
        if (ui) {
            ui->showSSLIdentityFailedAlert(closed);
        } else {
            closed();
        }
    });
}

void ApplicationService::startWithSSLIdentity(const std::optional<SSLIdentity>& identity) {
    LV_LOG_DEBUG_BEGIN(kTag);
    std::unique_ptr<Servers> old;
    {
        std::lock_guard<std::mutex> lock(serversMutex_);
        old = std::move(servers_);
    }
    // Servers of an earlier start give up their ports before the new ones bind them.
    old.reset();
    {
        std::lock_guard<std::mutex> lock(questionsMutex_);
        questionsClosed_ = false;
    }

    auto servers = std::make_unique<Servers>();
    ApplicationServiceHandlerFactories::Processors made;
    if (options_.handlers.processors && hostService_) {
        made = options_.handlers.processors(hostService_, remoteService_);
    }
    servers->keepAlive = made.keepAlive;
    std::shared_ptr<apache::thrift::TProcessor> logging;
    if (logService_) logging = std::make_shared<wire::LoggingServiceProcessor>(logService_);

    ThriftHTTPServer::Processors plain, secure;
    for (auto& p : {made.hostStorage, made.storage, logging}) {
        if (p) plain.push_back(p);
    }
    for (auto& p : {made.hostStorage, made.storage}) {
        if (p) secure.push_back(p);
    }
    if (!made.hostStorage || !made.storage) {
        LV_LOG_ERROR(kTag, "extension handlers missing: storage calls are not served");
    }

    auto factory = ThriftJSONProtocolFactory::sharedFactory();
    std::weak_ptr<ThriftHTTPServerDelegate> weakSelf = weak_from_this();
    auto serverOptions = options_.serverOptions;
    // The host handler answers these from the settings alone: they never wait for the
    // phone or the user, so the servers answer them without a hand-off to a worker.
    if (serverOptions.quickMethods.empty())
        serverOptions.quickMethods = {"sendPing", "generatePassword"};
    servers->server = ThriftHTTPServer::initAsConcurrentWithPort(options_.httpPort, std::nullopt,
                                                                 factory, plain, serverOptions);
    servers->server->setDelegate(weakSelf);
    if (identity) {
        servers->sslServer = ThriftHTTPServer::initAsConcurrentWithPort(
            options_.httpsPort, identity, factory, secure, serverOptions);
        servers->sslServer->setDelegate(weakSelf);
        if (logging) {
            servers->sslLogServer = ThriftHTTPServer::initAsSerialQueueWithPort(
                options_.loggingPort, identity, factory, logging, serverOptions);
            servers->sslLogServer->setDelegate(weakSelf);
        }
    } else {
        // Never plain HTTP on the ports the extensions reach over TLS.
        LV_LOG_WARN(kTag, "no local TLS identity: only the plain-HTTP server runs");
    }
    {
        std::lock_guard<std::mutex> lock(serversMutex_);
        servers_ = std::move(servers);
        linkStarted_ = true;
    }
    if (remoteService_) remoteService_->start();
    LV_LOG_DEBUG_END(kTag);
}

void ApplicationService::stop() {
    LV_LOG_DEBUG_BEGIN(kTag);
    if (remoteService_) remoteService_->stop();
    std::unique_ptr<Servers> servers;
    {
        std::lock_guard<std::mutex> lock(serversMutex_);
        servers = std::move(servers_);
        linkStarted_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(questionsMutex_);
        questionsClosed_ = true;
    }
    // Questions blocking a connection thread end now, so the servers can wind down.
    cancelPendingQuestions();
    if (servers) {
        servers->server.reset();
        servers->sslServer.reset();
        servers->sslLogServer.reset();
    }
    LV_LOG_DEBUG_END(kTag);
}

bool ApplicationService::isRunning() const {
    std::lock_guard<std::mutex> lock(serversMutex_);
    return servers_ != nullptr;
}

ThriftHTTPServer* ApplicationService::server() const {
    std::lock_guard<std::mutex> lock(serversMutex_);
    return servers_ ? servers_->server.get() : nullptr;
}

ThriftHTTPServer* ApplicationService::sslServer() const {
    std::lock_guard<std::mutex> lock(serversMutex_);
    return servers_ ? servers_->sslServer.get() : nullptr;
}

ThriftHTTPServer* ApplicationService::sslLogServer() const {
    std::lock_guard<std::mutex> lock(serversMutex_);
    return servers_ ? servers_->sslLogServer.get() : nullptr;
}

void ApplicationService::goToSleep() {
    LV_LOG_INFO(kTag, "going to sleep: stopping the phone link");
    isSleeping_ = true;
    if (remoteService_) remoteService_->stop();
}

void ApplicationService::wakeFromSleep() {
    LV_LOG_INFO(kTag, "woke up");
    if (auto d = delegate()) d->serviceDidUpdateUI(*this);
    isSleeping_ = false;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(serversMutex_);
        started = linkStarted_;
    }
    // Only a link that ran before the sleep comes back (not one the user never started).
    if (started && remoteService_) remoteService_->start();
}

// ---- State ---------------------------------------------------------------------------------

WarningState ApplicationService::warningType() {
    WarningState type = WarningStateNone;
    if (!remoteService_) {
        LV_LOG_INFO(kTag, "service {} has no remote phone service", fmt::ptr(this));
        type = WarningStateNotInitialized;
    } else if (!remoteService_->bluetoothOn()) {
        type = WarningStateBluetoothOff;
    } else if (settings_->expectedDeviceId()) {
        type = WarningStateSearchingPhone;
    } else if (auto device = settings_->firstPairedDevice(); !device) {
        type = WarningStateNotPairedPhone;
    } else if (device->online()) {
        type =
            device->appState() == 2 ? ApplicationServiceWarningDeviceDBLocked : WarningStateNone;
    } else {
        type = device->deviceIsNear() ? WarningStateCannotFindLumvaneApp
                                      : WarningStateCannotFindPairedPhone;
    }
    LV_LOG_INFO(kTag, "warning type: {}", warningName(type));
    return type;
}

bool ApplicationService::showingUnpairedDevice() const {
    std::lock_guard<std::mutex> lock(lock_);
    return showingUnpairedDevice_;
}

std::shared_ptr<ApplicationServiceDelegate> ApplicationService::delegate() const {
    std::lock_guard<std::mutex> lock(refsMutex_);
    return delegate_.lock();
}
void ApplicationService::setDelegate(std::weak_ptr<ApplicationServiceDelegate> delegate) {
    std::lock_guard<std::mutex> lock(refsMutex_);
    delegate_ = std::move(delegate);
}
std::shared_ptr<ApplicationServicePingDelegate> ApplicationService::pingDelegate() const {
    std::lock_guard<std::mutex> lock(refsMutex_);
    return pingDelegate_.lock();
}
void ApplicationService::setPingDelegate(std::weak_ptr<ApplicationServicePingDelegate> delegate) {
    std::lock_guard<std::mutex> lock(refsMutex_);
    pingDelegate_ = std::move(delegate);
}
std::shared_ptr<UIService> ApplicationService::uiService() const {
    std::lock_guard<std::mutex> lock(refsMutex_);
    return uiService_.lock();
}
void ApplicationService::setUiService(std::weak_ptr<UIService> uiService) {
    std::lock_guard<std::mutex> lock(refsMutex_);
    uiService_ = std::move(uiService);
}
std::shared_ptr<UserNotices> ApplicationService::notifications() const {
    std::lock_guard<std::mutex> lock(refsMutex_);
    return notifications_.lock();
}
void ApplicationService::setNotifications(std::weak_ptr<UserNotices> notifications) {
    std::lock_guard<std::mutex> lock(refsMutex_);
    notifications_ = std::move(notifications);
}

void ApplicationService::notify(std::function<void(UserNotices&)> notice) {
    std::weak_ptr<ApplicationService> weakSelf = weak_from_this();
    onMain([weakSelf, notice = std::move(notice)] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto n = self->notifications()) notice(*n);
    });
}

void ApplicationService::onMainUI(std::function<void(UIService&)> page) {
    std::weak_ptr<ApplicationService> weakSelf = weak_from_this();
    onMain([weakSelf, page = std::move(page)] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto ui = self->uiService()) page(*ui);
    });
}

void ApplicationService::openExtensionRegistration() {
    if (hostService_ && options_.handlers.openExtensionRegistration) {
        options_.handlers.openExtensionRegistration(*hostService_);
    }
}

bool ApplicationService::wouldAskForSSLIdentity() const {
    const auto& source = options_.identitySource;
    if (!options_.generateSSLCerts || !source.isSetuped) return false;
    return !source.isSetuped() || (source.isExpired && source.isExpired());
}

bool ApplicationService::canSupportBluetoothLowEnergy() {
    if (options_.bluetoothCheck) return options_.bluetoothCheck();
    return BleAvailabilityCheck::create(clock_)->canSupportBluetoothLowEnergy();
}

}  // namespace lumvane
