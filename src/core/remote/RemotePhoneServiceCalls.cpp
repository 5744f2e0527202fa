// Calls the service makes to the phone for its own work and for the user: site and
// accounts caches, backups, clipboard values and URLs the phone puts up, a new password,
// a new account and the U2F forwarding.
//
// The calls the phone triggers or that only refresh state go through
// pairedTransportForHardwareId() and do nothing while that phone is not online; the calls
// made for the user wake the phone (getOnlineTransportFactory()) and go only to the
// paired phone. Every call gets a client of its own on the connection's transport.
#include <condition_variable>
#include <exception>

#include <fmt/format.h>

#include "core/clipboard/Clipboard.h"
#include "core/remote/RemoteCallSkeleton.h"
#include "core/remote/RemotePhoneService.h"
#include "crypto/HashKeys.h"
#include "crypto/PasswordGenerator.h"
#include "protocol/StandardErrors.h"
#include "protocol/site/HostPath.h"
#include "runtime/log/Log.h"

namespace lumvane {

namespace {

using remotecall::callPhone;
using remotecall::errorOf;
using remotecall::errorText;
using remotecall::kTag;
using remotecall::logInfo;
using remotecall::noTransport;
using remotecall::show;

int64_t secondsOf(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

size_t sizeOf(const auto& pointer) {
    return pointer ? pointer->size() : 0;
}

// One U2F request's answer: each caller waits for its own, never another request's.
struct U2FAnswerSlot {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<Bytes> answer;

    void fulfil(std::optional<Bytes> value) {
        std::lock_guard<std::mutex> lock(mutex);
        if (done) return;
        done = true;
        answer = std::move(value);
        cv.notify_all();
    }
};

}  // namespace

// ---- Helpers --------------------------------------------------------------------------

std::shared_ptr<RemotePhoneTransport> RemotePhoneService::userCallTransport() {
    auto transport = getOnlineTransportFactory();
    if (!transport) return nullptr;
    // Credentials and vault data go only to the paired phone.
    return transportBelongsToPairedPhone(transport) ? transport : nullptr;
}

// ---- Site and accounts caches ---------------------------------------------------------

void RemotePhoneService::updateSiteCacheForHardwareId(
    const std::optional<std::string>& hardwareId) {
    LV_LOG_DEBUG_BEGIN(kTag);
    LV_LOG_DEBUG(kTag, "hardwareId = {}", show(hardwareId));
    if (!hardwareId) {
        LV_LOG_DEBUG_ALT_END(kTag);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(callsMutex_);
        if (!updateSitesCasheFlags_.insert(*hardwareId).second) {
            LV_LOG_DEBUG(kTag, "[self.updateSitesCasheFlags objectForKey:hardwareId] != nil");
            LV_LOG_DEBUG_ALT_END(kTag);
            return;
        }
    }
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    const std::string id = *hardwareId;
    async([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        LV_LOG_DEBUG_BEGIN(kTag);
        LV_LOG_DEBUG(kTag, "default_async");
        auto transport = self->pairedTransportForHardwareId(id);
        auto record = self->settings_->pairedDeviceByHardwareId(id);
        if (noTransport(transport, id)) {
            // The phone went offline: nothing to ask.
        } else if (!record) {
            LV_LOG_DEBUG(kTag, "deviceInfo == nil  ({})", id);
        } else {
            callPhone(
                "did fail to get sites cache from device", record->hardwareId(), record->name(),
                [&] {
                    LV_LOG_INFO(kTag, "get sites cache from device: '<{}> {}'",
                                 show(record->hardwareId()), show(record->name()));
                    auto request = std::make_shared<wire::GetSitesCacheRequest>();
                    request->setInfo(self->options_.nextRequest());
                    request->setAuth(self->clientAuth());
                    request->setUpdateTimeStamp(
                        record->sitesCache() ? record->sitesCache()->updateTimeStamp() : 0);
                    request->setIncludeAccountsCache(false);
                    auto client = self->createMobileStorageServiceWithTransportFactory(transport);
                    auto response = client->getSitesCache(request);
                    logInfo(response);
                    if (auto error = errorOf(response)) {
                        LV_LOG_ERROR(
                            kTag,
                            "did fail to get sites cache from device: '<{}> {}' with error: {}",
                            show(record->hardwareId()), show(record->name()), errorText(error));
                        self->processingError(error);
                    } else if (response && response->sitesCache()) {
                        const auto& cache = response->sitesCache();
                        LV_LOG_INFO(kTag, "did get sites cache from device: '<{}> {}'",
                                     show(record->hardwareId()), show(record->name()));
                        LV_LOG_DEBUG(kTag, "<: {} = {} :>", "sitesCache.updateTimeStamp",
                                      cache->updateTimeStamp());
                        LV_LOG_DEBUG(kTag, "<: {} = {} :>", "sitesCache.urlsCache.count",
                                      sizeOf(cache->urlsCache()));
                        LV_LOG_DEBUG(kTag, "<: {} = {} :>", "sitesCache.accountsCache.count",
                                      sizeOf(cache->accountsCache()));
                        LV_LOG_DEBUG(kTag, "<: {} = {} :>", "sitesCache.protectedUrlsCache.count",
                                      sizeOf(cache->protectedUrlsCache()));
                        self->settings_->updateSitesCache(SettingsStore::cloneSitesCache(cache), id);
                    } else {
                        LV_LOG_INFO(kTag, "response.siteCache == nil !!! VALIDATED !!! ({})", id);
                    }
                });
        }
        {
            std::lock_guard<std::mutex> lock(self->callsMutex_);
            self->updateSitesCasheFlags_.erase(id);
        }
        LV_LOG_DEBUG_END(kTag);
    });
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::updateAccountsCacheForHardwareId(
    const std::optional<std::string>& hardwareId, const std::string& siteUrl) {
    LV_LOG_DEBUG_BEGIN(kTag);
    LV_LOG_DEBUG(kTag, "hardwareId = {}", show(hardwareId));
    if (!hardwareId) {
        LV_LOG_DEBUG_ALT_END(kTag);
        return;
    }
    {
        // One refresh per phone at a time, whatever the site.
        std::lock_guard<std::mutex> lock(callsMutex_);
        if (!updateAccountsCasheFlags_.insert(*hardwareId).second) {
            LV_LOG_DEBUG(kTag, "[self.updateAccountsCasheFlags objectForKey:hardwareId] != nil");
            LV_LOG_DEBUG_ALT_END(kTag);
            return;
        }
    }
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    const std::string id = *hardwareId;
    async([weak, id, siteUrl] {
        auto self = weak.lock();
        if (!self) return;
        LV_LOG_DEBUG_BEGIN(kTag);
        LV_LOG_DEBUG(kTag, "default_async");
        auto transport = self->pairedTransportForHardwareId(id);
        auto record = self->settings_->pairedDeviceByHardwareId(id);
        if (noTransport(transport, id)) {
            // The phone went offline: nothing to ask.
        } else if (!record) {
            LV_LOG_DEBUG(kTag, "deviceInfo == nil  ({})", id);
        } else {
            callPhone(
                "did fail to get accounts cache from device", record->hardwareId(), record->name(),
                [&] {
                    LV_LOG_INFO(kTag, "get accounts cache from device: '<{}> {}'",
                                 show(record->hardwareId()), show(record->name()));
                    int64_t updateTimeStamp = 0;
                    if (const auto& sites = record->sitesCache(); sites && sites->accountsCache()) {
                        const auto key =
                            HashKeys::strSha256FromSiteUrl(siteDomainName(siteUrl));
                        auto entry = sites->accountsCache()->find(key);
                        if (entry != sites->accountsCache()->end() && entry->second) {
                            updateTimeStamp = entry->second->updateTimeStamp();
                        }
                    }
                    auto request = std::make_shared<wire::GetAccountsCacheRequest>();
                    request->setInfo(self->options_.nextRequest());
                    request->setAuth(self->clientAuth());
                    request->setUpdateTimeStamp(updateTimeStamp);
                    request->setSiteUrl(siteUrl);
                    request->setDomain(std::string());
                    auto client = self->createMobileStorageServiceWithTransportFactory(transport);
                    auto response = client->getAccountsCache(request);
                    logInfo(response);
                    if (auto error = errorOf(response)) {
                        LV_LOG_ERROR(
                            kTag,
                            "did fail to get accounts cache from device: '<{}> {}' with error: {}",
                            show(record->hardwareId()), show(record->name()), errorText(error));
                        self->processingError(error);
                    } else if (response && response->accountsCache()) {
                        const auto& cache = response->accountsCache();
                        LV_LOG_INFO(kTag, "did get accounts cache from device: '<{}> {}'",
                                     show(record->hardwareId()), show(record->name()));
                        LV_LOG_DEBUG(kTag, "<: {} = {} :>", "accountsCache.updateTimeStamp",
                                      cache->updateTimeStamp());
                        LV_LOG_DEBUG(kTag, "<: {} = {} :>", "accountsCache.loginsCache.count",
                                      sizeOf(cache->loginsCache()));
                        LV_LOG_DEBUG(kTag, "<: {} = {} :>", "accountsCache.passwordsCache.count",
                                      sizeOf(cache->passwordsCache()));
                        self->settings_->updateAccountsCache(SettingsStore::cloneAccountsCache(cache),
                                                             siteUrl, id);
                    } else {
                        LV_LOG_INFO(kTag, "response.accountsCache == nil !!! VALIDATED !!! ({})",
                                     id);
                    }
                });
        }
        {
            std::lock_guard<std::mutex> lock(self->callsMutex_);
            self->updateAccountsCasheFlags_.erase(id);
        }
        LV_LOG_DEBUG_END(kTag);
    });
    LV_LOG_DEBUG_END(kTag);
}

// ---- Backup ---------------------------------------------------------------------------

void RemotePhoneService::getBackupForHardwareId(
    const std::optional<std::string>& hardwareId) {
    LV_LOG_DEBUG_BEGIN(kTag);
    LV_LOG_DEBUG(kTag, "hardwareId = {}", show(hardwareId));
    auto transport = pairedTransportForHardwareId(hardwareId);
    if (noTransport(transport, hardwareId)) {
        LV_LOG_DEBUG_ALT_END(kTag);
        return;
    }
    // A backup and a restore never overlap: both run on the backup queue.
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    backupRestoreQueue_->async([weak, transport, hardwareId] {
        if (auto self = weak.lock()) self->fetchBackup(transport, hardwareId);
    });
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::fetchBackup(
    const std::shared_ptr<RemotePhoneTransport>& transport,
    const std::optional<std::string>& hardwareId) {
    LV_LOG_DEBUG_BEGIN(kTag);
    LV_LOG_DEBUG(kTag, "backupRestoreQueue_async");
    backupRestoreProcessing_ = true;
    auto info = transport->deviceInfo()->snapshot();
    std::shared_ptr<wire::Error> result;
    callPhone(
        "did fail to get backUp data from device", info.bleId, info.name,
        [&] {
            LV_LOG_INFO(kTag, "get backUp data from device: '<{}> {}'", show(info.bleId),
                         show(info.name));
            auto request = std::make_shared<wire::GetBackUpRequest>();
            request->setInfo(options_.nextRequest());
            request->setAuth(clientAuth());
            request->setLastBackUpTime(secondsOf(settings_->lastBackupTime()));
            auto response =
                createMobileStorageServiceWithTransportFactory(transport)->getBackUp(request);
            logInfo(response, true);
            if (auto error = errorOf(response)) {
                LV_LOG_ERROR(kTag,
                              "did fail to get backUp data from device: '<{}> {}' with error: {}",
                              show(info.bleId), show(info.name), errorText(error));
                processingError(error);
                result = error;
            } else if (response && response->backUp()) {
                LV_LOG_INFO(kTag, "did get backUp data from device: '<{}> {}'", show(info.bleId),
                             show(info.name));
                auto d = delegate();
                // Without the application service nothing stores the bytes: not a success.
                result =
                    d ? d->remoteMobileCanSaveBackUp(*this, *response->backUp())
                      : StandardErrors::internalException(std::string("backup could not be stored"));
                if (!result) {
                    settings_->setLastBackupTime(std::chrono::system_clock::time_point(
                        std::chrono::seconds(response->lastBackUpTime())));
                }
            } else {
                LV_LOG_INFO(kTag, "backUp == nil !!! VALIDATED !!! ({})", show(hardwareId));
            }
        },
        [&](const std::exception& e) { result = StandardErrors::internalException(e); });

    const int64_t backupTime = secondsOf(settings_->lastBackupTime());
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    async([weak, transport, info, result, backupTime] {
        auto self = weak.lock();
        if (!self) return;
        LV_LOG_DEBUG(kTag, "default_async");
        callPhone("did fail to set backUp result to device", info.bleId, info.name, [&] {
            LV_LOG_INFO(kTag, "set backUp result to device: '<{}> {}'", show(info.bleId),
                         show(info.name));
            auto request = std::make_shared<wire::SetBackUpResult>();
            request->setInfo(self->options_.nextRequest());
            request->setAuth(self->clientAuth());
            request->setResult(result);
            request->setBackupTime(backupTime);
            self->createMobileStorageServiceWithTransportFactory(transport)->setBackUpResult(
                request);
        });
    });
    backupRestoreProcessing_ = false;

    if (result) {
        // Asked again until a backup is stored or the phone is gone.
        after(kBackupRetryDelay, [weak, hardwareId] {
            if (auto self = weak.lock()) self->getBackupForHardwareId(hardwareId);
        });
    }
    LV_LOG_DEBUG_END(kTag);
}

// ---- Clipboard and URL ----------------------------------------------------------------

void RemotePhoneService::getAccountForClipboardForHardwareId(
    const std::optional<std::string>& hardwareId) {
    LV_LOG_DEBUG_BEGIN(kTag);
    auto transport = pairedTransportForHardwareId(hardwareId);
    if (noTransport(transport, hardwareId)) {
        LV_LOG_DEBUG_ALT_END(kTag);
        return;
    }
    auto info = transport->deviceInfo()->snapshot();
    callPhone("did load data for clipboard from device", info.bleId, info.name, [&] {
        LV_LOG_INFO(kTag, "load data for clipboard from device: '<{}> {}'", show(info.bleId),
                     show(info.name));
        auto request = std::make_shared<wire::LoadDataForClipboardRequest>();
        request->setInfo(options_.nextRequest());
        request->setAuth(clientAuth());
        auto response =
            createMobileStorageServiceWithTransportFactory(transport)->loadDataForClipboard(
                request);
        logInfo(response, true);
        if (auto error = errorOf(response)) {
            // The phone's own matter: not a reason to unpair or to show a notice.
            LV_LOG_ERROR(kTag, "did load data for clipboard from device: '<{}> {}' with error: {}",
                          show(info.bleId), show(info.name), errorText(error));
        } else if (response && (response->login() || response->password())) {
            LV_LOG_INFO(kTag, "did load data for clipboard from device: '<{}> {}'",
                         show(info.bleId), show(info.name));
            if (auto d = delegate()) {
                d->remoteMobileDidCopyLogin(*this, response->login(), response->password(),
                                            response->accountId(), response->comment(),
                                            response->twoFactorCode(), response->clearTimeout());
            }
        } else {
            LV_LOG_INFO(kTag, "data == nil ({})", show(hardwareId));
        }
    });
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::getURLToOpenForHardwareId(
    const std::optional<std::string>& hardwareId) {
    LV_LOG_DEBUG_BEGIN(kTag);
    auto transport = pairedTransportForHardwareId(hardwareId);
    if (noTransport(transport, hardwareId)) {
        LV_LOG_DEBUG_ALT_END(kTag);
        return;
    }
    auto info = transport->deviceInfo()->snapshot();
    callPhone("get url for open from device", info.bleId, info.name, [&] {
        LV_LOG_INFO(kTag, "get url for open from device: '<{}> {}'", show(info.bleId),
                     show(info.name));
        auto request = std::make_shared<wire::GetUrlToOpenRequest>();
        request->setInfo(options_.nextRequest());
        request->setAuth(clientAuth());
        auto response =
            createMobileStorageServiceWithTransportFactory(transport)->getUrlToOpen(request);
        logInfo(response, true);
        if (auto error = errorOf(response)) {
            LV_LOG_ERROR(kTag, "get url for open from device: '<{}> {}' with error: {}",
                          show(info.bleId), show(info.name), errorText(error));
        } else if (response && response->url()) {
            LV_LOG_INFO(kTag, "get url for open from device: '<{}> {}'", show(info.bleId),
                         show(info.name));
            if (auto d = delegate()) d->remoteMobileDidOpenUrl(*this, *response->url());
        } else {
            LV_LOG_INFO(kTag, "data == nil ({})", show(hardwareId));
        }
    });
    LV_LOG_DEBUG_END(kTag);
}

// ---- New password and new account -----------------------------------------------------

void RemotePhoneService::sendPasswordToPairedDevice(
    const std::string& password, std::function<void(bool sent)> completion) {
    LV_LOG_DEBUG_BEGIN(kTag);
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    async([weak, password, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) {
            if (completion) completion(false);
            return;
        }
        LV_LOG_DEBUG(kTag, "default_async");
        auto transport = self->userCallTransport();
        if (noTransport(transport)) {
            // The caller is always told, also when no phone could be reached.
            if (completion) completion(false);
            return;
        }
        auto info = transport->deviceInfo()->snapshot();
        callPhone(
            "did fail to send password to device", info.bleId, info.name,
            [&] {
                LV_LOG_INFO(kTag, "send password to device: '<{}> {}'", show(info.bleId),
                             show(info.name));
                auto request = std::make_shared<wire::SendPasswordRequest>();
                request->setInfo(self->options_.nextRequest());
                request->setAuth(self->clientAuth());
                request->setNewPassword(password);
                auto response =
                    self->createMobileStorageServiceWithTransportFactory(transport)->sendPassword(
                        request);
                logInfo(response);
                auto error = errorOf(response);
                if (completion) completion(response && !error);
                if (error) {
                    LV_LOG_ERROR(kTag,
                                  "did fail to send password to device: '<{}> {}' with error: {}",
                                  show(info.bleId), show(info.name), errorText(error));
                    self->processingError(error);
                }
            },
            [&](const std::exception&) {
                if (completion) completion(false);
            });
    });
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::createAccount(const std::string& login,
                                                const std::string& password,
                                                const std::string& siteUrl,
                                                const std::string& siteName, bool secure) {
    LV_LOG_DEBUG_BEGIN(kTag);
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    async([weak, login, password, siteUrl, siteName, secure] {
        auto self = weak.lock();
        if (!self) return;
        LV_LOG_DEBUG(kTag, "default_async");
        auto transport = self->userCallTransport();
        if (noTransport(transport)) {
            return;
        }
        auto info = transport->deviceInfo()->snapshot();
        callPhone("did fail to add account to device", info.bleId, info.name, [&] {
            LV_LOG_INFO(kTag, "add account to device: '<{}> {}'", show(info.bleId),
                         show(info.name));
            const std::string empty;
            auto data = std::make_shared<wire::LoginData>();
            data->setLogin(login);
            data->setPasswordProvided(true);
            data->setPassword(password);
            data->setEmail(empty);
            data->setPhone_prefix(empty);
            data->setPhone(empty);
            data->setUpdatePasswordTimeStamp(0);
            data->setUserName(empty);
            data->setFirstName(empty);
            data->setLastName(empty);
            data->setFullName(empty);
            data->setCompany(empty);
            data->setAccount(empty);
            data->setApplicantId(empty);
            data->setZipcode(empty);
            data->setIsLoginFinal(true);
            data->setNotes(empty);
            data->setIsSecured(false);
            data->setIsFavorited(false);
            data->setPasswordStrength(static_cast<int16_t>(
                PasswordGenerator::sharedGenerator().strengthPassword(password)));
            data->setTags(empty);
            data->setTitle(empty);
            data->setAccessCreateTimeStamp(0);
            data->setAccessUpdateTimeStamp(0);
            data->setAccessReadTimeStamp(0);
            auto request = std::make_shared<wire::AddLoginDataRequest>();
            request->setInfo(self->options_.nextRequest());
            request->setAuth(self->clientAuth());
            request->setSiteUrl(siteUrl);
            request->setDomain(siteName);
            request->setLoginData(data);
            request->setIsSecured(secure);
            auto response =
                self->createStorageServiceWithTransportFactory(transport)->addLoginData(request);
            logInfo(response);
            if (auto error = errorOf(response)) {
                LV_LOG_ERROR(kTag, "did fail to add account to device: '<{}> {}' with error: {}",
                              show(info.bleId), show(info.name), errorText(error));
                self->processingError(error);
            }
        });
    });
    LV_LOG_DEBUG_END(kTag);
}

// ---- U2F forwarding -------------------------------------------------------------------

std::optional<Bytes> RemotePhoneService::registerYubikeyWithRaw(const Bytes& raw) {
    return forwardYubikey(true, raw);
}

std::optional<Bytes> RemotePhoneService::authenticationYubikeyWithRaw(const Bytes& raw) {
    return forwardYubikey(false, raw);
}

std::optional<Bytes> RemotePhoneService::forwardYubikey(bool registering,
                                                                 const Bytes& raw) {
    LV_LOG_DEBUG_BEGIN(kTag);
    LV_LOG_DEBUG(kTag, "<: {} = {} :>", "raw.length", raw.size());
    if (!FeatureSwitches::yubikey(*settings_)) {
        LV_LOG_DEBUG(kTag, "!TBNOSXFeatureManager.yubikey");
        LV_LOG_DEBUG_ALT_END(kTag);
        return std::nullopt;
    }
    auto transport = userCallTransport();
    if (!transport || !transport->deviceInfo()->bleId()) {
        LV_LOG_DEBUG(kTag, "transportFactory == nil || transportFactory.deviceInfo.bleId == nil");
        LV_LOG_DEBUG_ALT_END(kTag);
        return std::nullopt;
    }

    // Each request has its own answer slot, so requests in flight at the same time never
    // receive one another's answers, and an answer that comes before the caller starts
    // waiting is kept.
    auto slot = std::make_shared<U2FAnswerSlot>();
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    async([weak, registering, raw, transport, slot] {
        std::optional<Bytes> answer;
        auto self = weak.lock();
        if (self) {
            LV_LOG_DEBUG(kTag, "default_async");
            const auto bleId = transport->deviceInfo()->bleId();
            auto record = self->settings_->pairedDeviceByHardwareId(bleId);
            const char* what = registering ? "register" : "authentication";
            if (!record) {
                LV_LOG_DEBUG(kTag, "deviceInfo == nil  ({})", show(bleId));
            } else {
                callPhone(
                    fmt::format("did fail to {} YubiKey on device", what), record->hardwareId(),
                    record->name(), [&] {
                        LV_LOG_INFO(kTag, "{} YubiKey on device: '<{}> {}'", what,
                                     show(record->hardwareId()), show(record->name()));
                        auto client =
                            self->createMobileStorageServiceWithTransportFactory(transport);
                        std::shared_ptr<wire::Error> error;
                        std::optional<Bytes> responseRaw;
                        if (registering) {
                            auto request = std::make_shared<wire::RegisterYubikeyRequest>();
                            request->setInfo(self->options_.nextRequest());
                            request->setAuth(self->clientAuth());
                            request->setRequestRaw(raw);
                            auto response = client->registerYubikey(request);
                            logInfo(response);
                            error = errorOf(response);
                            if (response) responseRaw = response->responseRaw();
                        } else {
                            auto request = std::make_shared<wire::AuthenticationYubikeyRequest>();
                            request->setInfo(self->options_.nextRequest());
                            request->setAuth(self->clientAuth());
                            request->setRequestRaw(raw);
                            auto response = client->authenticationYubikey(request);
                            logInfo(response);
                            error = errorOf(response);
                            if (response) responseRaw = response->responseRaw();
                        }
                        if (error) {
                            LV_LOG_ERROR(
                                kTag, "did fail to {} YubiKey on device: '<{}> {}' with error: {}",
                                what, show(record->hardwareId()), show(record->name()),
                                errorText(error));
                            self->processingError(error);
                        } else if (responseRaw) {
                            LV_LOG_INFO(kTag, "did {} YubiKey on device: '<{}> {}'", what,
                                         show(record->hardwareId()), show(record->name()));
                            LV_LOG_DEBUG(kTag, "<: {} = {} :>", "response.responseRaw.length",
                                          responseRaw->size());
                            answer = std::move(responseRaw);
                        } else {
                            LV_LOG_INFO(kTag, "responseRaw == nil ({})", show(bleId));
                        }
                    });
            }
        }
        slot->fulfil(std::move(answer));
    });

    std::optional<Bytes> answer;
    {
        std::unique_lock<std::mutex> lock(slot->mutex);
        clock_->waitUntil(lock, slot->cv, clock_->deadlineAfter(kYubiKeyTimeout),
                          [&] { return slot->done; });
        if (slot->done) answer = slot->answer;
    }
    // A late answer finds the slot closed and is dropped.
    slot->fulfil(std::nullopt);
    LV_LOG_DEBUG(kTag, "response = {}", answer ? "answered" : "(null)");
    LV_LOG_DEBUG_END(kTag);
    return answer;
}

void RemotePhoneService::setU2FBridge(std::shared_ptr<U2FBridge> bridge) {
    {
        std::lock_guard<std::mutex> lock(callsMutex_);
        u2fBridge_ = bridge;
    }
    if (!bridge) return;
    std::weak_ptr<RemotePhoneService> weak = weak_from_this();
    bridge->setupRegisterCallback([weak](const Bytes& raw) -> std::optional<Bytes> {
        auto self = weak.lock();
        return self ? self->registerYubikeyWithRaw(raw) : std::nullopt;
    });
    bridge->setupAuthenticationCallback([weak](const Bytes& raw) -> std::optional<Bytes> {
        auto self = weak.lock();
        return self ? self->authenticationYubikeyWithRaw(raw) : std::nullopt;
    });
    if (FeatureSwitches::yubikey(*settings_)) startU2F();
}

std::shared_ptr<RemotePhoneService::U2FBridge> RemotePhoneService::u2fBridge()
    const {
    std::lock_guard<std::mutex> lock(callsMutex_);
    return u2fBridge_;
}

void RemotePhoneService::startU2F() {
    LV_LOG_DEBUG_BEGIN(kTag);
    auto bridge = u2fBridge();
    if (bridge && !bridge->running()) bridge->start();
    LV_LOG_DEBUG_END(kTag);
}

void RemotePhoneService::stopU2F() {
    LV_LOG_DEBUG_BEGIN(kTag);
    auto bridge = u2fBridge();
    if (bridge && bridge->running()) bridge->stop();
    LV_LOG_DEBUG_END(kTag);
}

}  // namespace lumvane
