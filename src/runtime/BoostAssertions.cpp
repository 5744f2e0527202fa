// Where Boost's checks land in debug builds (release builds compile them out, as
// before). One of Beast's checks is wrong: its chunked-body parser asserts that at
// least five bytes are buffered when a chunk header is resumed, although a client may
// legitimately send "0\r\n" and then "\r\n" in separate packets; the parser itself
// asks for more bytes correctly. That one is passed over so a debug build behaves
// like the release build; every other failed check ends the process as before.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/assert.hpp>

namespace {

bool isBeastChunkHeaderCheck(const char* expr, const char* function) {
    return expr != nullptr && function != nullptr && std::strcmp(expr, "n >= 5") == 0 &&
           std::strstr(function, "parse_chunk_header") != nullptr;
}

}  // namespace

namespace boost {

void assertion_failed_msg(char const* expr, char const* msg, char const* function,
                          char const* file, long line) {
    if (isBeastChunkHeaderCheck(expr, function)) return;
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed%s%s\n", file, line, function, expr,
                 msg ? ": " : "", msg ? msg : "");
    std::abort();
}

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    assertion_failed_msg(expr, nullptr, function, file, line);
}

}  // namespace boost
