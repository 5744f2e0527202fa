// The shape every call the remote phone service makes to a phone shares: a call that finds
// no connection says so and gives up; an exception from the call is logged in one form,
// "<what the call did>: '<id> name' with exception: <reason>", and then handed to the
// caller's own clean-up (telling a waiting caller, keeping the error for a retry).
// Private to the service's own source files.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/remote/RemotePhoneLink.h"
#include "runtime/log/TBNLogger.h"

namespace lumvane::remotecall {

inline constexpr const char* kTag = "core|thrift";

inline std::string show(const std::optional<std::string>& text) {
    return text.value_or("(null)");
}

// True (and logged) when a call for the user has no connection to the paired phone.
inline bool noTransport(const std::shared_ptr<RemotePhoneTransport>& transport) {
    if (transport) return false;
    TBN_LOG_DEBUG(kTag, "transportFactory == nil");
    return true;
}

// True (and logged) when the phone a call is made for is not online.
inline bool noTransport(const std::shared_ptr<RemotePhoneTransport>& transport,
                        const std::optional<std::string>& hardwareId) {
    if (transport) return false;
    TBN_LOG_DEBUG(kTag, "transportFactory == nil  ({})", show(hardwareId));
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
        TBN_LOG_ERROR(kTag, "{}: '<{}> {}' with exception: {}", failure, show(id), show(name),
                      e.what());
        std::forward<OnThrow>(onThrow)(e);
    }
}

}  // namespace lumvane::remotecall
