// The extensions' storage calls, forwarded to the paired phone with the Mac's credentials.
#include <exception>

#include "core/remote/RemoteCallSkeleton.h"
#include "core/remote/RemotePhoneService.h"
#include "protocol/site/HostPath.h"
#include "runtime/AfterReply.h"
#include "runtime/log/Log.h"

namespace lumvane {

namespace {

using remotecall::errorOf;
using remotecall::kTag;
using remotecall::show;

// Shared by a call and its 5 s timer: a notice that the timer shows is always hidden by
// the end of the call, whichever comes first.
struct NoticeState {
    std::mutex mutex;
    bool finished = false;
    bool shown = false;
};

}  // namespace

template <class Request, class Response>
std::shared_ptr<Response> RemotePhoneService::storageCall(
    const char* name, const std::shared_ptr<Request>& request,
    const std::function<std::shared_ptr<Response>(wire::StorageServiceClient&,
                                                  std::shared_ptr<Request>)>& send,
    std::shared_ptr<RemotePhoneTransport>* usedTransport,
    const std::function<void(const std::shared_ptr<wire::Error>&)>& onError, bool* threw) {
    LV_LOG_DEBUG_BEGIN(kTag);
    if (!request) return nullptr;
    auto transport = getOnlineTransportFactory();
    if (!transport) {
        LV_LOG_DEBUG(kTag, "currentDevice == nil");
        LV_LOG_DEBUG_ALT_END(kTag);
        return nullptr;
    }
    // Credentials and vault data go only to the paired phone.
    if (!transportBelongsToPairedPhone(transport)) {
        LV_LOG_DEBUG_ALT_END(kTag);
        return nullptr;
    }
    if (usedTransport) *usedTransport = transport;
    std::shared_ptr<Response> response;
    try {
        request->setAuth(clientAuth());
        LV_LOG_INFO(kTag, "->->- {}: {}", name,
                     show(request->info() ? request->info()->id() : std::nullopt));
        auto client = createStorageServiceWithTransportFactory(transport);
        response = send(*client, request);
        const auto requestId =
            response && response->info() ? response->info()->requestId() : std::nullopt;
        if (auto error = errorOf(response)) {
            LV_LOG_ERROR(kTag, "-<-<- {}: {} - {} {} {}", name, show(requestId), error->category(),
                          error->id(), show(error->debugMessage()));
            if (onError) onError(error);
            processingError(error);
        } else {
            LV_LOG_INFO(kTag, "-<-<- {}: {}", name, show(requestId));
        }
    } catch (const std::exception& e) {
        // C++ exceptions carry no call stack; the line keeps its form without one.
        LV_LOG_ERROR(kTag, "{} = '{}'\n*** First throw call stack:\n", "exception", e.what());
        response.reset();
        if (threw) *threw = true;
    }
    LV_LOG_DEBUG_END(kTag);
    return response;
}

template <class Request, class Response>
std::shared_ptr<Response> RemotePhoneService::noticedCall(
    const char* name, const std::shared_ptr<Request>& request,
    const std::function<std::shared_ptr<Response>(wire::StorageServiceClient&,
                                                  std::shared_ptr<Request>)>& send,
    std::shared_ptr<RemotePhoneTransport>* usedTransport) {
    if (!request) return nullptr;
    const auto& siteUrl = request->siteUrl();
    std::string domain;
    if (siteUrl && !siteUrl->empty()) domain = siteDomainName(*siteUrl).value_or("");

    auto state = std::make_shared<NoticeState>();
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    auto timer = clock_->callAt(clock_->deadlineAfter(5.0), [this, weak, state] {
        async([weak, state] {
            auto self = weak.lock();
            if (!self) return;
            auto d = self->delegate();
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->finished || !d) return;
            state->shown = true;
            d->remoteMobileShowWaitingPopover(*self);
        });
    });
    bool threw = false;
    auto response = storageCall<Request, Response>(
        name, request, send, usedTransport,
        [&](const std::shared_ptr<wire::Error>& error) {
            if (error->category() == 2 && error->id() == 3) {
                if (auto d = delegate()) d->remoteMobileAccessDenyToSite(*this, domain);
            }
        },
        &threw);
    clock_->cancel(timer);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
        if (state->shown) {
            if (auto d = delegate()) d->remoteMobileHideWaitingPopover(*this);
        }
    }
    if (threw) {
        if (auto d = delegate()) d->remoteMobileAccessTimeoutToSite(*this, domain);
    }
    return response;
}

std::shared_ptr<wire::GetLoginDataResponse> RemotePhoneService::getLoginData(
    std::shared_ptr<wire::GetLoginDataRequest> request) {
    std::shared_ptr<RemotePhoneTransport> transport;
    auto response = noticedCall<wire::GetLoginDataRequest, wire::GetLoginDataResponse>(
        "getLoginData", request,
        [](wire::StorageServiceClient& c, auto r) { return c.getLoginData(r); }, &transport);
    if (response && !errorOf(response) && response->data() && transport) {
        // The cache entry is in before the answer goes back, so a call that follows sees
        // it; the tick and the notices wait until the answer is out.
        settings_->addToCacheUserName(response->data()->login(), response->data()->password(),
                                      request->siteUrl(), transport->deviceInfo()->bleId());
        afterReply([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            auto& settings = *self->settings_;
            settings.rateTriggerTick();
            auto d = self->delegate();
            if (!settings.firstFillGuideShowed()) {
                if (d) d->remoteMobileShowFirstFillGuidePopover(*self);
                settings.setFirstFillGuideShowed(true);
            } else if (settings.resetSendReports()) {
                if (d) d->remoteMobileShowResetAnalyticsPopover(*self);
                settings.setResetSendReports(false);
            } else if (settings.showRateView()) {
                if (d) d->remoteMobileShowRatePopover(*self);
            }
        });
    }
    return response;
}

std::shared_ptr<wire::Get2FACodeResponse> RemotePhoneService::get2FACode(
    std::shared_ptr<wire::Get2FACodeRequest> request) {
    return noticedCall<wire::Get2FACodeRequest, wire::Get2FACodeResponse>(
        "get2FACode", request, [](wire::StorageServiceClient& c, auto r) { return c.get2FACode(r); },
        nullptr);
}

std::shared_ptr<wire::AddLoginDataResponse> RemotePhoneService::addLoginData(
    std::shared_ptr<wire::AddLoginDataRequest> request) {
    return storageCall<wire::AddLoginDataRequest, wire::AddLoginDataResponse>(
        "addLoginData", request,
        [](wire::StorageServiceClient& c, auto r) { return c.addLoginData(r); });
}

std::shared_ptr<wire::DeleteLoginDataResponse> RemotePhoneService::deleteLoginData(
    std::shared_ptr<wire::DeleteLoginDataRequest> request) {
    return storageCall<wire::DeleteLoginDataRequest, wire::DeleteLoginDataResponse>(
        "deleteLoginData", request,
        [](wire::StorageServiceClient& c, auto r) { return c.deleteLoginData(r); });
}

std::shared_ptr<wire::UpdateLoginDataResponse> RemotePhoneService::updateLoginData(
    std::shared_ptr<wire::UpdateLoginDataRequest> request) {
    return storageCall<wire::UpdateLoginDataRequest, wire::UpdateLoginDataResponse>(
        "updateLoginData", request,
        [](wire::StorageServiceClient& c, auto r) { return c.updateLoginData(r); });
}

std::shared_ptr<wire::GetSiteDataListResponse> RemotePhoneService::getSiteDataList(
    std::shared_ptr<wire::GetSiteDataListRequest> request) {
    return storageCall<wire::GetSiteDataListRequest, wire::GetSiteDataListResponse>(
        "getSiteDataList", request,
        [](wire::StorageServiceClient& c, auto r) { return c.getSiteDataList(r); });
}

std::shared_ptr<wire::DeleteSiteDataResponse> RemotePhoneService::deleteSiteData(
    std::shared_ptr<wire::DeleteSiteDataRequest> request) {
    return storageCall<wire::DeleteSiteDataRequest, wire::DeleteSiteDataResponse>(
        "deleteSiteData", request,
        [](wire::StorageServiceClient& c, auto r) { return c.deleteSiteData(r); });
}

std::shared_ptr<wire::GetSiteDataResponse> RemotePhoneService::getSiteData(
    std::shared_ptr<wire::GetSiteDataRequest> request) {
    if (!request) return nullptr;
    const std::string siteUrl = request->siteUrl().value_or("");
    const auto device = settings_->firstPairedDevice();
    const bool online = device && device->online();
    if (request->manualIsSet() && request->manual() && !online) {
        LV_LOG_INFO(kTag, "device's offline and manual request");
        return nullptr;
    }
    bool ask = true;
    if (device && !device->online() && device->sitesCache()) {
        bool isProtected = false;
        ask =
            settings_->cachedSiteUrl(siteDomainName(siteUrl), device->hardwareId(), &isProtected) &&
            !isProtected;
    }
    if (!ask) {
        LV_LOG_INFO(kTag, "don't send getSiteData");
        return std::make_shared<wire::GetSiteDataResponse>();
    }
    LV_LOG_INFO(kTag, "send getSiteData");
    std::shared_ptr<RemotePhoneTransport> transport;
    auto response = storageCall<wire::GetSiteDataRequest, wire::GetSiteDataResponse>(
        "getSiteData", request, [](wire::StorageServiceClient& c, auto r) { return c.getSiteData(r); },
        &transport);
    if (!transport) {
        // No analytics tracker is wired up; the event stays a log line.
        LV_LOG_DEBUG(kTag, "credential load did_fail_to_connect");
    }
    if (response && !errorOf(response) && transport) {
        // The short form of the site: scheme and host.
        std::string shortForm = siteUrl;
        auto scheme = siteUrl.find("://");
        if (scheme != std::string::npos) {
            auto hostEnd = siteUrl.find_first_of("/?#", scheme + 3);
            shortForm = siteUrl.substr(0, hostEnd);
        }
        updateAccountsCacheForHardwareId(transport->deviceInfo()->bleId(), shortForm);
    }
    return response;
}

std::shared_ptr<wire::Error> RemotePhoneService::processingError(
    const std::shared_ptr<wire::Error>& error) {
    if (error && error->category() == 1 && error->id() == 1) {
        std::weak_ptr<RemotePhoneService> weak = weak_from_this();
        async([weak] {
            auto self = weak.lock();
            if (!self) return;
            auto device = self->settings_->firstPairedDevice();
            self->unpairFromDevice(device ? device->deviceId() : std::nullopt);
            if (auto d = self->delegate()) d->remoteMobileShowClientNotAuthorized(*self);
        });
    }
    return error;
}

}  // namespace lumvane
