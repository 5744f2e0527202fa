#pragma once
// Base64 (RFC 4648): the standard alphabet with "=" padding that passwords, keys and the
// encrypted request envelopes travel in, and the URL-safe alphabet without padding of the
// security-key records. One codec for the whole program.
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Bytes.h"

namespace lumvane {

// Standard alphabet, padded, no line breaks.
std::string base64Encode(std::string_view bytes);
std::string base64Encode(const Bytes& bytes);

// Strict standard Base64: a length that is a multiple of four, "=" only as the last one or
// two characters, no blanks or line breaks; nothing for anything else. Bits left over in
// the last character are not checked ("QR==" reads as "QQ==").
std::optional<std::string> base64Decode(std::string_view text);
std::optional<Bytes> base64DecodeBytes(std::string_view text);

// URL-safe alphabet ("-" and "_" for "+" and "/"), without padding.
std::string base64UrlEncode(const Bytes& bytes);
// URL-safe alphabet (the standard one's "+" and "/" are read too) with its padding, part of
// it or none; nothing for a length of 1 modulo 4 or for any other character.
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace lumvane
