#pragma once
// The parts of the application service that live in other libraries, as the program
// wires them: the extension handlers (lumvane_ext_handlers), the extensions' logging
// service (lumvane_extlog) and the local TLS identity of the browser integration
// (lumvane_browser). Header only, so the core library stays free of them; the program
// links them.
//
//   ApplicationService::Options o;
//   ApplicationServiceHandlers::applyStandard(o);
#include <memory>

#include "core/service/ApplicationService.h"
#include "extension/browser/BrowserIntegration.h"
#include "extension/handlers/HostStorageHandler.h"
#include "extension/handlers/StorageProxy.h"
#include "runtime/extlog/ExtensionLogService.h"

namespace lumvane {

struct ApplicationServiceHandlers {
    // The host-storage service and the storage handler (host service first, then the
    // phone) on the settings, wait manager and clock given.
    static ApplicationServiceHandlerFactories standard(std::shared_ptr<SettingsStore> settings = nullptr,
                                               std::shared_ptr<Clock> clock = nullptr) {
        ApplicationServiceHandlerFactories f;
        f.hostService = [settings, clock](std::weak_ptr<HostStorageHandlerDelegate> delegate,
                                          NamedWaits& waits) {
            HostStorageHandler::Options o;
            o.settings = settings;
            o.waitManager = &waits;
            o.clock = clock;
            return std::static_pointer_cast<wire::HostStorageService>(
                HostStorageHandler::initWithDelegate(std::move(delegate), o));
        };
        f.processors = [settings](const std::shared_ptr<wire::HostStorageService>& host,
                                  const std::shared_ptr<RemotePhoneService>& remote) {
            ApplicationServiceHandlerFactories::Processors p;
            auto hostService = std::dynamic_pointer_cast<HostStorageHandler>(host);
            if (!hostService) return p;
            StorageProxy::Options o;
            o.settings = settings;
            auto made = ExtensionProcessors::make(hostService,
                                                     std::weak_ptr<wire::StorageService>(remote), o);
            p.hostStorage = made.hostStorage;
            p.storage = made.storage;
            p.keepAlive = made.proxy;
            return p;
        };
        f.openExtensionRegistration = [](wire::HostStorageService& host) {
            if (auto* h = dynamic_cast<HostStorageHandler*>(&host))
                h->openExtensionRegistration();
        };
        return f;
    }

    // The logging service at the settings' stored log level.
    static std::shared_ptr<wire::LoggingService> loggingService(SettingsStore& settings) {
        return ExtensionLogService::create(settings.loggingLevel());
    }

    // The identity of the shared browser-extension manager.
    static ApplicationServiceIdentitySource identitySource() {
        ApplicationServiceIdentitySource s;
        s.isSetuped = [] {
            return BrowserIntegration::sharedManager().isSetupedSSLIdentity();
        };
        s.isExpired = [] {
            return BrowserIntegration::sharedManager().isExpiredSSLIdentity();
        };
        s.setup = [] { return BrowserIntegration::sharedManager().setupSSLIdentity(); };
        s.identity = []() -> std::optional<SSLIdentity> {
            auto identity = BrowserIntegration::sharedManager().sslIdentity();
            if (!identity) return std::nullopt;
            return SSLIdentity{identity->certificatePath, identity->privateKeyPath};
        };
        return s;
    }

    // Fills what is not set yet: handlers, logging service (needs o.settings or the
    // shared settings) and identity source.
    static void applyStandard(ApplicationService::Options& o) {
        auto settings = o.settings ? o.settings : SettingsStore::sharedSettings().shared_from_this();
        if (!o.handlers.hostService) o.handlers = standard(o.settings, o.clock);
        if (!o.loggingService) o.loggingService = loggingService(*settings);
        if (!o.identitySource.isSetuped) o.identitySource = identitySource();
    }
};

}  // namespace lumvane
