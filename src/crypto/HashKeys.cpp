#include "crypto/HashKeys.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "crypto/Argon2Hash.h"
#include "runtime/Digest.h"
#include "runtime/HexString.h"

namespace lumvane {

namespace {

std::string_view orNull(HashKeys::Text text) {
    return text ? *text : std::string_view("(null)");
}

std::string joined(std::initializer_list<HashKeys::Text> parts) {
    std::string out;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) {
            out += '_';
        }
        out += orNull(part);
        first = false;
    }
    return out;
}

}  // namespace

Bytes HashKeys::sha256FromData(ByteView data) {
    return sha256(data.data(), data.size());
}

Bytes HashKeys::sha256FromString(Text string) {
    const std::string_view text = string.value_or(std::string_view());
    return sha256FromData({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::string HashKeys::strSha256FromString(Text string) {
    return hexText(sha256FromString(string), HexCase::Lower);
}

std::string HashKeys::strSha256FromSiteUrl(Text siteUrl) {
    return strSha256FromString(siteUrl);
}

std::string HashKeys::strSha256FromLogin(Text login) {
    return strSha256FromString(login);
}

std::string HashKeys::strSha256FromPassword(Text password) {
    return strSha256FromString(password);
}

std::string HashKeys::strSha256FromLogin(Text login, Text password) {
    return strSha256FromString(joined({login, password}));
}

std::string HashKeys::strSha256FromSiteUrl(Text siteUrl, Text login) {
    return strSha256FromString(joined({siteUrl, login}));
}

std::string HashKeys::strSha256FromSiteUrl(Text siteUrl, Text login, Text password) {
    return strSha256FromString(joined({siteUrl, login, password}));
}

Bytes HashKeys::argonFromString(Text string, Text config) {
    const auto hex = Argon2Hash::hexstrArgonFromString(string, config);
    if (!hex) {
        return {};
    }
    return hexDataStrict(*hex).value_or(Bytes{});
}

void clear(Bytes& data) {
    if (!data.empty()) {
        OPENSSL_cleanse(data.data(), data.size());
    }
    data.clear();
}

bool secretsEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) {
        return false;
    }
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool secretsEqual(std::string_view a, std::string_view b) {
    return secretsEqual(ByteView(reinterpret_cast<const uint8_t*>(a.data()), a.size()),
                        ByteView(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
}

}  // namespace lumvane
