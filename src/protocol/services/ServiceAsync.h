#pragma once
// Asynchronous bindings of the mobile-storage, storage, host-storage and logging services. Each
// client writes its call on the calling thread exactly as the synchronous client does,
// flushes through a TAsyncTransport and reads the reply when the transport calls back.
// The response callback gets the response record (nothing for a method that returns
// nothing); the failure callback gets every TException: one raised while writing, the
// transport's, and one raised by the reply reader or by the response callback. Other
// exceptions are not caught. One call must complete before the next starts on the same
// client, since both directions share one protocol. A client owned by a shared_ptr is
// kept alive by its pending completion; one that is not must outlive its calls.
#include <functional>
#include <memory>

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocol.h>

#include "idl/protocols.h"
#include "protocol/services/TAsyncTransport.h"

namespace lumvane {

using AsyncFailure = std::function<void(const apache::thrift::TException&)>;

namespace detail {
// What every asynchronous client shares: one protocol from the factory on the
// transport, used by the synchronous client for both directions.
template <class SyncClient>
class AsyncClientBase {
  public:
    const std::shared_ptr<TAsyncTransport>& asyncTransport() const { return asyncTransport_; }
    const std::shared_ptr<apache::thrift::protocol::TProtocol>& protocol() const {
        return protocol_;
    }

  protected:
    AsyncClientBase(const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& factory,
                    std::shared_ptr<TAsyncTransport> transport)
        : asyncTransport_(std::move(transport)),
          protocol_(factory->getProtocol(asyncTransport_)),
          client_(protocol_) {}

    // Writes with `send`; on the transport's completion runs `receive` (which reads the
    // reply and calls the response callback). `keepAlive` holds the client until then.
    void dispatch(std::shared_ptr<const void> keepAlive, const std::function<void()>& send,
                  std::function<void()> receive, AsyncFailure failure) {
        try {
            send();
        } catch (const apache::thrift::TException& e) {
            if (failure) failure(e);
            return;
        }
        auto completion = [keepAlive = std::move(keepAlive), receive = std::move(receive),
                           failure]() {
            try {
                receive();
            } catch (const apache::thrift::TException& e) {
                if (failure) failure(e);
            }
        };
        asyncTransport_->flush(std::move(completion), failure);
    }

    std::shared_ptr<TAsyncTransport> asyncTransport_;
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol_;
    SyncClient client_;
};
}  // namespace detail

// The asynchronous interface of MobileStorageService.
class MobileStorageServiceAsync {
  public:
    virtual ~MobileStorageServiceAsync() = default;
    virtual void approveClient(
        std::shared_ptr<wire::ApproveClientRequest> request,
        std::function<void(std::shared_ptr<wire::ApproveClientResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void updateInfo(std::shared_ptr<wire::UpdateInfoRequest> request,
                            std::function<void(std::shared_ptr<wire::UpdateInfoResponse>)> response,
                            AsyncFailure failure) = 0;
    virtual void getSitesCache(
        std::shared_ptr<wire::GetSitesCacheRequest> request,
        std::function<void(std::shared_ptr<wire::GetSitesCacheResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void getAccountsCache(
        std::shared_ptr<wire::GetAccountsCacheRequest> request,
        std::function<void(std::shared_ptr<wire::GetAccountsCacheResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void getBackUp(std::shared_ptr<wire::GetBackUpRequest> request,
                           std::function<void(std::shared_ptr<wire::GetBackUpResponse>)> response,
                           AsyncFailure failure) = 0;
    virtual void setBackUpResult(std::shared_ptr<wire::SetBackUpResult> backupResult,
                                 std::function<void()> response, AsyncFailure failure) = 0;
    virtual void setBackUp(std::shared_ptr<wire::SetBackUp> backUp, std::function<void()> response,
                           AsyncFailure failure) = 0;
    virtual void sendPassword(
        std::shared_ptr<wire::SendPasswordRequest> request,
        std::function<void(std::shared_ptr<wire::SendPasswordResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void loadDataForClipboard(
        std::shared_ptr<wire::LoadDataForClipboardRequest> request,
        std::function<void(std::shared_ptr<wire::LoadDataForClipboardResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void getUrlToOpen(
        std::shared_ptr<wire::GetUrlToOpenRequest> request,
        std::function<void(std::shared_ptr<wire::GetUrlToOpenResponce>)> response,
        AsyncFailure failure) = 0;
    virtual void requestForImportSiteData(
        std::shared_ptr<wire::RequestForImportSiteDataRequest> request,
        std::function<void(std::shared_ptr<wire::RequestForImportSiteDataResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void importSiteData(
        std::shared_ptr<wire::ImportSiteDataRequest> request,
        std::function<void(std::shared_ptr<wire::ImportSiteDataResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void requestForExportSiteData(
        std::shared_ptr<wire::RequestForExportSiteDataRequest> request,
        std::function<void(std::shared_ptr<wire::RequestForExportSiteDataResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void exportSiteData(
        std::shared_ptr<wire::ExportSiteDataRequest> request,
        std::function<void(std::shared_ptr<wire::ExportSiteDataResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void registerYubikey(
        std::shared_ptr<wire::RegisterYubikeyRequest> request,
        std::function<void(std::shared_ptr<wire::RegisterYubikeyResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void authenticationYubikey(
        std::shared_ptr<wire::AuthenticationYubikeyRequest> request,
        std::function<void(std::shared_ptr<wire::AuthenticationYubikeyResponse>)> response,
        AsyncFailure failure) = 0;
};

class MobileStorageServiceClientAsync
    : public MobileStorageServiceAsync,
      public detail::AsyncClientBase<wire::MobileStorageServiceClient>,
      public std::enable_shared_from_this<MobileStorageServiceClientAsync> {
  public:
    MobileStorageServiceClientAsync(
        const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& factory,
        std::shared_ptr<TAsyncTransport> transport);

    void send_approveClient(std::shared_ptr<wire::ApproveClientRequest> request) {
        client_.send_approveClient(std::move(request));
    }
    std::shared_ptr<wire::ApproveClientResponse> recv_approveClient() {
        return client_.recv_approveClient();
    }
    void approveClient(std::shared_ptr<wire::ApproveClientRequest> request,
                       std::function<void(std::shared_ptr<wire::ApproveClientResponse>)> response,
                       AsyncFailure failure) override;
    void send_updateInfo(std::shared_ptr<wire::UpdateInfoRequest> request) {
        client_.send_updateInfo(std::move(request));
    }
    std::shared_ptr<wire::UpdateInfoResponse> recv_updateInfo() { return client_.recv_updateInfo(); }
    void updateInfo(std::shared_ptr<wire::UpdateInfoRequest> request,
                    std::function<void(std::shared_ptr<wire::UpdateInfoResponse>)> response,
                    AsyncFailure failure) override;
    void send_getSitesCache(std::shared_ptr<wire::GetSitesCacheRequest> request) {
        client_.send_getSitesCache(std::move(request));
    }
    std::shared_ptr<wire::GetSitesCacheResponse> recv_getSitesCache() {
        return client_.recv_getSitesCache();
    }
    void getSitesCache(std::shared_ptr<wire::GetSitesCacheRequest> request,
                       std::function<void(std::shared_ptr<wire::GetSitesCacheResponse>)> response,
                       AsyncFailure failure) override;
    void send_getAccountsCache(std::shared_ptr<wire::GetAccountsCacheRequest> request) {
        client_.send_getAccountsCache(std::move(request));
    }
    std::shared_ptr<wire::GetAccountsCacheResponse> recv_getAccountsCache() {
        return client_.recv_getAccountsCache();
    }
    void getAccountsCache(
        std::shared_ptr<wire::GetAccountsCacheRequest> request,
        std::function<void(std::shared_ptr<wire::GetAccountsCacheResponse>)> response,
        AsyncFailure failure) override;
    void send_getBackUp(std::shared_ptr<wire::GetBackUpRequest> request) {
        client_.send_getBackUp(std::move(request));
    }
    std::shared_ptr<wire::GetBackUpResponse> recv_getBackUp() { return client_.recv_getBackUp(); }
    void getBackUp(std::shared_ptr<wire::GetBackUpRequest> request,
                   std::function<void(std::shared_ptr<wire::GetBackUpResponse>)> response,
                   AsyncFailure failure) override;
    void send_setBackUpResult(std::shared_ptr<wire::SetBackUpResult> backupResult) {
        client_.send_setBackUpResult(std::move(backupResult));
    }
    void recv_setBackUpResult() { return client_.recv_setBackUpResult(); }
    void setBackUpResult(std::shared_ptr<wire::SetBackUpResult> backupResult,
                         std::function<void()> response, AsyncFailure failure) override;
    void send_setBackUp(std::shared_ptr<wire::SetBackUp> backUp) {
        client_.send_setBackUp(std::move(backUp));
    }
    void recv_setBackUp() { return client_.recv_setBackUp(); }
    void setBackUp(std::shared_ptr<wire::SetBackUp> backUp, std::function<void()> response,
                   AsyncFailure failure) override;
    void send_sendPassword(std::shared_ptr<wire::SendPasswordRequest> request) {
        client_.send_sendPassword(std::move(request));
    }
    std::shared_ptr<wire::SendPasswordResponse> recv_sendPassword() {
        return client_.recv_sendPassword();
    }
    void sendPassword(std::shared_ptr<wire::SendPasswordRequest> request,
                      std::function<void(std::shared_ptr<wire::SendPasswordResponse>)> response,
                      AsyncFailure failure) override;
    void send_loadDataForClipboard(std::shared_ptr<wire::LoadDataForClipboardRequest> request) {
        client_.send_loadDataForClipboard(std::move(request));
    }
    std::shared_ptr<wire::LoadDataForClipboardResponse> recv_loadDataForClipboard() {
        return client_.recv_loadDataForClipboard();
    }
    void loadDataForClipboard(
        std::shared_ptr<wire::LoadDataForClipboardRequest> request,
        std::function<void(std::shared_ptr<wire::LoadDataForClipboardResponse>)> response,
        AsyncFailure failure) override;
    void send_getUrlToOpen(std::shared_ptr<wire::GetUrlToOpenRequest> request) {
        client_.send_getUrlToOpen(std::move(request));
    }
    std::shared_ptr<wire::GetUrlToOpenResponce> recv_getUrlToOpen() {
        return client_.recv_getUrlToOpen();
    }
    void getUrlToOpen(std::shared_ptr<wire::GetUrlToOpenRequest> request,
                      std::function<void(std::shared_ptr<wire::GetUrlToOpenResponce>)> response,
                      AsyncFailure failure) override;
    void send_requestForImportSiteData(
        std::shared_ptr<wire::RequestForImportSiteDataRequest> request) {
        client_.send_requestForImportSiteData(std::move(request));
    }
    std::shared_ptr<wire::RequestForImportSiteDataResponse> recv_requestForImportSiteData() {
        return client_.recv_requestForImportSiteData();
    }
    void requestForImportSiteData(
        std::shared_ptr<wire::RequestForImportSiteDataRequest> request,
        std::function<void(std::shared_ptr<wire::RequestForImportSiteDataResponse>)> response,
        AsyncFailure failure) override;
    void send_importSiteData(std::shared_ptr<wire::ImportSiteDataRequest> request) {
        client_.send_importSiteData(std::move(request));
    }
    std::shared_ptr<wire::ImportSiteDataResponse> recv_importSiteData() {
        return client_.recv_importSiteData();
    }
    void importSiteData(std::shared_ptr<wire::ImportSiteDataRequest> request,
                        std::function<void(std::shared_ptr<wire::ImportSiteDataResponse>)> response,
                        AsyncFailure failure) override;
    void send_requestForExportSiteData(
        std::shared_ptr<wire::RequestForExportSiteDataRequest> request) {
        client_.send_requestForExportSiteData(std::move(request));
    }
    std::shared_ptr<wire::RequestForExportSiteDataResponse> recv_requestForExportSiteData() {
        return client_.recv_requestForExportSiteData();
    }
    void requestForExportSiteData(
        std::shared_ptr<wire::RequestForExportSiteDataRequest> request,
        std::function<void(std::shared_ptr<wire::RequestForExportSiteDataResponse>)> response,
        AsyncFailure failure) override;
    void send_exportSiteData(std::shared_ptr<wire::ExportSiteDataRequest> request) {
        client_.send_exportSiteData(std::move(request));
    }
    std::shared_ptr<wire::ExportSiteDataResponse> recv_exportSiteData() {
        return client_.recv_exportSiteData();
    }
    void exportSiteData(std::shared_ptr<wire::ExportSiteDataRequest> request,
                        std::function<void(std::shared_ptr<wire::ExportSiteDataResponse>)> response,
                        AsyncFailure failure) override;
    void send_registerYubikey(std::shared_ptr<wire::RegisterYubikeyRequest> request) {
        client_.send_registerYubikey(std::move(request));
    }
    std::shared_ptr<wire::RegisterYubikeyResponse> recv_registerYubikey() {
        return client_.recv_registerYubikey();
    }
    void registerYubikey(std::shared_ptr<wire::RegisterYubikeyRequest> request,
                         std::function<void(std::shared_ptr<wire::RegisterYubikeyResponse>)> response,
                         AsyncFailure failure) override;
    void send_authenticationYubikey(std::shared_ptr<wire::AuthenticationYubikeyRequest> request) {
        client_.send_authenticationYubikey(std::move(request));
    }
    std::shared_ptr<wire::AuthenticationYubikeyResponse> recv_authenticationYubikey() {
        return client_.recv_authenticationYubikey();
    }
    void authenticationYubikey(
        std::shared_ptr<wire::AuthenticationYubikeyRequest> request,
        std::function<void(std::shared_ptr<wire::AuthenticationYubikeyResponse>)> response,
        AsyncFailure failure) override;
};

// The asynchronous interface of HostStorageService.
class HostStorageServiceAsync {
  public:
    virtual ~HostStorageServiceAsync() = default;
    virtual void sendPing(std::shared_ptr<wire::PingTestRequest> request,
                          std::function<void(std::shared_ptr<wire::PongTestResponse>)> response,
                          AsyncFailure failure) = 0;
    virtual void chooseSiteData(
        std::shared_ptr<wire::ChooseSiteDataRequest> request,
        std::function<void(std::shared_ptr<wire::ChooseSiteDataResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void importSiteDataFromGoogle(
        std::shared_ptr<wire::ImportSiteDataFromGoogleRequest> request,
        std::function<void(std::shared_ptr<wire::ImportSiteDataFromGoogleResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void generatePassword(
        std::shared_ptr<wire::GeneratePasswordRequest> request,
        std::function<void(std::shared_ptr<wire::GeneratePasswordResponse>)> response,
        AsyncFailure failure) = 0;
};

class HostStorageServiceClientAsync
    : public HostStorageServiceAsync,
      public detail::AsyncClientBase<wire::HostStorageServiceClient>,
      public std::enable_shared_from_this<HostStorageServiceClientAsync> {
  public:
    HostStorageServiceClientAsync(
        const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& factory,
        std::shared_ptr<TAsyncTransport> transport);

    void send_sendPing(std::shared_ptr<wire::PingTestRequest> request) {
        client_.send_sendPing(std::move(request));
    }
    std::shared_ptr<wire::PongTestResponse> recv_sendPing() { return client_.recv_sendPing(); }
    void sendPing(std::shared_ptr<wire::PingTestRequest> request,
                  std::function<void(std::shared_ptr<wire::PongTestResponse>)> response,
                  AsyncFailure failure) override;
    void send_chooseSiteData(std::shared_ptr<wire::ChooseSiteDataRequest> request) {
        client_.send_chooseSiteData(std::move(request));
    }
    std::shared_ptr<wire::ChooseSiteDataResponse> recv_chooseSiteData() {
        return client_.recv_chooseSiteData();
    }
    void chooseSiteData(std::shared_ptr<wire::ChooseSiteDataRequest> request,
                        std::function<void(std::shared_ptr<wire::ChooseSiteDataResponse>)> response,
                        AsyncFailure failure) override;
    void send_importSiteDataFromGoogle(
        std::shared_ptr<wire::ImportSiteDataFromGoogleRequest> request) {
        client_.send_importSiteDataFromGoogle(std::move(request));
    }
    std::shared_ptr<wire::ImportSiteDataFromGoogleResponse> recv_importSiteDataFromGoogle() {
        return client_.recv_importSiteDataFromGoogle();
    }
    void importSiteDataFromGoogle(
        std::shared_ptr<wire::ImportSiteDataFromGoogleRequest> request,
        std::function<void(std::shared_ptr<wire::ImportSiteDataFromGoogleResponse>)> response,
        AsyncFailure failure) override;
    void send_generatePassword(std::shared_ptr<wire::GeneratePasswordRequest> request) {
        client_.send_generatePassword(std::move(request));
    }
    std::shared_ptr<wire::GeneratePasswordResponse> recv_generatePassword() {
        return client_.recv_generatePassword();
    }
    void generatePassword(
        std::shared_ptr<wire::GeneratePasswordRequest> request,
        std::function<void(std::shared_ptr<wire::GeneratePasswordResponse>)> response,
        AsyncFailure failure) override;
};

// The asynchronous interface of StorageService.
class StorageServiceAsync {
  public:
    virtual ~StorageServiceAsync() = default;
    virtual void getLoginData(
        std::shared_ptr<wire::GetLoginDataRequest> request,
        std::function<void(std::shared_ptr<wire::GetLoginDataResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void addLoginData(
        std::shared_ptr<wire::AddLoginDataRequest> request,
        std::function<void(std::shared_ptr<wire::AddLoginDataResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void deleteLoginData(
        std::shared_ptr<wire::DeleteLoginDataRequest> request,
        std::function<void(std::shared_ptr<wire::DeleteLoginDataResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void updateLoginData(
        std::shared_ptr<wire::UpdateLoginDataRequest> request,
        std::function<void(std::shared_ptr<wire::UpdateLoginDataResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void getSiteData(std::shared_ptr<wire::GetSiteDataRequest> request,
                             std::function<void(std::shared_ptr<wire::GetSiteDataResponse>)> response,
                             AsyncFailure failure) = 0;
    virtual void getSiteDataList(
        std::shared_ptr<wire::GetSiteDataListRequest> request,
        std::function<void(std::shared_ptr<wire::GetSiteDataListResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void deleteSiteData(
        std::shared_ptr<wire::DeleteSiteDataRequest> request,
        std::function<void(std::shared_ptr<wire::DeleteSiteDataResponse>)> response,
        AsyncFailure failure) = 0;
    virtual void get2FACode(std::shared_ptr<wire::Get2FACodeRequest> request,
                            std::function<void(std::shared_ptr<wire::Get2FACodeResponse>)> response,
                            AsyncFailure failure) = 0;
};

class StorageServiceClientAsync
    : public StorageServiceAsync,
      public detail::AsyncClientBase<wire::StorageServiceClient>,
      public std::enable_shared_from_this<StorageServiceClientAsync> {
  public:
    StorageServiceClientAsync(
        const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& factory,
        std::shared_ptr<TAsyncTransport> transport);

    void send_getLoginData(std::shared_ptr<wire::GetLoginDataRequest> request) {
        client_.send_getLoginData(std::move(request));
    }
    std::shared_ptr<wire::GetLoginDataResponse> recv_getLoginData() {
        return client_.recv_getLoginData();
    }
    void getLoginData(std::shared_ptr<wire::GetLoginDataRequest> request,
                      std::function<void(std::shared_ptr<wire::GetLoginDataResponse>)> response,
                      AsyncFailure failure) override;
    void send_addLoginData(std::shared_ptr<wire::AddLoginDataRequest> request) {
        client_.send_addLoginData(std::move(request));
    }
    std::shared_ptr<wire::AddLoginDataResponse> recv_addLoginData() {
        return client_.recv_addLoginData();
    }
    void addLoginData(std::shared_ptr<wire::AddLoginDataRequest> request,
                      std::function<void(std::shared_ptr<wire::AddLoginDataResponse>)> response,
                      AsyncFailure failure) override;
    void send_deleteLoginData(std::shared_ptr<wire::DeleteLoginDataRequest> request) {
        client_.send_deleteLoginData(std::move(request));
    }
    std::shared_ptr<wire::DeleteLoginDataResponse> recv_deleteLoginData() {
        return client_.recv_deleteLoginData();
    }
    void deleteLoginData(std::shared_ptr<wire::DeleteLoginDataRequest> request,
                         std::function<void(std::shared_ptr<wire::DeleteLoginDataResponse>)> response,
                         AsyncFailure failure) override;
    void send_updateLoginData(std::shared_ptr<wire::UpdateLoginDataRequest> request) {
        client_.send_updateLoginData(std::move(request));
    }
    std::shared_ptr<wire::UpdateLoginDataResponse> recv_updateLoginData() {
        return client_.recv_updateLoginData();
    }
    void updateLoginData(std::shared_ptr<wire::UpdateLoginDataRequest> request,
                         std::function<void(std::shared_ptr<wire::UpdateLoginDataResponse>)> response,
                         AsyncFailure failure) override;
    void send_getSiteData(std::shared_ptr<wire::GetSiteDataRequest> request) {
        client_.send_getSiteData(std::move(request));
    }
    std::shared_ptr<wire::GetSiteDataResponse> recv_getSiteData() {
        return client_.recv_getSiteData();
    }
    void getSiteData(std::shared_ptr<wire::GetSiteDataRequest> request,
                     std::function<void(std::shared_ptr<wire::GetSiteDataResponse>)> response,
                     AsyncFailure failure) override;
    void send_getSiteDataList(std::shared_ptr<wire::GetSiteDataListRequest> request) {
        client_.send_getSiteDataList(std::move(request));
    }
    std::shared_ptr<wire::GetSiteDataListResponse> recv_getSiteDataList() {
        return client_.recv_getSiteDataList();
    }
    void getSiteDataList(std::shared_ptr<wire::GetSiteDataListRequest> request,
                         std::function<void(std::shared_ptr<wire::GetSiteDataListResponse>)> response,
                         AsyncFailure failure) override;
    void send_deleteSiteData(std::shared_ptr<wire::DeleteSiteDataRequest> request) {
        client_.send_deleteSiteData(std::move(request));
    }
    std::shared_ptr<wire::DeleteSiteDataResponse> recv_deleteSiteData() {
        return client_.recv_deleteSiteData();
    }
    void deleteSiteData(std::shared_ptr<wire::DeleteSiteDataRequest> request,
                        std::function<void(std::shared_ptr<wire::DeleteSiteDataResponse>)> response,
                        AsyncFailure failure) override;
    void send_get2FACode(std::shared_ptr<wire::Get2FACodeRequest> request) {
        client_.send_get2FACode(std::move(request));
    }
    std::shared_ptr<wire::Get2FACodeResponse> recv_get2FACode() { return client_.recv_get2FACode(); }
    void get2FACode(std::shared_ptr<wire::Get2FACodeRequest> request,
                    std::function<void(std::shared_ptr<wire::Get2FACodeResponse>)> response,
                    AsyncFailure failure) override;
};

// The asynchronous interface of LoggingService.
class LoggingServiceAsync {
  public:
    virtual ~LoggingServiceAsync() = default;
    virtual void sendLog(std::shared_ptr<wire::LogMessage> logMessage, std::function<void()> response,
                         AsyncFailure failure) = 0;
};

class LoggingServiceClientAsync
    : public LoggingServiceAsync,
      public detail::AsyncClientBase<wire::LoggingServiceClient>,
      public std::enable_shared_from_this<LoggingServiceClientAsync> {
  public:
    LoggingServiceClientAsync(
        const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& factory,
        std::shared_ptr<TAsyncTransport> transport);

    void send_sendLog(std::shared_ptr<wire::LogMessage> logMessage) {
        client_.send_sendLog(std::move(logMessage));
    }
    void recv_sendLog() { return client_.recv_sendLog(); }
    void sendLog(std::shared_ptr<wire::LogMessage> logMessage, std::function<void()> response,
                 AsyncFailure failure) override;
};

}  // namespace lumvane
