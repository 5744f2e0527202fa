#include "protocol/services/ServiceAsync.h"

namespace lumvane {

MobileStorageServiceClientAsync::MobileStorageServiceClientAsync(
    const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& factory,
    std::shared_ptr<TAsyncTransport> transport)
    : AsyncClientBase(factory, std::move(transport)) {}

void MobileStorageServiceClientAsync::approveClient(
    std::shared_ptr<wire::ApproveClientRequest> request,
    std::function<void(std::shared_ptr<wire::ApproveClientResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_approveClient(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_approveClient();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::updateInfo(
    std::shared_ptr<wire::UpdateInfoRequest> request,
    std::function<void(std::shared_ptr<wire::UpdateInfoResponse>)> response, AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_updateInfo(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_updateInfo();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::getSitesCache(
    std::shared_ptr<wire::GetSitesCacheRequest> request,
    std::function<void(std::shared_ptr<wire::GetSitesCacheResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_getSitesCache(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_getSitesCache();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::getAccountsCache(
    std::shared_ptr<wire::GetAccountsCacheRequest> request,
    std::function<void(std::shared_ptr<wire::GetAccountsCacheResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_getAccountsCache(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_getAccountsCache();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::getBackUp(
    std::shared_ptr<wire::GetBackUpRequest> request,
    std::function<void(std::shared_ptr<wire::GetBackUpResponse>)> response, AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_getBackUp(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_getBackUp();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::setBackUpResult(
    std::shared_ptr<wire::SetBackUpResult> backupResult, std::function<void()> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_setBackUpResult(std::move(backupResult)); },
        [this, response = std::move(response)] {
            recv_setBackUpResult();
            if (response) response();
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::setBackUp(std::shared_ptr<wire::SetBackUp> backUp,
                                                   std::function<void()> response,
                                                   AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_setBackUp(std::move(backUp)); },
        [this, response = std::move(response)] {
            recv_setBackUp();
            if (response) response();
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::sendPassword(
    std::shared_ptr<wire::SendPasswordRequest> request,
    std::function<void(std::shared_ptr<wire::SendPasswordResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_sendPassword(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_sendPassword();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::loadDataForClipboard(
    std::shared_ptr<wire::LoadDataForClipboardRequest> request,
    std::function<void(std::shared_ptr<wire::LoadDataForClipboardResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_loadDataForClipboard(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_loadDataForClipboard();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::getUrlToOpen(
    std::shared_ptr<wire::GetUrlToOpenRequest> request,
    std::function<void(std::shared_ptr<wire::GetUrlToOpenResponce>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_getUrlToOpen(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_getUrlToOpen();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::requestForImportSiteData(
    std::shared_ptr<wire::RequestForImportSiteDataRequest> request,
    std::function<void(std::shared_ptr<wire::RequestForImportSiteDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_requestForImportSiteData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_requestForImportSiteData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::importSiteData(
    std::shared_ptr<wire::ImportSiteDataRequest> request,
    std::function<void(std::shared_ptr<wire::ImportSiteDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_importSiteData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_importSiteData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::requestForExportSiteData(
    std::shared_ptr<wire::RequestForExportSiteDataRequest> request,
    std::function<void(std::shared_ptr<wire::RequestForExportSiteDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_requestForExportSiteData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_requestForExportSiteData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::exportSiteData(
    std::shared_ptr<wire::ExportSiteDataRequest> request,
    std::function<void(std::shared_ptr<wire::ExportSiteDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_exportSiteData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_exportSiteData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::registerYubikey(
    std::shared_ptr<wire::RegisterYubikeyRequest> request,
    std::function<void(std::shared_ptr<wire::RegisterYubikeyResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_registerYubikey(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_registerYubikey();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void MobileStorageServiceClientAsync::authenticationYubikey(
    std::shared_ptr<wire::AuthenticationYubikeyRequest> request,
    std::function<void(std::shared_ptr<wire::AuthenticationYubikeyResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_authenticationYubikey(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_authenticationYubikey();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

HostStorageServiceClientAsync::HostStorageServiceClientAsync(
    const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& factory,
    std::shared_ptr<TAsyncTransport> transport)
    : AsyncClientBase(factory, std::move(transport)) {}

void HostStorageServiceClientAsync::sendPing(
    std::shared_ptr<wire::PingTestRequest> request,
    std::function<void(std::shared_ptr<wire::PongTestResponse>)> response, AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_sendPing(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_sendPing();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void HostStorageServiceClientAsync::chooseSiteData(
    std::shared_ptr<wire::ChooseSiteDataRequest> request,
    std::function<void(std::shared_ptr<wire::ChooseSiteDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_chooseSiteData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_chooseSiteData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void HostStorageServiceClientAsync::importSiteDataFromGoogle(
    std::shared_ptr<wire::ImportSiteDataFromGoogleRequest> request,
    std::function<void(std::shared_ptr<wire::ImportSiteDataFromGoogleResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_importSiteDataFromGoogle(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_importSiteDataFromGoogle();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void HostStorageServiceClientAsync::generatePassword(
    std::shared_ptr<wire::GeneratePasswordRequest> request,
    std::function<void(std::shared_ptr<wire::GeneratePasswordResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_generatePassword(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_generatePassword();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

StorageServiceClientAsync::StorageServiceClientAsync(
    const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& factory,
    std::shared_ptr<TAsyncTransport> transport)
    : AsyncClientBase(factory, std::move(transport)) {}

void StorageServiceClientAsync::getLoginData(
    std::shared_ptr<wire::GetLoginDataRequest> request,
    std::function<void(std::shared_ptr<wire::GetLoginDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_getLoginData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_getLoginData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void StorageServiceClientAsync::addLoginData(
    std::shared_ptr<wire::AddLoginDataRequest> request,
    std::function<void(std::shared_ptr<wire::AddLoginDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_addLoginData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_addLoginData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void StorageServiceClientAsync::deleteLoginData(
    std::shared_ptr<wire::DeleteLoginDataRequest> request,
    std::function<void(std::shared_ptr<wire::DeleteLoginDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_deleteLoginData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_deleteLoginData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void StorageServiceClientAsync::updateLoginData(
    std::shared_ptr<wire::UpdateLoginDataRequest> request,
    std::function<void(std::shared_ptr<wire::UpdateLoginDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_updateLoginData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_updateLoginData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void StorageServiceClientAsync::getSiteData(
    std::shared_ptr<wire::GetSiteDataRequest> request,
    std::function<void(std::shared_ptr<wire::GetSiteDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_getSiteData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_getSiteData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void StorageServiceClientAsync::getSiteDataList(
    std::shared_ptr<wire::GetSiteDataListRequest> request,
    std::function<void(std::shared_ptr<wire::GetSiteDataListResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_getSiteDataList(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_getSiteDataList();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void StorageServiceClientAsync::deleteSiteData(
    std::shared_ptr<wire::DeleteSiteDataRequest> request,
    std::function<void(std::shared_ptr<wire::DeleteSiteDataResponse>)> response,
    AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_deleteSiteData(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_deleteSiteData();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}

void StorageServiceClientAsync::get2FACode(
    std::shared_ptr<wire::Get2FACodeRequest> request,
    std::function<void(std::shared_ptr<wire::Get2FACodeResponse>)> response, AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_get2FACode(std::move(request)); },
        [this, response = std::move(response)] {
            auto answer = recv_get2FACode();
            if (response) response(std::move(answer));
        },
        std::move(failure));
}
LoggingServiceClientAsync::LoggingServiceClientAsync(
    const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& factory,
    std::shared_ptr<TAsyncTransport> transport)
    : AsyncClientBase(factory, std::move(transport)) {}

void LoggingServiceClientAsync::sendLog(std::shared_ptr<wire::LogMessage> logMessage,
                                           std::function<void()> response,
                                           AsyncFailure failure) {
    dispatch(
        weak_from_this().lock(), [&] { send_sendLog(std::move(logMessage)); },
        [this, response = std::move(response)] {
            recv_sendLog();
            if (response) response();
        },
        std::move(failure));
}

}  // namespace lumvane
