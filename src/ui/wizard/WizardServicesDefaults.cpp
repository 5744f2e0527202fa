// The program's services behind the wizard pages.
#include "servicelayer/ServiceLayerBridges.h"
#include "core/importexport/ImportExportService.h"
#include "core/importexport/RemoteImportExportPhone.h"
#include "core/clipboard/Clipboard.h"
#include "runtime/DispatchQueue.h"
#include "settings/SettingsStore.h"
#include "ui/wizard/WizardServices.h"

namespace lumvane {

namespace {

bool browserInstalled(const BrowserIntegration& m, BrowserKind browser) {
    switch (browser) {
        case BrowserKind::Safari:
            return m.isSafariInstalled();
        case BrowserKind::Chrome:
            return m.isChromeInstalled();
        case BrowserKind::Chromium:
            return m.isChromiumInstalled();
        case BrowserKind::Edge:
            return m.isEdgeInstalled();
        case BrowserKind::Firefox:
            return m.isFirefoxInstalled();
        case BrowserKind::Opera:
            return m.isOperaInstalled();
        case BrowserKind::Brave:
            return m.isBraveInstalled();
        case BrowserKind::Vivaldi:
            return m.isVivaldiInstalled();
    }
    return false;
}

void installBrowserExtension(BrowserIntegration& m, BrowserKind browser) {
    switch (browser) {
        case BrowserKind::Safari:
            m.installSafariExtension();
            return;
        case BrowserKind::Chrome:
            m.installChromeExtension();
            return;
        case BrowserKind::Chromium:
            m.installChromiumExtension();
            return;
        case BrowserKind::Edge:
            m.installEdgeExtension();
            return;
        case BrowserKind::Firefox:
            m.installFirefoxExtension();
            return;
        case BrowserKind::Opera:
            m.installOperaExtension();
            return;
        case BrowserKind::Brave:
            m.installBraveExtension();
            return;
        case BrowserKind::Vivaldi:
            m.installVivaldiExtension();
            return;
    }
}

}  // namespace

WizardServices wizardServicesFor(const std::shared_ptr<ApplicationService>& service) {
    WizardServices s;
    s.settings = service->settings().shared_from_this();
    s.runAsync = [](std::function<void()> block) {
        DispatchQueue::global(DispatchQueue::Priority::High)->async(std::move(block));
    };
    std::weak_ptr<ApplicationService> weak = service;
    s.canSupportBluetoothLowEnergy = [weak] {
        auto service = weak.lock();
        return service && service->canSupportBluetoothLowEnergy();
    };
    s.locationZone = [] {
        return LocationAccessibilityAdapter::shareRepository()->accessibilityZone();
    };
    s.isBrowserInstalled = [](BrowserKind browser) {
        return browserInstalled(BrowserIntegration::sharedManager(), browser);
    };
    s.installExtension = [](BrowserKind browser) {
        installBrowserExtension(BrowserIntegration::sharedManager(), browser);
    };
    s.openExtensionRegistration = [weak] {
        if (auto service = weak.lock()) service->openExtensionRegistration();
    };
    // The identity question follows the service's own: the same switch and source, so a
    // run that never creates an identity (the simulated radio) never offers it here either.
    s.generateSSLCerts = FeatureSwitches::generateSSLCerts();
    s.isSetupedSSLIdentity = [weak] {
        auto service = weak.lock();
        return !service || !service->wouldAskForSSLIdentity();
    };
    s.setupSSLIdentity = [weak] {
        auto service = weak.lock();
        const auto& source = service ? service->identitySource() : ApplicationServiceIdentitySource{};
        return source.setup ? source.setup() : false;
    };
    s.startService = [weak] {
        if (auto service = weak.lock()) service->start();
    };
    s.stopService = [weak] {
        if (auto service = weak.lock()) service->stop();
    };
    s.startPair = [weak](ApplicationService::PairURLHandler url, ApplicationService::PairProcessHandler process,
                         ApplicationService::PairSuccessHandler success, ApplicationService::PairFailHandler fail) {
        if (auto service = weak.lock()) {
            service->startPairWithAuthUrl(std::move(url), std::move(process), std::move(success),
                                          std::move(fail));
        }
    };
    s.stopPair = [weak] {
        if (auto service = weak.lock()) service->stopPair();
    };

    ImportExportService::Options io;
    io.phone = remoteImportExportPhone(service->remoteService());
    auto settings = s.settings;
    io.hasPairedDevice = [settings] { return settings->firstPairedDevice() != nullptr; };
    auto importExport = ImportExportService::create(std::move(io));
    s.importFile = [importExport](int32_t source, const std::filesystem::path& file,
                                  WizardServices::Callback approved,
                                  WizardServices::Started started,
                                  WizardServices::Callback completion) {
        importExport->importWithSourceType(source, file, std::move(approved), std::move(started),
                                           std::move(completion));
    };
    s.cancelImport = [importExport] { importExport->cancelImport(); };
    s.exportFile = [importExport](int32_t destination, const std::filesystem::path& file,
                                  WizardServices::Callback approved,
                                  WizardServices::Started started,
                                  WizardServices::Callback completion) {
        importExport->exportWithDestinationType(destination, file, std::move(approved),
                                                std::move(started), std::move(completion));
    };
    s.cancelExport = [importExport] { importExport->cancelExport(); };
    return s;
}

}  // namespace lumvane
