// Import and export through the phone: each asks the phone first (the user approves there),
// then hands the records over or takes them back; either may be cancelled until then.

#include <exception>
#include <string_view>

#include "core/importexport/ImportPayload.h"
#include "core/remote/RemoteCallSkeleton.h"
#include "core/remote/RemotePhoneService.h"
#include "protocol/StandardErrors.h"
#include "runtime/log/Log.h"

namespace lumvane {

namespace {

using remotecall::callPhone;
using remotecall::errorOf;
using remotecall::errorText;
using remotecall::kTag;
using remotecall::logInfo;
using remotecall::logThrow;
using remotecall::noTransport;
using remotecall::show;

constexpr const char* kUnsupportedData = "Unsuported data format";

std::shared_ptr<wire::Error> unsupportedDataError() {
    return std::make_shared<wire::Error>(StandardErrors::kCategoryService, 10,
                                      std::string(kUnsupportedData));
}

// The phone's answer to asking for the user's approval (`what`: "request for import site
// data to device"). `approved` learns it; a refusal, or no answer at all, is logged and
// returned.
template <class Response, class Info>
std::shared_ptr<wire::Error> approvalOf(const std::shared_ptr<Response>& response,
                                        const RemotePhoneService::ErrorBlock& approved,
                                        std::string_view what, const Info& info) {
    logInfo(response);
    auto error = errorOf(response);
    if (!response) error = StandardErrors::internalException(std::string("no answer"));
    if (approved) approved(error);
    if (error) {
        LV_LOG_ERROR(kTag, "did fail to {}: '<{}> {}' with error: {}", what, show(info.bleId),
                      show(info.name), errorText(error));
    }
    return error;
}

}  // namespace

void RemotePhoneService::importRecords(SiteList sites, std::shared_ptr<U2FList> u2fRecords,
                                                const std::string& sourceName,
                                                const std::string& sourceDetail,
                                                ErrorBlock approved, ErrorBlock completion) {
    LV_LOG_DEBUG_BEGIN(kTag);
    needCancelImport_ = false;
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    async([weak, sites = std::move(sites), u2fRecords, sourceName, sourceDetail,
           approved = std::move(approved), completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        LV_LOG_DEBUG(kTag, "default_async");
        auto transport = self->userCallTransport();
        if (noTransport(transport)) {
            if (approved) approved(StandardErrors::deviceNotFound());
            return;
        }
        auto info = transport->deviceInfo()->snapshot();
        auto cancelled = [&] {
            if (!self->needCancelImport_) return false;
            LV_LOG_ERROR(kTag, "did cancel to request for import site data to device: '<{}> {}'",
                          show(info.bleId), show(info.name));
            return true;
        };
        bool wasApproved = false;
        callPhone(
            "did fail to import site data to device", info.bleId, info.name,
            [&] {
                const int32_t recordCount = importRecordCount(sites);
                auto collection = importCollection(sites, u2fRecords);
                SerializedRecords payload;
                try {
                    payload = importPayload(*collection);
                } catch (const std::exception& e) {
                    logThrow(e);
                    try {
                        payload = serializeRecords(*collection, false);
                    } catch (const std::exception& plainFailure) {
                        logThrow(plainFailure);
                        if (approved) approved(StandardErrors::internalException(plainFailure));
                        return;
                    }
                }

                if (cancelled()) return;
                LV_LOG_INFO(kTag, "request for import site data to device: '<{}> {}'",
                             show(info.bleId), show(info.name));
                auto request = std::make_shared<wire::RequestForImportSiteDataRequest>();
                request->setInfo(self->options_.nextRequest());
                request->setAuth(self->clientAuth());
                request->setSource(0);
                request->setSourceDetail(sourceDetail);
                request->setSourceName(sourceName);
                request->setRecordCount(recordCount);
                if (cancelled()) return;

                auto response = self->createMobileStorageServiceWithTransportFactory(transport)
                                    ->requestForImportSiteData(request);
                auto error =
                    approvalOf(response, approved, "request for import site data to device", info);
                wasApproved = !error;
                if (error) {
                    self->processingError(error);
                    return;
                }

                LV_LOG_INFO(kTag, "import site data to device: '<{}> {}'", show(info.bleId),
                             show(info.name));
                if (cancelled()) return;
                auto importRequest = std::make_shared<wire::ImportSiteDataRequest>();
                importRequest->setInfo(self->options_.nextRequest());
                importRequest->setAuth(self->clientAuth());
                importRequest->setToken(response->token());
                importRequest->setTypeSerialize(payload.typeSerialize);
                importRequest->setSerializedRecords(std::move(payload.bytes));
                if (cancelled()) return;

                auto importResponse =
                    self->createMobileStorageServiceWithTransportFactory(transport)->importSiteData(
                        importRequest);
                logInfo(importResponse);
                auto importError = errorOf(importResponse);
                if (!importResponse)
                    importError = StandardErrors::internalException(std::string("no answer"));
                // The records are with the phone: their memory goes before the caller hears
                // of the end (and gives what was freed back to the system then).
                importRequest.reset();
                collection.reset();
                SiteList().swap(sites);
                if (completion) completion(importError);
                if (importError) {
                    LV_LOG_ERROR(
                        kTag, "did fail to import site data to device: '<{}> {}' with error: {}",
                        show(info.bleId), show(info.name), errorText(importError));
                    self->processingError(importError);
                }
            },
            [&](const std::exception& e) {
                // The hand-over still ends with an answer: the phone was not reached.
                if (!wasApproved) {
                    if (approved) approved(StandardErrors::internalException(e));
                } else if (completion) {
                    completion(StandardErrors::internalException(e));
                }
            });
    });
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::cancelImport() {
    needCancelImport_ = true;
}

void RemotePhoneService::exportRecordsTo(const std::string& destinationName,
                                                  const std::string& destinationDetail,
                                                  ErrorBlock approved, ExportBlock completion) {
    LV_LOG_DEBUG_BEGIN(kTag);
    needCancelExport_ = false;
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    async([weak, destinationName, destinationDetail, approved = std::move(approved),
           completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        LV_LOG_DEBUG(kTag, "default_async");
        auto transport = self->userCallTransport();
        if (noTransport(transport)) {
            if (approved) approved(StandardErrors::deviceNotFound());
            return;
        }
        auto info = transport->deviceInfo()->snapshot();
        auto cancelled = [&] {
            if (!self->needCancelExport_) return false;
            // This one text says "to device".
            LV_LOG_ERROR(kTag, "did cancel to request for export site data to device: '<{}> {}'",
                          show(info.bleId), show(info.name));
            return true;
        };
        auto fail = [&](const std::shared_ptr<wire::Error>& error) {
            if (completion) completion(nullptr, nullptr, error);
        };
        bool wasApproved = false;
        callPhone(
            "did fail to export site data from device", info.bleId, info.name,
            [&] {
                LV_LOG_INFO(kTag, "request for export site data from device: '<{}> {}'",
                             show(info.bleId), show(info.name));
                if (cancelled()) return;
                auto request = std::make_shared<wire::RequestForExportSiteDataRequest>();
                request->setInfo(self->options_.nextRequest());
                request->setAuth(self->clientAuth());
                request->setDestination(0);
                request->setDestinationDetail(destinationDetail);
                request->setDestinationName(destinationName);
                if (cancelled()) return;

                auto response = self->createMobileStorageServiceWithTransportFactory(transport)
                                    ->requestForExportSiteData(request);
                auto error = approvalOf(response, approved,
                                        "request for export site data from device", info);
                wasApproved = !error;
                if (error) {
                    self->processingError(error);
                    return;
                }

                LV_LOG_INFO(kTag, "export site data from device: '<{}> {}'", show(info.bleId),
                             show(info.name));
                if (cancelled()) return;
                auto exportRequest = std::make_shared<wire::ExportSiteDataRequest>();
                exportRequest->setInfo(self->options_.nextRequest());
                exportRequest->setAuth(self->clientAuth());
                exportRequest->setToken(response->token());
                if (cancelled()) return;

                auto exportResponse =
                    self->createMobileStorageServiceWithTransportFactory(transport)->exportSiteData(
                        exportRequest);
                logInfo(exportResponse);
                auto exportError = errorOf(exportResponse);
                if (!exportResponse)
                    exportError = StandardErrors::internalException(std::string("no answer"));
                if (exportError) {
                    fail(exportError);
                    LV_LOG_ERROR(
                        kTag, "did fail to export site data from device: '<{}> {}' with error: {}",
                        show(info.bleId), show(info.name), errorText(exportError));
                    self->processingError(exportError);
                    return;
                }

                const int32_t type = exportResponse->typeSerialize();
                if (type != 0 && type != 1) {
                    // Nothing of the vault could be read: an empty file would pass for a
                    // successful export of an empty vault.
                    LV_LOG_ERROR(kTag, "unknown typeSerialize {} from device: '<{}> {}'", type,
                                  show(info.bleId), show(info.name));
                    fail(unsupportedDataError());
                    return;
                }
                std::shared_ptr<wire::SiteDataCollection> collection;
                try {
                    collection = recordsFromExportPayload(
                        type, exportResponse->serializedRecords().value_or(Bytes{}));
                } catch (const std::exception& e) {
                    // A part of the vault is not a complete export.
                    logThrow(e);
                    fail(StandardErrors::internalException(e));
                    return;
                }
                if (completion)
                    completion(collection->records(), collection->u2fRecords(), nullptr);
            },
            [&](const std::exception& e) {
                if (!wasApproved) {
                    if (approved) approved(StandardErrors::internalException(e));
                } else {
                    fail(StandardErrors::internalException(e));
                }
            });
    });
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::cancelExport() {
    needCancelExport_ = true;
}

}  // namespace lumvane
