#include "crypto/TBNCryptHash.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "crypto/CryptHash.h"
#include "runtime/Digest.h"
#include "runtime/HexString.h"

namespace lumvane {

namespace {

std::string_view orNull(TBNCryptHash::Text text) {
    return text ? *text : std::string_view("(null)");
}

std::string joined(std::initializer_list<TBNCryptHash::Text> parts) {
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

Bytes TBNCryptHash::sha256FromData(ByteView data) {
    return sha256(data.data(), data.size());
}

Bytes TBNCryptHash::sha256FromString(Text string) {
    const std::string_view text = string.value_or(std::string_view());
    return sha256FromData({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::string TBNCryptHash::strSha256FromString(Text string) {
    return hexText(sha256FromString(string), HexCase::Lower);
}

std::string TBNCryptHash::strSha256FromSiteUrl(Text siteUrl) {
    return strSha256FromString(siteUrl);
}

std::string TBNCryptHash::strSha256FromLogin(Text login) {
    return strSha256FromString(login);
}

std::string TBNCryptHash::strSha256FromPassword(Text password) {
    return strSha256FromString(password);
}

std::string TBNCryptHash::strSha256FromLogin(Text login, Text password) {
    return strSha256FromString(joined({login, password}));
}

std::string TBNCryptHash::strSha256FromSiteUrl(Text siteUrl, Text login) {
    return strSha256FromString(joined({siteUrl, login}));
}

std::string TBNCryptHash::strSha256FromSiteUrl(Text siteUrl, Text login, Text password) {
    return strSha256FromString(joined({siteUrl, login, password}));
}

Bytes TBNCryptHash::argonFromString(Text string, Text config) {
    const auto hex = CryptHash::hexstrArgonFromString(string, config);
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
