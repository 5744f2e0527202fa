#pragma once
// The storage-service handler that browser extensions reach on the loopback servers.
//
// For each of the eight storage operations it checks that the client is an approved
// extension client and that the service is not paused, then asks the local host service
// (HostStorageHandler) and, when that answers nothing, the remote phone service. Every
// failure reaches the extension as an error in the response info, never as an RPC
// exception. Passwords cross the extension interface as Base64 of their UTF-8 bytes: the
// password of a login to add is decoded here (a password that is not Base64 of UTF-8
// text is refused), and every password returned is encoded. An updateLoginData request
// is passed on as it came.
//
// Wiring (the application service, each time it starts its servers):
//
//   auto proxy = StorageProxy::initWithLocalService(hostService, remoteService);
//   auto storage = std::make_shared<wire::StorageServiceProcessor>(proxy);
//   auto host = std::make_shared<wire::HostStorageServiceProcessor>(hostService);
//   http = ThriftHTTPServer::initAsConcurrentWithPort(ThriftHTTPServer::kHTTPPort,
//       std::nullopt, ThriftJSONProtocolFactory::sharedFactory(), {host, storage, logging});
//
// or, the same in one step, ExtensionProcessors::make(hostService, remoteService).
// The proxy holds both services weakly: their owner (the application service) keeps
// them alive; a service that is gone counts as one that answered nothing.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <thrift/TProcessor.h>

#include "idl/protocols.h"

namespace lumvane {

class SettingsStore;
class MessageInfoFactory;
class HostStorageHandler;

struct StorageProxyOptions {
    std::shared_ptr<SettingsStore> settings;        // default: SettingsStore::sharedSettings()
    MessageInfoFactory* protocolHelper = nullptr;  // default: MessageInfoFactory::sharedHelper()
};

class StorageProxy : public wire::StorageService {
  public:
    using Options = StorageProxyOptions;

    // initWithLocalService:andRemoteService:
    static std::shared_ptr<StorageProxy> initWithLocalService(
        std::weak_ptr<wire::StorageService> localService,
        std::weak_ptr<wire::StorageService> remoteService, Options options = {});
    StorageProxy(std::weak_ptr<wire::StorageService> localService,
                   std::weak_ptr<wire::StorageService> remoteService, Options options = {});

    std::shared_ptr<wire::StorageService> localService() const;
    void setLocalService(std::weak_ptr<wire::StorageService> service);
    std::shared_ptr<wire::StorageService> remoteService() const;
    void setRemoteService(std::weak_ptr<wire::StorageService> service);

    std::shared_ptr<wire::GetLoginDataResponse> getLoginData(
        std::shared_ptr<wire::GetLoginDataRequest> request) override;
    std::shared_ptr<wire::AddLoginDataResponse> addLoginData(
        std::shared_ptr<wire::AddLoginDataRequest> request) override;
    std::shared_ptr<wire::DeleteLoginDataResponse> deleteLoginData(
        std::shared_ptr<wire::DeleteLoginDataRequest> request) override;
    std::shared_ptr<wire::UpdateLoginDataResponse> updateLoginData(
        std::shared_ptr<wire::UpdateLoginDataRequest> request) override;
    std::shared_ptr<wire::GetSiteDataResponse> getSiteData(
        std::shared_ptr<wire::GetSiteDataRequest> request) override;
    std::shared_ptr<wire::GetSiteDataListResponse> getSiteDataList(
        std::shared_ptr<wire::GetSiteDataListRequest> request) override;
    std::shared_ptr<wire::DeleteSiteDataResponse> deleteSiteData(
        std::shared_ptr<wire::DeleteSiteDataRequest> request) override;
    std::shared_ptr<wire::Get2FACodeResponse> get2FACode(
        std::shared_ptr<wire::Get2FACodeRequest> request) override;

    // Base64 (standard alphabet, padded, no line breaks) of the UTF-8 bytes; nothing
    // stays nothing.
    static std::optional<std::string> encodePassword(const std::optional<std::string>& password);
    // The text whose Base64 the password is; nothing stays nothing. Also nothing for text
    // that is not Base64 or whose bytes are not UTF-8 (callers that got a password tell
    // that case apart).
    static std::optional<std::string> decodePassword(const std::optional<std::string>& password);

  private:
    template <class Request, class Response>
    std::shared_ptr<Response> handle(
        const char* operation, const std::shared_ptr<Request>& request,
        std::shared_ptr<Response> (wire::StorageService::*call)(std::shared_ptr<Request>));

    Options options_;
    mutable std::mutex servicesMutex_;
    std::weak_ptr<wire::StorageService> localService_;
    std::weak_ptr<wire::StorageService> remoteService_;
};

// The proxy and the two processors the extension servers on ports 19521 and 19523 take,
// made in one step. Hand them to the servers in the order host storage, storage (and the
// logging processor after them on port 19521).
struct ExtensionProcessors {
    std::shared_ptr<StorageProxy> proxy;
    std::shared_ptr<apache::thrift::TProcessor> hostStorage;
    std::shared_ptr<apache::thrift::TProcessor> storage;

    static ExtensionProcessors make(const std::shared_ptr<HostStorageHandler>& hostService,
                                       std::weak_ptr<wire::StorageService> remoteService,
                                       StorageProxy::Options options = {});
};

}  // namespace lumvane
