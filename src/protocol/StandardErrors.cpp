#include "protocol/StandardErrors.h"

namespace lumvane {

namespace {
std::shared_ptr<wire::Error> make(int32_t category, int64_t id, std::string message) {
    return std::make_shared<wire::Error>(category, id, std::move(message));
}
}  // namespace

std::shared_ptr<wire::Error> StandardErrors::notAuthorized() {
    return make(kCategoryClient, 1, wire::protocolsConstants::EDM_CLIENT_NOT_AUTHORIZED());
}

std::shared_ptr<wire::Error> StandardErrors::requestCanceledByUser() {
    return make(kCategoryUser, 3, wire::protocolsConstants::EDM_USER_CANCELED());
}

std::shared_ptr<wire::Error> StandardErrors::requestTimedOut() {
    return make(kCategoryUser, 4, wire::protocolsConstants::EDM_USER_TIMEOUT());
}

std::shared_ptr<wire::Error> StandardErrors::deviceNotPaired() {
    return make(kCategoryDevice, 5, wire::protocolsConstants::EDM_DEVICE_NOT_PAIRED());
}

std::shared_ptr<wire::Error> StandardErrors::deviceNotFound() {
    return make(kCategoryDevice, 7, wire::protocolsConstants::EDM_DEVICE_NOT_AVAILABLE());
}

std::shared_ptr<wire::Error> StandardErrors::duplicatedAccount() {
    return make(kCategoryService, 9, wire::protocolsConstants::EDM_ACCOUNT_DUPLICATED());
}

std::shared_ptr<wire::Error> StandardErrors::paused() {
    return make(kCategoryService, 16, wire::protocolsConstants::EDM_PAUSED());
}

std::shared_ptr<wire::Error> StandardErrors::internalException(const std::string& description) {
    return make(kCategoryService, 10, "exception: " + description);
}

std::shared_ptr<wire::Error> StandardErrors::internalException(const std::exception& e) {
    return internalException(std::string(e.what()));
}

}  // namespace lumvane
