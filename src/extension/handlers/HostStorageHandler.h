#pragma once
// The desktop's own answers to browser extensions.
//
// As the handler of the host-storage service it answers pings (and registers new
// extension clients while the registration window is open), chooses among the accounts
// of a site, takes the logins an extension read from the user's Google account, and
// generates passwords. As a local storage service it is asked by StorageProxy before
// the phone: only addLoginData does work here (duplicate check and the save or update
// question); every other storage operation answers nothing, which sends the request on
// to the phone.
//
// One instance lives for the whole process; the application service makes it with
// itself as delegate:
//
//   hostService_ = HostStorageHandler::initWithDelegate(weakSelf);
//   auto hostProcessor = std::make_shared<wire::HostStorageServiceProcessor>(hostService_);
//   ... hostService_->openExtensionRegistration();   // when the user installs an extension
//
// Every operation may run on several server connection threads at once. The save,
// update and choose questions block their thread while the delegate waits for the user;
// they must never be asked on the main thread.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "extension/handlers/HostStorageHandlerDelegate.h"
#include "idl/protocols.h"
#include "runtime/Clock.h"

namespace lumvane {

class SettingsStore;
class NamedWaits;
class MessageInfoFactory;
class PasswordGenerator;

// Everything the host service talks to; unset members take the process-wide objects.
struct HostStorageHandlerOptions {
    std::shared_ptr<SettingsStore> settings;        // default: SettingsStore::sharedSettings()
    NamedWaits* waitManager = nullptr;        // default: NamedWaits::sharedManager()
    std::shared_ptr<Clock> clock;                 // registration window; default: steady
    MessageInfoFactory* protocolHelper = nullptr;  // default: MessageInfoFactory::sharedHelper()
    PasswordGenerator* generator = nullptr;    // default: the shared generator
};

class HostStorageHandler : public wire::HostStorageService,
                             public wire::StorageService,
                             public std::enable_shared_from_this<HostStorageHandler> {
  public:
    using Options = HostStorageHandlerOptions;

    // How long the registration window stays open.
    static constexpr double kExtensionRegistrationSeconds = 120.0;

    static std::shared_ptr<HostStorageHandler> initWithDelegate(
        std::weak_ptr<HostStorageHandlerDelegate> delegate, Options options = {});
    ~HostStorageHandler() override;
    HostStorageHandler(const HostStorageHandler&) = delete;
    HostStorageHandler& operator=(const HostStorageHandler&) = delete;

    // Opens the registration window for kExtensionRegistrationSeconds from now; calling
    // it again restarts the window. Any thread.
    void openExtensionRegistration();
    bool isExtensionRegistrationOpen() const;

    std::shared_ptr<HostStorageHandlerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<HostStorageHandlerDelegate> delegate);

    // Site origins whose save question the user declined in this run (a copy).
    std::set<std::string> declinedSave() const;

    // ---- Host-storage service ----
    std::shared_ptr<wire::PongTestResponse> sendPing(
        std::shared_ptr<wire::PingTestRequest> request) override;
    std::shared_ptr<wire::ChooseSiteDataResponse> chooseSiteData(
        std::shared_ptr<wire::ChooseSiteDataRequest> request) override;
    std::shared_ptr<wire::ImportSiteDataFromGoogleResponse> importSiteDataFromGoogle(
        std::shared_ptr<wire::ImportSiteDataFromGoogleRequest> request) override;
    std::shared_ptr<wire::GeneratePasswordResponse> generatePassword(
        std::shared_ptr<wire::GeneratePasswordRequest> request) override;

    // ---- Local storage service (null: ask the phone) ----
    std::shared_ptr<wire::GetLoginDataResponse> getLoginData(
        std::shared_ptr<wire::GetLoginDataRequest> request) override;
    // Expects approval, pause and the Base64 password already handled by the proxy.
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

    // "scheme://host" of a URL (path, port, query and fragment dropped). A URL without a
    // scheme or without a host is its own origin, so distinct inputs stay distinct.
    static std::string siteOriginOfUrl(std::string_view url);
    // The site domain of a URL; empty when it has none.
    static std::string siteNameOfUrl(std::string_view url);

  private:
    struct Token {};

  public:
    HostStorageHandler(Token, std::weak_ptr<HostStorageHandlerDelegate> delegate,
                         Options options);

  private:
    std::shared_ptr<wire::ResponseInfo> responseInfo(const std::shared_ptr<wire::RequestInfo>& info,
                                                  std::shared_ptr<wire::Error> error) const;
    // nullptr when the client may go on, else the error to answer.
    std::shared_ptr<wire::Error> checkApprovedAndNotPaused(
        const std::shared_ptr<wire::Authentication>& auth) const;

    Options options_;

    mutable std::mutex delegateMutex_;
    std::weak_ptr<HostStorageHandlerDelegate> delegate_;

    // Registration window and the secrets offered inside it; sendPing holds this lock
    // from its pause check to the approval.
    mutable std::mutex clientSecretMutex_;
    Clock::TimePoint extensionRegistrationDeadline_{};
    bool registrationOpened_ = false;
    std::map<std::string, std::string> clientSecretCache_;

    mutable std::mutex declinedMutex_;
    std::set<std::string> declinedSave_;

    // One save or update question at a time, and one account question at a time, so that
    // no answer of the user is ever taken for another question of the same kind.
    std::mutex saveQuestionMutex_;
    std::mutex chooseQuestionMutex_;
};

}  // namespace lumvane
