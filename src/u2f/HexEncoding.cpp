#include "u2f/HexEncoding.h"

#include "runtime/HexString.h"

namespace lumvane {

std::string hexString(const Bytes& bytes) {
    return hexText(bytes, HexCase::Lower);
}

std::string hexEncodedString(const Bytes& bytes, HexEncodingOptions options) {
    return hexText(bytes, (options.rawValue & HexEncodingOptions::upperCase) ? HexCase::Upper
                                                                           : HexCase::Lower);
}

}  // namespace lumvane
