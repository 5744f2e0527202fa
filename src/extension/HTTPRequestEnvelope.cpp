#include "extension/HTTPRequestEnvelope.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace lumvane::httpenvelope {

std::string errorAnswer(const char* text) {
    return nlohmann::json{{"error", text}}.dump();
}

Envelope parseEnvelope(const std::string& body) {
    Envelope env;
    // nlohmann's reader takes a NUL for the end of the text: without this, a body of an
    // envelope, a NUL and anything at all would pass as that envelope.
    if (body.find('\0') != std::string::npos) return env;
    nlohmann::json json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return env;
    auto request = json.find("request");
    if (request == json.end() || !request->is_string()) return env;
    auto encrypted = json.find("encrypted");
    if (encrypted != json.end()) {
        if (encrypted->is_boolean()) {
            env.encrypted = encrypted->get<bool>();
        } else if (encrypted->is_number()) {
            env.encrypted = encrypted->get<double>() != 0;
        } else if (!encrypted->is_null()) {
            return env;
        }
    }
    auto clientId = json.find("clientId");
    if (clientId != json.end() && clientId->is_string())
        env.clientId = clientId->get<std::string>();
    env.request = request->get<std::string>();
    env.readable = true;
    return env;
}

}  // namespace lumvane::httpenvelope
