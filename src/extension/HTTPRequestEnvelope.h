#pragma once
// The JSON envelope of a request body, {"request","clientId","encrypted"}, and the text
// checks and Base64 coding its encrypted requests and answers need.
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Bytes.h"

namespace lumvane::httpenvelope {

inline constexpr std::string_view kEnvelopeMarker = "\"clientId\":";
inline constexpr std::string_view kVersionOneStart = "[1,\"";

std::string base64Encode(const Bytes& data);
// Standard alphabet with padding; any other character (line breaks included)
// makes the text undecodable.
std::optional<Bytes> base64Decode(std::string_view text);
bool isValidUtf8(std::string_view s);
std::string errorAnswer(const char* text);

// What the envelope of a request holds, when the body is one.
struct Envelope {
    std::string request;
    std::optional<std::string> clientId;
    bool encrypted = false;
    bool readable = false;
};

Envelope parseEnvelope(const std::string& body);

}  // namespace lumvane::httpenvelope
