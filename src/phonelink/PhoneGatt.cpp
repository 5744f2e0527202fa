#include "phonelink/PhoneGatt.h"

#include <cctype>

#include "runtime/Utf8.h"

namespace lumvane::blec {

std::string characteristicUuid(const char* code) {
    return std::string("05550D60-") + code + "-11E5-97D7-0002A5D5C51B";
}

std::optional<std::string> characteristicCode(const std::string& uuid) {
    static const std::string prefix = "05550D60-";
    static const std::string suffix = "-11E5-97D7-0002A5D5C51B";
    if (uuid.size() != prefix.size() + 4 + suffix.size()) return std::nullopt;
    if (uuid.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (uuid.compare(prefix.size() + 4, suffix.size(), suffix) != 0) return std::nullopt;
    return uuid.substr(prefix.size(), 4);
}

std::optional<std::string> decodeString(const Bytes& value) {
    if (!isValidUtf8(value)) return std::nullopt;
    return std::string(value.begin(), value.end());
}

Bytes encodeString(const std::string& value) {
    return Bytes(value.begin(), value.end());
}

uint32_t decodeUInt32(const Bytes& value) {
    if (value.size() != 4) return 0;
    return uint32_t(value[0]) | (uint32_t(value[1]) << 8) | (uint32_t(value[2]) << 16) |
           (uint32_t(value[3]) << 24);
}

Bytes encodeUInt32(uint32_t v) {
    return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

}  // namespace lumvane::blec
