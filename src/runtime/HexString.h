#pragma once
// Hex and bit-string texts of byte data: the one hex codec of the program.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/Bytes.h"

namespace lumvane {

enum class HexCase { Upper, Lower };

// Two hex digits per byte, nothing between them, in the given case.
std::string hexText(std::span<const uint8_t> data, HexCase letters);
// The same, in upper case.
std::string stringWithHexData(const Bytes& data);

// The value of one hex digit of either case, -1 for any other character.
int hexDigitValue(char c);

// Bytes from the hex digits of the text; any other character is skipped and a last
// single digit is ignored ("0A:ff" and "0aFF" give 0A FF; "abc" gives AB).
Bytes hexData(std::string_view text);

// Bytes of a text made of nothing but pairs of hex digits (either case); nothing for an
// odd length or any other character.
std::optional<Bytes> hexDataStrict(std::string_view text);

// Eight '0'/'1' characters per byte, most significant bit first, groups joined by '_'.
std::string bitStringForData(const Bytes& data);
// The same over `length` bytes from `start`; throws std::out_of_range when the range
// reaches beyond the data.
std::string bitStringForData(const Bytes& data, size_t start, size_t length);

}  // namespace lumvane
