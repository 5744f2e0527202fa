#include "core/service/UserNotices.h"

#include "runtime/log/Log.h"

namespace lumvane {

namespace {
constexpr const char* kTag = "ui|service|notice";
}

void LogRegistryNotifications::notifyOfBluetoothOff() {
    LV_LOG_INFO(kTag, "notifyOfBluetoothOff");
}

void LogRegistryNotifications::notifyOfSearchPairedPhone() {
    LV_LOG_INFO(kTag, "notifyOfSearchPairedPhone");
}

void LogRegistryNotifications::notifyOfWaitingDevice() {
    LV_LOG_INFO(kTag, "notifyOfWaitingDevice");
}

void LogRegistryNotifications::notifyOfPiringLost() {
    LV_LOG_INFO(kTag, "notifyOfPiringLost");
}

void LogRegistryNotifications::notifyOfClientNotAuthorized() {
    LV_LOG_INFO(kTag, "notifyOfClientNotAuthorized");
}

void LogRegistryNotifications::notifyOfPiringSuccess() {
    LV_LOG_INFO(kTag, "notifyOfPiringSuccess");
}

void LogRegistryNotifications::notifyOfPiringFailWithError(const std::string& description) {
    LV_LOG_INFO(kTag, "notifyOfPiringFailWithError: {}", description);
}

void LogRegistryNotifications::notifyOfCopyPasswordFromPhoneToMacClipboardForLogin(const std::string&) {
    LV_LOG_INFO(kTag, "notifyOfCopyPasswordFromPhoneToMacClipboardForLogin");
}

void LogRegistryNotifications::notifyOfCopyAccountIdFromPhoneToMacClipboardForLogin(const std::string&) {
    LV_LOG_INFO(kTag, "notifyOfCopyAccountIdFromPhoneToMacClipboardForLogin");
}

void LogRegistryNotifications::notifyOfCopyCommentFromPhoneToMacClipboardForLogin(const std::string&) {
    LV_LOG_INFO(kTag, "notifyOfCopyCommentFromPhoneToMacClipboardForLogin");
}

void LogRegistryNotifications::notifyOfCopyTwoFactorCodeFromPhoneToMacClipboardForLogin(
    const std::string&) {
    LV_LOG_INFO(kTag, "notifyOfCopyTwoFactorCodeFromPhoneToMacClipboardForLogin");
}

void LogRegistryNotifications::notifyOfCopyLoginFromPhoneToMacClipboard(const std::string&) {
    LV_LOG_INFO(kTag, "notifyOfCopyLoginFromPhoneToMacClipboard");
}

void LogRegistryNotifications::notifyOfSaveAccountForLogin(const std::string&, const std::string&) {
    LV_LOG_INFO(kTag, "notifyOfSaveAccountForLogin");
}

void LogRegistryNotifications::notifyOfAccessDenyForSiteName(const std::string&) {
    LV_LOG_INFO(kTag, "notifyOfAccessDenyForSiteName");
}

void LogRegistryNotifications::notifyOfAccessTimeoutForSiteName(const std::string&) {
    LV_LOG_INFO(kTag, "notifyOfAccessTimeoutForSiteName");
}

}  // namespace lumvane
