// What the remote phone service's calls to a phone share: a call that finds no connection
// says so and gives up; an exception from the call is logged in one form, "<what the call
// did>: '<id> name' with exception: <reason>", and then handed to the caller's own clean-up
// (telling a waiting caller, keeping the error for a retry). Also the small pieces every
// part of the service uses: its log tag, id comparison, response errors and their log
// text. Private to the service's own source files.
#pragma once

#include <cctype>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/remote/RemotePhoneLink.h"
#include "idl/protocols.h"
#include "runtime/log/Log.h"

namespace lumvane::remotecall {

inline constexpr const char* kTag = "core|thrift";

inline std::string show(const std::optional<std::string>& text) {
    return text.value_or("(null)");
}

inline std::string upperCase(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Phone ids are compared without regard to case.
inline bool sameId(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && upperCase(*a) == upperCase(*b);
}

// A request's own copy of the Mac's credentials.
inline std::shared_ptr<wire::Authentication> copyAuth(const std::shared_ptr<wire::Authentication>& auth) {
    return std::make_shared<wire::Authentication>(auth ? auth->clientId() : std::nullopt,
                                               auth ? auth->clientSecret() : std::nullopt);
}

template <class Response>
std::shared_ptr<wire::Error> errorOf(const std::shared_ptr<Response>& response) {
    return response && response->info() ? response->info()->error() : nullptr;
}

inline std::string errorText(const std::shared_ptr<wire::Error>& error) {
    if (!error) return "(null)";
    return fmt::format("({}, {}) {}", error->category(), error->id(),
                       error->debugMessage().value_or(""));
}

// What a log line may say about a response's info: never a description of a record.
template <class Response>
void logInfo(const std::shared_ptr<Response>& response, bool debugLevel = false) {
    std::string text = "(null)";
    if (response && response->info()) {
        const auto& info = response->info();
        text = fmt::format("requestId: {}, error: {}", show(info->requestId()),
                           info->error() ? errorText(info->error()) : "(null)");
    }
    if (debugLevel) {
        LV_LOG_DEBUG(kTag, "<: {} = {} :>", "response.info", text);
    } else {
        LV_LOG_INFO(kTag, "<: {} = {} :>", "response.info", text);
    }
}

// C++ exceptions carry no call stack; the line keeps its three-line form without one.
inline void logThrow(const std::exception& e) {
    LV_LOG_ERROR(kTag, "{} = '{}'\n*** First throw call stack:\n{}", "exception", e.what(), "");
}

// True (and logged) when a call for the user has no connection to the paired phone.
inline bool noTransport(const std::shared_ptr<RemotePhoneTransport>& transport) {
    if (transport) return false;
    LV_LOG_DEBUG(kTag, "transportFactory == nil");
    return true;
}

// True (and logged) when the phone a call is made for is not online.
inline bool noTransport(const std::shared_ptr<RemotePhoneTransport>& transport,
                        const std::optional<std::string>& hardwareId) {
    if (transport) return false;
    LV_LOG_DEBUG(kTag, "transportFactory == nil  ({})", show(hardwareId));
    return true;
}

struct IgnoreFailure {
    void operator()(const std::exception&) const {}
};

// Runs one call to the phone named by id and name. `failure` is the call's failure text
// ("did fail to send password to device"); `onThrow` runs after the failure is logged.
template <class Call, class OnThrow = IgnoreFailure>
void callPhone(std::string_view failure, const std::optional<std::string>& id,
               const std::optional<std::string>& name, Call&& call, OnThrow&& onThrow = {}) {
    try {
        std::forward<Call>(call)();
    } catch (const std::exception& e) {
        LV_LOG_ERROR(kTag, "{}: '<{}> {}' with exception: {}", failure, show(id), show(name),
                      e.what());
        std::forward<OnThrow>(onThrow)(e);
    }
}

}  // namespace lumvane::remotecall
