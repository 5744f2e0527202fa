#include "u2f/SHA256.h"

#include <openssl/rand.h>

#include <algorithm>

#include "runtime/Base64.h"
#include "runtime/Digest.h"
#include "runtime/Utf8.h"

namespace lumvane {

std::atomic<int> SHA256::digestLength{32};

SHA256::SHA256(const Bytes& data) : digest_(sha256(data)) {
    // A longer buffer keeps the digest in front and zeros after it.
    digest_.resize(static_cast<size_t>(std::max(32, digestLength.load())), 0);
}

std::array<uint8_t, 32> SHA256::digestBytes() const {
    std::array<uint8_t, 32> out{};
    std::copy_n(digest_.begin(), std::min<size_t>(32, digest_.size()), out.begin());
    return out;
}

Bytes SHA256::base64Digest() const {
    std::string text = base64Encode(digest_);
    return Bytes(text.begin(), text.end());
}

std::string SHA256::webSafeDigest() const {
    return WebSafeBase64::encode(digest_);
}

Bytes SHA256::hashData(const Bytes& data) {
    return SHA256(data).digest();
}

Bytes SHA256::hashString(const std::string& string) {
    return SHA256(Bytes(string.begin(), string.end())).digest();
}

std::array<uint8_t, 32> SHA256::hashDataBytes(const Bytes& data) {
    return SHA256(data).digestBytes();
}

std::array<uint8_t, 32> SHA256::hashStringBytes(const std::string& string) {
    Bytes bytes(string.begin(), string.end());
    if (!isValidUtf8(bytes)) throw Exception();
    return SHA256(bytes).digestBytes();
}

Bytes SHA256::hashDataBase64(const Bytes& data) {
    return SHA256(data).base64Digest();
}

std::string SHA256::hashDataWebSafe(const Bytes& data) {
    return SHA256(data).webSafeDigest();
}

// ---- base64 ----

std::string WebSafeBase64::standardEncode(const Bytes& data) {
    return base64Encode(data);
}

std::optional<Bytes> WebSafeBase64::standardDecode(const std::string& text) {
    return base64DecodeBytes(text);
}

std::string WebSafeBase64::encode(const Bytes& data) {
    return base64UrlEncode(data);
}

std::optional<Bytes> WebSafeBase64::decode(const std::string& text) {
    return base64UrlDecode(text);
}

std::optional<std::string> WebSafeBase64::random(int64_t length) {
    if (length < 0) return std::nullopt;
    Bytes bytes(static_cast<size_t>(length));
    if (!bytes.empty() && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::nullopt;
    return encode(bytes);
}

}  // namespace lumvane
