#include "extension/MessageInfoFactory.h"

#include <chrono>
#include <string>

namespace lumvane {

MessageInfoFactory& MessageInfoFactory::sharedHelper() {
    static MessageInfoFactory helper;
    return helper;
}

MessageInfoFactory::MessageInfoFactory(WallClock clock) : clock_(std::move(clock)) {}

int64_t MessageInfoFactory::systemSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<wire::RequestInfo> MessageInfoFactory::nextRequest() {
    // Each counter is taken and increased in one step, so threads that make info
    // records at the same moment still get distinct ids.
    uint64_t id = nextRequestId_.fetch_add(1);
    uint64_t context = nextContextId_.fetch_add(1);
    // Appended, not "x" + std::string&&, on which GCC 12 warns (-Wrestrict, a false
    // positive).
    std::string contextName = "x";
    contextName += std::to_string(context);
    return std::make_shared<wire::RequestInfo>(std::to_string(id), clock_(), std::move(contextName));
}

std::shared_ptr<wire::ResponseInfo> MessageInfoFactory::nextResponseForRequest(
    const std::shared_ptr<wire::RequestInfo>& request, std::shared_ptr<wire::Error> error) {
    uint64_t id = nextResponseId_.fetch_add(1);
    auto info = std::make_shared<wire::ResponseInfo>(
        std::to_string(id), clock_(), request ? request->id() : std::nullopt, std::move(error),
        request ? request->contextName() : std::nullopt);
    return info;
}

std::shared_ptr<wire::ResponseInfo> MessageInfoFactory::nextResponseForRequest(
    const std::shared_ptr<wire::RequestInfo>& request) {
    return nextResponseForRequest(request, nullptr);
}

}  // namespace lumvane
