#include "protocol/PasswordEncoding.h"

namespace lumvane {

namespace {

void encodeSite(const std::shared_ptr<TBNSiteData>& site) {
    if (!site || !site->loginData()) return;
    for (const auto& login : *site->loginData()) {
        if (login) encodePassword(*login);
    }
}

}  // namespace

void encodePassword(TBNLoginData& login) {
    if (login.passwordIsSet() && login.password()) {
        login.setPassword(base64Encode(*login.password()));
    }
}

void encodePasswords(TBNGetLoginDataResponse& response) {
    if (response.data()) encodePassword(*response.data());
}

void encodePasswords(TBNGetSiteDataResponse& response) { encodeSite(response.record()); }

void encodePasswords(TBNGetSiteDataListResponse& response) {
    if (!response.records()) return;
    for (const auto& site : *response.records()) encodeSite(site);
}

bool decodePassword(TBNLoginData& login) {
    if (!login.passwordIsSet() || !login.password()) return true;
    auto plain = base64Decode(*login.password());
    if (!plain) return false;
    login.setPassword(std::move(*plain));
    return true;
}

bool decodePasswords(TBNAddLoginDataRequest& request) {
    return !request.loginData() || decodePassword(*request.loginData());
}

bool decodePasswords(TBNUpdateLoginDataRequest& request) {
    return !request.loginData() || decodePassword(*request.loginData());
}

}  // namespace lumvane
