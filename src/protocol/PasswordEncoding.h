#pragma once
// Between a browser extension and the desktop the password of every login record
// travels as Base64 text of its UTF-8 bytes: in `data` of the getLoginData response,
// in the logins of `record`/`records` of the getSiteData and getSiteDataList responses,
// and in `loginData` of the addLoginData and updateLoginData requests. The phone gets
// and sends passwords as plain text. These helpers convert one way or the other, in
// place; null or unset passwords are left alone.
#include <optional>
#include <string>
#include <string_view>

#include "idl/protocols.h"
#include "runtime/Base64.h"

namespace lumvane {

// Plain -> Base64 (towards an extension).
void encodePassword(wire::LoginData& login);
void encodePasswords(wire::GetLoginDataResponse& response);
void encodePasswords(wire::GetSiteDataResponse& response);
void encodePasswords(wire::GetSiteDataListResponse& response);

// Base64 -> plain (from an extension). False when a password is not valid Base64; that
// password is then left as it arrived and the caller decides (a clear error is expected).
bool decodePassword(wire::LoginData& login);
bool decodePasswords(wire::AddLoginDataRequest& request);
bool decodePasswords(wire::UpdateLoginDataRequest& request);

}  // namespace lumvane
