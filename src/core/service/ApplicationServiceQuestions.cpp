// The extension-facing half of the application service: the save, update and
// account-choice questions, extension pings, the clients' envelope keys, the pause of
// save questions while the phone is away, and the security-key driver pages.
#include "core/service/ApplicationService.h"
#include "core/service/ApplicationServiceAsk.h"
#include "crypto/HashKeys.h"
#include "runtime/log/Log.h"

namespace lumvane {

namespace {

constexpr const char* kTag = "ui|service";
constexpr const char* kSiteUrlTag = "ui|service|siteurl";

const char* variantName(SaveChoice variant) {
    switch (variant) {
        case SaveChoiceTimeout:
            return "TBNSaveVariantTimeout";
        case SaveChoiceDecline:
            return "TBNSaveVariantDecline";
        case SaveChoiceSave:
            return "TBNSaveVariantSave";
        case SaveChoiceSaveSecured:
            return "TBNSaveVariantSaveSecured";
    }
    return "unknown";
}

}  // namespace

// ---- Save and update questions ---------------------------------------------------------

SaveChoice ApplicationService::thriftHostServiceCanSaveLoginData(HostStorageHandler&,
                                                             wire::LoginData& loginData,
                                                             const std::string& siteUrl,
                                                             const std::string& siteName) {
    return canSaveLoginData(loginData, siteUrl, siteName);
}

SaveChoice ApplicationService::thriftHostServiceCanUpdateLoginData(HostStorageHandler&,
                                                               wire::LoginData& loginData,
                                                               const std::string& siteUrl,
                                                               const std::string& siteName) {
    return canUpdateLoginData(loginData, siteUrl, siteName);
}

SaveChoice ApplicationService::canSaveLoginData(wire::LoginData& loginData, const std::string& siteUrl,
                                            const std::string& siteName) {
    LV_LOG_DEBUG_BEGIN(kTag);
    LV_LOG_DEBUG(kSiteUrlTag, "site url: {}", siteUrl);
    auto device = settings_->firstPairedDevice();
    if (!device) {
        LV_LOG_DEBUG(kTag, "saveVariant = {} (no paired phone)",
                      variantName(SaveChoiceDecline));
        return SaveChoiceDecline;
    }
    const std::string login = loginData.login().value_or("");
    const std::string password = loginData.password().value_or("");
    if (device->online() && !siteUrl.empty() && !login.empty() && !password.empty()) {
        // The phone itself asks the user; here the user only learns that it did.
        notify([login, siteName](UserNotices& n) {
            n.notifyOfSaveAccountForLogin(login, siteName);
        });
        LV_LOG_DEBUG(kTag, "saveVariant = {}", variantName(SaveChoiceSave));
        return SaveChoiceSave;
    }
    if (settings_->skipUntilOnline()) {
        LV_LOG_DEBUG(kTag, "saveVariant = {} (held back until the phone is online)",
                      variantName(SaveChoiceDecline));
        return SaveChoiceDecline;
    }
    return askSaveQuestion(loginData, siteUrl, siteName, false);
}

SaveChoice ApplicationService::canUpdateLoginData(wire::LoginData& loginData, const std::string& siteUrl,
                                              const std::string& siteName) {
    LV_LOG_DEBUG_BEGIN(kTag);
    LV_LOG_DEBUG(kSiteUrlTag, "site url: {}", siteUrl);
    if (!settings_->firstPairedDevice()) {
        LV_LOG_DEBUG(kTag, "saveVariant = {} (no paired phone)",
                      variantName(SaveChoiceDecline));
        return SaveChoiceDecline;
    }
    return askSaveQuestion(loginData, siteUrl, siteName, true);
}

SaveChoice ApplicationService::askSaveQuestion(wire::LoginData& loginData, const std::string& siteUrl,
                                           const std::string& siteName, bool isUpdate) {
    SaveAccountQuestion question;
    question.account = loginData.login().value_or("");
    question.password = loginData.password().value_or("");
    question.siteName = siteName;
    question.siteUrl = siteUrl;
    question.isUpdate = isUpdate;
    auto answer = ask<SaveAccountAnswer>(
        "saveAccount", kQuestionTimeout,
        [question](UIService& ui, UIService::SaveAccountReply reply) {
            ui.showSaveAccount(question, std::move(reply));
        });
    SaveChoice variant = SaveChoiceDecline;
    if (answer) {
        loginData.setLogin(answer->account);
        loginData.setPassword(answer->password);
        variant = answer->secure ? SaveChoiceSaveSecured : SaveChoiceSave;
    }
    LV_LOG_DEBUG(kTag, "saveVariant = {}", variantName(variant));
    return variant;
}

// ---- New account from the status menu ----------------------------------------------------

void ApplicationService::createAccountWithPassword(const std::optional<std::string>& password) {
    LV_LOG_DEBUG_BEGIN(kTag);
    if (!settings_->firstPairedDevice()) {
        LV_LOG_DEBUG_ALT_END(kTag);
        return;
    }
    SaveAccountQuestion question;
    question.password = password.value_or("");
    auto answer = ask<SaveAccountAnswer>(
        "saveAccount", kQuestionTimeout,
        [question](UIService& ui, UIService::SaveAccountReply reply) {
            ui.showSaveAccount(question, std::move(reply));
        });
    if (answer && remoteService_) {
        remoteService_->createAccount(answer->account, answer->password, answer->siteUrl,
                                      answer->siteName, answer->secure);
    }
    LV_LOG_DEBUG_END(kTag);
}

// ---- Account question --------------------------------------------------------------------

std::optional<int64_t> ApplicationService::thriftHostServiceChooseDefaultAccount(
    HostStorageHandler&, const std::vector<std::string>& accounts, const std::string& siteUrl,
    const std::string& siteName, bool usingAccountCache) {
    return chooseDefaultAccount(accounts, siteUrl, siteName, usingAccountCache);
}

int64_t ApplicationService::chooseDefaultAccount(const std::vector<std::string>& accounts,
                                         const std::string& siteUrl, const std::string& siteName,
                                         bool usingAccountCache) {
    LV_LOG_DEBUG_BEGIN(kTag);
    // One account question at a time; a later one for the same site may take the
    // answer just given from the cache.
    std::lock_guard<std::mutex> lock(chooseAccountMutex_);
    const std::string key = HashKeys::strSha256FromSiteUrl(siteUrl);
    auto found = chooseAccountCache_.find(key);
    if (found != chooseAccountCache_.end() && usingAccountCache) {
        const auto age = clock_->now() - found->second.date;
        if (age <= Clock::seconds(kChooseAccountCacheSeconds) &&
            found->second.index < accounts.size()) {
            LV_LOG_DEBUG(kTag, "account {} taken from the cache", found->second.index);
            return static_cast<int64_t>(found->second.index);
        }
        chooseAccountCache_.erase(found);
    }
    ChooseAccountQuestion question;
    question.accounts = accounts;
    question.siteUrl = siteUrl;
    question.siteName = siteName;
    auto answer = ask<uint64_t>(
        "chooseAccount", kQuestionTimeout,
        [question](UIService& ui, UIService::ChooseAccountReply reply) {
            ui.showChooseAccount(question, std::move(reply));
        });
    if (!answer) {
        LV_LOG_DEBUG(kTag, "no account chosen");
        return -1;
    }
    if (*answer >= accounts.size()) {
        LV_LOG_WARN(kTag, "chosen index {} is outside the {} accounts: no choice", *answer,
                     accounts.size());
        return -1;
    }
    chooseAccountCache_[key] = ChosenAccount{clock_->now(), *answer};
    LV_LOG_DEBUG(kTag, "account {} chosen", *answer);
    return static_cast<int64_t>(*answer);
}

// ---- Pings and client keys -----------------------------------------------------------------

void ApplicationService::thriftHostServiceDidPingFromExtensionId(
    HostStorageHandler&, const std::optional<std::string>& extensionId,
    const std::optional<std::string>& extensionVersion) {
    didPingFromExtension(extensionId, extensionVersion);
}

void ApplicationService::didPingFromExtension(const std::optional<std::string>& extensionId,
                                      const std::optional<std::string>& extensionVersion) {
    LV_LOG_VERBOSE(kTag, "ping from {} version {}", extensionId.value_or("(null)"),
                    extensionVersion.value_or("(null)"));
    if (pingDelegate()) {
        std::weak_ptr<ApplicationService> weakSelf = weak_from_this();
        std::string id = extensionId.value_or(""), version = extensionVersion.value_or("");
        onMain([weakSelf, id, version] {
            auto self = weakSelf.lock();
            if (!self) return;
            if (auto d = self->pingDelegate()) d->serviceDidPingFromExtensionId(*self, id, version);
        });
    }
    if (!extensionId) return;
    const std::string& id = *extensionId;
    if (id == "com.tobrin.safari.lumvane") {
        if (settings_->lastSafariExtVersion() != extensionVersion) {
            settings_->setLastSafariExtVersion(extensionVersion);
        }
    } else if (id == "com.tobrin.chrome.lumvane" || id == "com.tobrin.firefox.lumvane" ||
               id == "com.tobrin.opera.lumvane" || id == "com.tobrin.edge.lumvane") {
        if (settings_->lastChromeExtVersion() != extensionVersion) {
            settings_->setLastChromeExtVersion(extensionVersion);
        }
    }
}

std::optional<Bytes> ApplicationService::thriftHTTPServer(ThriftHTTPServer&, const std::string& clientId) {
    return clientKeyForClientId(clientId);
}

std::optional<Bytes> ApplicationService::clientKeyForClientId(const std::string& clientId) {
    if (clientId.empty()) return std::nullopt;
    auto secret = settings_->clientSecretByClientId(clientId);
    if (!secret) return std::nullopt;
    return HashKeys::sha256FromString(*secret);
}

// ---- Settings --------------------------------------------------------------------------------

void ApplicationService::settingsDidUpdated(SettingsStore& settings, SettingsStoreComponents) {
    if (!settings.skipUntilOnline()) return;
    auto device = settings.firstPairedDevice();
    if (device && device->online()) {
        LV_LOG_INFO(kTag, "the phone is online again: save questions resume");
        settings.setSkipUntilOnline(false);
    }
}

// ---- Security-key driver pages -------------------------------------------------------------

void ApplicationService::showInstallDriver() {
    showDriverPage(InstallDriverViewType::Install, "need install U2F driver");
}

void ApplicationService::showRunDriver() {
    showDriverPage(InstallDriverViewType::Start, "need run U2F driver");
}

void ApplicationService::showUpdateDriver() {
    showDriverPage(InstallDriverViewType::Update, "want update U2F driver");
}

void ApplicationService::showDriverPage(InstallDriverViewType type, const char* logText) {
    // One driver page at a time: the flag is taken here, not later on the queue, so two
    // quick calls cannot both pass.
    bool expected = false;
    if (!showingInstallDriver_.compare_exchange_strong(expected, true)) return;
    LV_LOG_INFO(kTag, "{}", logText);
    std::weak_ptr<ApplicationService> weakSelf = weak_from_this();
    async([weakSelf, type] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->ask<bool>(
            "installDriver", kInstallDriverTimeout,
            [type](UIService& ui, std::function<void(std::optional<bool>)> reply) {
                ui.showInstallDriver(type, [reply] { reply(true); });
            });
        self->showingInstallDriver_ = false;
    });
}

}  // namespace lumvane
