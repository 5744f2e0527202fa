#include "runtime/HexString.h"

#include <stdexcept>

namespace lumvane {

std::string hexText(std::span<const uint8_t> data, HexCase letters) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string stringWithHexData(const Bytes& data) {
    return hexText(data, HexCase::Upper);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Bytes hexData(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2);
    int high = -1;
    for (char c : text) {
        const int v = hexDigitValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

std::optional<Bytes> hexDataStrict(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return out;
}

std::string bitStringForData(const Bytes& data) {
    return bitStringForData(data, 0, data.size());
}

std::string bitStringForData(const Bytes& data, size_t start, size_t length) {
    if (start > data.size() || length > data.size() - start) {
        throw std::out_of_range("bit string range beyond the data");
    }
    std::string out;
    for (size_t i = start; i < start + length; ++i) {
        if (i != start) out.push_back('_');
        for (int bit = 7; bit >= 0; --bit) out.push_back((data[i] >> bit) & 1 ? '1' : '0');
    }
    return out;
}

}  // namespace lumvane
