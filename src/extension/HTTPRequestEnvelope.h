#pragma once
// The JSON envelope of a request body, {"request","clientId","encrypted"}, and its error
// answers; the Base64 and UTF-8 checks come from runtime.
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Bytes.h"

namespace lumvane::httpenvelope {

inline constexpr std::string_view kEnvelopeMarker = "\"clientId\":";
inline constexpr std::string_view kVersionOneStart = "[1,\"";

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
