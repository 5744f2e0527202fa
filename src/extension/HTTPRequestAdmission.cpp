#include "extension/HTTPRequestAdmission.h"

#include <iterator>
#include <optional>
#include <string_view>

#include "extension/ThriftHTTPServer.h"
#include "extension/browser/HostsRecord.h"

namespace lumvane {

namespace http = boost::beast::http;

namespace {

std::optional<std::string_view> headerValue(const HTTPRequest& req, http::field field) {
    auto it = req.find(field);
    if (it == req.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

bool originsPass(const HTTPRequest& req) {
    auto [begin, end] = req.equal_range(http::field::origin);
    for (auto it = begin; it != end; ++it) {
        if (!isExtensionOrigin(std::string_view(it->value().data(), it->value().size())))
            return false;
    }
    return true;
}

// A Host header and at most one Origin, naming one origin.
bool singleHostAndOrigin(const HTTPRequest& req) {
    if (req.count(http::field::host) != 1) return false;
    auto [begin, end] = req.equal_range(http::field::origin);
    if (begin == end) return true;
    if (std::next(begin) != end) return false;
    std::string_view origin(begin->value().data(), begin->value().size());
    while (!origin.empty() && (origin.back() == ' ' || origin.back() == '\t'))
        origin.remove_suffix(1);
    while (!origin.empty() && (origin.front() == ' ' || origin.front() == '\t'))
        origin.remove_prefix(1);
    // An origin list separates its origins by spaces.
    return origin.find_first_of(" \t,") == std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Request admission: only loopback names and extension origins.

namespace {

constexpr const char* kLoopback = "127.0.0.1";

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool isLoopbackHost(std::optional<std::string_view> host) {
    if (!host) return false;
    std::string_view name = trimBlanks(*host);
    if (auto colon = name.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = name.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (c < '0' || c > '9') return false;
        name = name.substr(0, colon);
    }
    return name == kLoopback || equalsNoCase(name, "localhost") ||
           equalsNoCase(name, kLocalHostName);
}

bool isExtensionOrigin(std::optional<std::string_view> origin) {
    if (!origin) return true;  // not sent by a page: native clients
    std::string_view text = trimBlanks(*origin);
    auto colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(colon, 3) != "://") return false;
    std::string_view scheme = text.substr(0, colon);
    constexpr std::string_view kSuffix = "-extension";
    if (scheme.size() <= kSuffix.size()) return false;
    for (char c : scheme) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return equalsNoCase(scheme.substr(scheme.size() - kSuffix.size()), kSuffix);
}

void limitRequestParser(HTTPRequestParser& parser, size_t maxBodyBytes) {
    parser.body_limit(maxBodyBytes);
    parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeadBytes));
}

RequestAdmission admitRequest(const HTTPRequest& req) {
    if (!isLoopbackHost(headerValue(req, http::field::host)) || !originsPass(req))
        return RequestAdmission::Forbidden;
    if (!singleHostAndOrigin(req)) return RequestAdmission::BadRequest;
    // The path is compared exactly: a query string makes it another path.
    const std::string_view target(req.target().data(), req.target().size());
    if (req.method() != http::verb::post || target != "/thrift") return RequestAdmission::NotFound;
    return RequestAdmission::Serve;
}

}  // namespace lumvane
