#include "protocol/PasswordEncoding.h"

namespace lumvane {

namespace {

void encodeSite(const std::shared_ptr<wire::SiteData>& site) {
    if (!site || !site->loginData()) return;
    for (const auto& login : *site->loginData()) {
        if (login) encodePassword(*login);
    }
}

}  // namespace

void encodePassword(wire::LoginData& login) {
    if (login.passwordIsSet() && login.password()) {
        login.setPassword(base64Encode(*login.password()));
    }
}

void encodePasswords(wire::GetLoginDataResponse& response) {
    if (response.data()) encodePassword(*response.data());
}

void encodePasswords(wire::GetSiteDataResponse& response) { encodeSite(response.record()); }

void encodePasswords(wire::GetSiteDataListResponse& response) {
    if (!response.records()) return;
    for (const auto& site : *response.records()) encodeSite(site);
}

bool decodePassword(wire::LoginData& login) {
    if (!login.passwordIsSet() || !login.password()) return true;
    auto plain = base64Decode(*login.password());
    if (!plain) return false;
    login.setPassword(std::move(*plain));
    return true;
}

bool decodePasswords(wire::AddLoginDataRequest& request) {
    return !request.loginData() || decodePassword(*request.loginData());
}

bool decodePasswords(wire::UpdateLoginDataRequest& request) {
    return !request.loginData() || decodePassword(*request.loginData());
}

}  // namespace lumvane
