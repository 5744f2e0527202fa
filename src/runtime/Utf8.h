#pragma once
// The one UTF-8 rule of the program (RFC 3629): no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no sequence cut short. Texts from peers,
// stored files and the keychain are all checked against it.
#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/Bytes.h"

namespace lumvane {

// Byte length (1 to 4) of the well-formed sequence that starts at `at`, or 0 when the
// bytes there are not one (also for `at` at or past the end).
size_t utf8SequenceLength(std::string_view text, size_t at);

// The code point of the well-formed sequence of `length` bytes at `at` (a length that
// utf8SequenceLength gave for that place).
char32_t utf8CodePoint(std::string_view text, size_t at, size_t length);

// Appends the UTF-8 form of a code point (at most U+10FFFF; a surrogate is written as
// its three bytes, which the check above refuses).
void appendUtf8(std::string& out, char32_t cp);

bool isValidUtf8(std::string_view text);
bool isValidUtf8(const Bytes& bytes);

}  // namespace lumvane
