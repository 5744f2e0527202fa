#include "core/service/UIService.h"

#include "runtime/log/Log.h"

namespace lumvane {

namespace {
constexpr const char* kTag = "ui|service";
}

void HeadlessUIService::showSaveAccount(const SaveAccountQuestion& question,
                                           SaveAccountReply reply) {
    LV_LOG_INFO(kTag, "no display: {} question for {} answered as cancelled",
                 question.isUpdate ? "update" : "save", question.siteName);
    if (reply) reply(std::nullopt);
}

void HeadlessUIService::showChooseAccount(const ChooseAccountQuestion& question,
                                             ChooseAccountReply reply) {
    LV_LOG_INFO(kTag, "no display: account question for {} ({} accounts) answered as cancelled",
                 question.siteName, question.accounts.size());
    if (reply) reply(std::nullopt);
}

void HeadlessUIService::showRestoreDatabase(RestoreDatabaseReply reply) {
    LV_LOG_INFO(kTag, "no display: restore question answered as cancelled");
    if (reply) reply(std::nullopt);
}

void HeadlessUIService::showInstallDriver(InstallDriverViewType type, Closed closed) {
    LV_LOG_INFO(kTag, "no display: security-key driver page ({}) closed", static_cast<int>(type));
    if (closed) closed();
}

void HeadlessUIService::showCreateSSLIdentityAlert(CreateSSLIdentityReply reply) {
    LV_LOG_WARN(kTag, "no display: the local TLS identity is {}",
                 options_.createSSLIdentity ? "created" : "refused");
    if (reply) reply(options_.createSSLIdentity);
}

void HeadlessUIService::showSSLIdentityFailedAlert(Closed closed) {
    LV_LOG_ERROR(kTag, "the local TLS identity could not be created");
    if (closed) closed();
}

void HeadlessUIService::showGuide(const std::string& titleKey, const std::string& messageKey,
                                     bool large) {
    LV_LOG_INFO(kTag, "no display: guide {} / {}{}", titleKey, messageKey,
                 large ? " (large)" : "");
}

void HeadlessUIService::showRate() {
    LV_LOG_INFO(kTag, "no display: rating page not shown");
}

void HeadlessUIService::hideCurrentPopover() {}

}  // namespace lumvane
