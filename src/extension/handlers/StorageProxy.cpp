#include "extension/handlers/StorageProxy.h"

#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#include "extension/MessageInfoFactory.h"
#include "extension/handlers/HostStorageHandler.h"
#include "protocol/PasswordEncoding.h"
#include "protocol/StandardErrors.h"
#include "runtime/Utf8.h"
#include "runtime/log/Log.h"
#include "settings/SettingsStore.h"

namespace lumvane {

namespace {

constexpr const char* kTag = "core|thrift";
constexpr const char* kSiteUrlTag = "core|thrift|siteurl";

// Copies of the returned login records with their passwords encoded: the records the
// remote service answered with are never changed, since it may keep them.
std::shared_ptr<wire::LoginData> encodedLogin(const std::shared_ptr<wire::LoginData>& login) {
    if (!login || !login->password()) return login;
    auto copy = std::make_shared<wire::LoginData>(*login);
    copy->setPassword(StorageProxy::encodePassword(login->password()));
    return copy;
}

std::shared_ptr<wire::SiteData> encodedSite(const std::shared_ptr<wire::SiteData>& site) {
    if (!site || !site->loginData()) return site;
    auto copy = std::make_shared<wire::SiteData>(*site);
    auto logins = std::make_shared<std::vector<std::shared_ptr<wire::LoginData>>>();
    logins->reserve(site->loginData()->size());
    for (const auto& login : *site->loginData()) logins->push_back(encodedLogin(login));
    copy->setLoginData(std::move(logins));
    return copy;
}

template <class Response>
std::shared_ptr<Response> encodedResponse(const std::shared_ptr<Response>& response) {
    if constexpr (std::is_same_v<Response, wire::GetLoginDataResponse>) {
        if (!response->data()) return response;
        auto copy = std::make_shared<Response>(*response);
        copy->setData(encodedLogin(response->data()));
        return copy;
    } else if constexpr (std::is_same_v<Response, wire::GetSiteDataResponse>) {
        if (!response->record()) return response;
        auto copy = std::make_shared<Response>(*response);
        copy->setRecord(encodedSite(response->record()));
        return copy;
    } else if constexpr (std::is_same_v<Response, wire::GetSiteDataListResponse>) {
        if (!response->records()) return response;
        auto copy = std::make_shared<Response>(*response);
        auto records = std::make_shared<std::vector<std::shared_ptr<wire::SiteData>>>();
        records->reserve(response->records()->size());
        for (const auto& site : *response->records()) records->push_back(encodedSite(site));
        copy->setRecords(std::move(records));
        return copy;
    } else {
        return response;
    }
}

// An error answer: every field marked set, so false and 0 travel on the wire while
// absent texts and records do not.
template <class Response>
std::shared_ptr<Response> errorResponse(std::shared_ptr<wire::ResponseInfo> info) {
    if constexpr (std::is_same_v<Response, wire::GetLoginDataResponse>) {
        return std::make_shared<Response>(std::move(info), nullptr);
    } else if constexpr (std::is_same_v<Response, wire::AddLoginDataResponse>) {
        return std::make_shared<Response>(std::move(info), false);
    } else if constexpr (std::is_same_v<Response, wire::GetSiteDataResponse>) {
        return std::make_shared<Response>(std::move(info), nullptr);
    } else if constexpr (std::is_same_v<Response, wire::GetSiteDataListResponse>) {
        return std::make_shared<Response>(std::move(info), nullptr);
    } else if constexpr (std::is_same_v<Response, wire::Get2FACodeResponse>) {
        return std::make_shared<Response>(std::move(info), std::nullopt, std::nullopt, std::nullopt,
                                          int16_t{0}, int64_t{0});
    } else {
        return std::make_shared<Response>(std::move(info));
    }
}

template <class Request>
constexpr bool kHasSiteUrl = !std::is_same_v<Request, wire::GetSiteDataListRequest>;

}  // namespace

// ---- life cycle ------------------------------------------------------------------------------

std::shared_ptr<StorageProxy> StorageProxy::initWithLocalService(
    std::weak_ptr<wire::StorageService> localService, std::weak_ptr<wire::StorageService> remoteService,
    Options options) {
    return std::make_shared<StorageProxy>(std::move(localService), std::move(remoteService),
                                            std::move(options));
}

StorageProxy::StorageProxy(std::weak_ptr<wire::StorageService> localService,
                               std::weak_ptr<wire::StorageService> remoteService, Options options)
    : options_(std::move(options)),
      localService_(std::move(localService)),
      remoteService_(std::move(remoteService)) {
    if (!options_.settings) {
        options_.settings =
            std::shared_ptr<SettingsStore>(&SettingsStore::sharedSettings(), [](SettingsStore*) {});
    }
    if (!options_.protocolHelper) options_.protocolHelper = &MessageInfoFactory::sharedHelper();
}

std::shared_ptr<wire::StorageService> StorageProxy::localService() const {
    std::lock_guard<std::mutex> lock(servicesMutex_);
    return localService_.lock();
}

void StorageProxy::setLocalService(std::weak_ptr<wire::StorageService> service) {
    std::lock_guard<std::mutex> lock(servicesMutex_);
    localService_ = std::move(service);
}

std::shared_ptr<wire::StorageService> StorageProxy::remoteService() const {
    std::lock_guard<std::mutex> lock(servicesMutex_);
    return remoteService_.lock();
}

void StorageProxy::setRemoteService(std::weak_ptr<wire::StorageService> service) {
    std::lock_guard<std::mutex> lock(servicesMutex_);
    remoteService_ = std::move(service);
}

// ---- passwords -------------------------------------------------------------------------------

std::optional<std::string> StorageProxy::encodePassword(
    const std::optional<std::string>& password) {
    if (!password) return std::nullopt;
    return base64Encode(*password);
}

std::optional<std::string> StorageProxy::decodePassword(
    const std::optional<std::string>& password) {
    if (!password) return std::nullopt;
    auto plain = base64Decode(*password);
    if (!plain || !isValidUtf8(*plain)) return std::nullopt;
    return plain;
}

// ---- the common steps of every operation -----------------------------------------------------

template <class Request, class Response>
std::shared_ptr<Response> StorageProxy::handle(
    const char* operation, const std::shared_ptr<Request>& request,
    std::shared_ptr<Response> (wire::StorageService::*call)(std::shared_ptr<Request>)) {
    LV_LOG_INFO_BEGIN(kTag);
    // Authentication records carry the client's secret: only the client id is logged.
    const auto& auth = request->auth();
    LV_LOG_INFO(kTag, "{}: info {}, client {}", operation,
                 request->info() ? request->info()->summary() : std::string("(null)"),
                 auth && auth->clientId() ? *auth->clientId() : std::string("(null)"));
    if constexpr (kHasSiteUrl<Request>) {
        LV_LOG_DEBUG(kSiteUrlTag, "site url {}", request->siteUrl().value_or("(null)"));
    }

    auto& helper = *options_.protocolHelper;
    auto refuse = [&](std::shared_ptr<wire::Error> error) {
        LV_LOG_INFO(kTag, "{}: error {}", operation, error->summary());
        LV_LOG_ALT_END(INFO, kTag);
        return errorResponse<Response>(helper.nextResponseForRequest(request->info(), error));
    };

    auto& settings = *options_.settings;
    if (!auth || !settings.isApprovedExtensionClient(auth->clientId(), auth->clientSecret())) {
        return refuse(StandardErrors::notAuthorized());
    }
    if (settings.paused()) return refuse(StandardErrors::paused());

    if constexpr (std::is_same_v<Request, wire::AddLoginDataRequest>) {
        // A password that is not Base64 of UTF-8 text is refused: saving it as an empty or
        // garbled password on the phone would lose the user's login.
        const auto& login = request->loginData();
        if (login && login->password()) {
            auto plain = decodePassword(login->password());
            if (!plain) {
                LV_LOG_WARN(kTag, "{}: password is not Base64 of UTF-8 text", operation);
                return refuse(StandardErrors::internalException("password is not valid Base64"));
            }
            login->setPassword(std::move(plain));
        }
    }

    std::shared_ptr<Response> response;
    try {
        if (auto local = localService()) response = ((*local).*call)(request);
        if (!response) {
            if (auto remote = remoteService()) {
                response = ((*remote).*call)(request);
                if (response && !response->info()) {
                    response->setInfo(helper.nextResponseForRequest(request->info()));
                }
            }
        }
    } catch (const std::exception& e) {
        LV_LOG_ERROR(kTag, "{} failed: {}", operation, e.what());
        return refuse(StandardErrors::internalException(e));
    }
    if (!response) return refuse(StandardErrors::deviceNotFound());

    response = encodedResponse(response);
    LV_LOG_INFO(kTag, "{}: response info {}", operation,
                 response->info() ? response->info()->summary() : std::string("(null)"));
    if constexpr (std::is_same_v<Response, wire::GetSiteDataResponse>) {
        if (const auto& record = response->record()) {
            LV_LOG_VERBOSE(kTag, "logins {}, favorited {}, secured {}",
                            record->loginData() ? record->loginData()->size() : 0,
                            record->isFavorited(), record->isSecured());
        }
    } else if constexpr (std::is_same_v<Response, wire::GetSiteDataListResponse>) {
        LV_LOG_VERBOSE(kTag, "records {}", response->records() ? response->records()->size() : 0);
    }
    LV_LOG_INFO_END(kTag);
    return response;
}

// A call whose argument was left out is answered like one with an empty request (which
// no approved client sends, so it is refused).
#define LV_PROXY_OPERATION(name, Request, Response)                                   \
    std::shared_ptr<Response> StorageProxy::name(std::shared_ptr<Request> request) { \
        if (!request) request = std::make_shared<Request>();                           \
        return handle<Request, Response>(#name, request, &wire::StorageService::name);    \
    }

LV_PROXY_OPERATION(getLoginData, wire::GetLoginDataRequest, wire::GetLoginDataResponse)
LV_PROXY_OPERATION(addLoginData, wire::AddLoginDataRequest, wire::AddLoginDataResponse)
LV_PROXY_OPERATION(deleteLoginData, wire::DeleteLoginDataRequest, wire::DeleteLoginDataResponse)
LV_PROXY_OPERATION(updateLoginData, wire::UpdateLoginDataRequest, wire::UpdateLoginDataResponse)
LV_PROXY_OPERATION(getSiteData, wire::GetSiteDataRequest, wire::GetSiteDataResponse)
LV_PROXY_OPERATION(getSiteDataList, wire::GetSiteDataListRequest, wire::GetSiteDataListResponse)
LV_PROXY_OPERATION(deleteSiteData, wire::DeleteSiteDataRequest, wire::DeleteSiteDataResponse)
LV_PROXY_OPERATION(get2FACode, wire::Get2FACodeRequest, wire::Get2FACodeResponse)

#undef LV_PROXY_OPERATION

// ---- wiring ----------------------------------------------------------------------------------

ExtensionProcessors ExtensionProcessors::make(
    const std::shared_ptr<HostStorageHandler>& hostService,
    std::weak_ptr<wire::StorageService> remoteService, StorageProxy::Options options) {
    ExtensionProcessors made;
    std::weak_ptr<wire::StorageService> local =
        std::static_pointer_cast<wire::StorageService>(hostService);
    made.proxy =
        StorageProxy::initWithLocalService(local, std::move(remoteService), std::move(options));
    made.hostStorage = std::make_shared<wire::HostStorageServiceProcessor>(
        std::static_pointer_cast<wire::HostStorageService>(hostService));
    made.storage = std::make_shared<wire::StorageServiceProcessor>(made.proxy);
    return made;
}

}  // namespace lumvane
