#pragma once
// Helpers the JSON document parser, the writer and the reader of ThriftJSONProtocol
// share; not for use outside the encoding.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "extension/ThriftJSONProtocol.h"
#include "runtime/Utf8.h"

namespace lumvane::jsonproto {

using apache::thrift::protocol::TProtocolException;

[[noreturn]] inline void fail(
    const std::string& reason,
    TProtocolException::TProtocolExceptionType type = TProtocolException::INVALID_DATA) {
    throw ThriftJSONProtocolException(reason, type);
}

// Length of the valid UTF-8 sequence starting at p, or 0 when it is not valid; the
// one strict rule of runtime (overlong forms, surrogates, above U+10FFFF refused).
inline size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    return lumvane::utf8SequenceLength(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)), 0);
}

// Integer value of a text the way a lenient number reader takes it: leading
// white space, an optional sign, then digits up to the first other character;
// saturates at the 64-bit limits; 0 when no digit follows.
inline int64_t leadingInteger(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint64_t value = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(s[i] - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            overflow = true;
        } else {
            value = value * 10 + digit;
        }
    }
    if (negative) {
        if (overflow || value > uint64_t(1) << 63) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(0 - value);
    }
    if (overflow || value > uint64_t(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
}

}  // namespace lumvane::jsonproto
