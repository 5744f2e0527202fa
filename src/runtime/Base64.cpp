#include "runtime/Base64.h"

#include <array>
#include <cstdint>

namespace lumvane {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> decodeTable(const char* alphabet) {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr auto kStandardValues = decodeTable(kStandard);
// The URL-safe reader also takes "+" and "/": a text in either alphabet reads.
constexpr auto kUrlSafeValues = [] {
    auto table = decodeTable(kUrlSafe);
    table['+'] = 62;
    table['/'] = 63;
    return table;
}();

std::string encode(const uint8_t* data, size_t size, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const size_t rest = size - i;
    if (rest == 0) return out;
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
    return out;
}

// Decodes text whose length is a multiple of four, with "=" only as its last one or two
// characters; `values` maps the alphabet.
template <class Out>
std::optional<Out> decode(std::string_view text, const std::array<int8_t, 256>& values) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::string_view digits = text.substr(0, text.size() - padding);
    Out out;
    out.reserve(digits.size() / 4 * 3 + 2);
    uint32_t v = 0;
    int held = 0;
    for (char c : digits) {
        const int8_t d = values[static_cast<uint8_t>(c)];
        if (d < 0) return std::nullopt;  // "=" inside the text too
        v = (v << 6) | static_cast<uint32_t>(d);
        if (++held == 4) {
            out.push_back(static_cast<typename Out::value_type>((v >> 16) & 0xFF));
            out.push_back(static_cast<typename Out::value_type>((v >> 8) & 0xFF));
            out.push_back(static_cast<typename Out::value_type>(v & 0xFF));
            v = 0;
            held = 0;
        }
    }
    if (held >= 2) out.push_back(static_cast<typename Out::value_type>((v >> (6 * held - 8)) & 0xFF));
    if (held == 3) out.push_back(static_cast<typename Out::value_type>((v >> 2) & 0xFF));
    return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    return encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kStandard, true);
}

std::string base64Encode(const Bytes& bytes) {
    return encode(bytes.data(), bytes.size(), kStandard, true);
}

std::optional<std::string> base64Decode(std::string_view text) {
    return decode<std::string>(text, kStandardValues);
}

std::optional<Bytes> base64DecodeBytes(std::string_view text) {
    return decode<Bytes>(text, kStandardValues);
}

std::string base64UrlEncode(const Bytes& bytes) {
    return encode(bytes.data(), bytes.size(), kUrlSafe, false);
}

std::optional<Bytes> base64UrlDecode(std::string_view text) {
    // Missing padding is supplied first, so "QQ", "QQ=" and "QQ==" all read.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string padded(text);
    padded.append((4 - text.size() % 4) % 4, '=');
    return decode<Bytes>(padded, kUrlSafeValues);
}

}  // namespace lumvane
