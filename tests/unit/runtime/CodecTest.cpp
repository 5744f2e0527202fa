// The byte codecs every part of the program shares: Base64 (standard and URL-safe), hex and
// SHA-256, against published vectors; their texts go onto the wire and into files, so the
// exact characters, case and padding matter.
#include <gtest/gtest.h>

#include <string>

#include "runtime/Base64.h"
#include "runtime/Digest.h"
#include "runtime/HexString.h"

namespace lumvane {
namespace {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(Codec, Base64KnownVectors) {
    // RFC 4648 section 10, plus bytes that use "+" and "/".
    struct Case {
        std::string plain;
        const char* standard;
        const char* urlSafe;
    };
    for (const Case& c : std::vector<Case>{
             {"", "", ""},
             {"f", "Zg==", "Zg"},
             {"fo", "Zm8=", "Zm8"},
             {"foo", "Zm9v", "Zm9v"},
             {"foob", "Zm9vYg==", "Zm9vYg"},
             {"fooba", "Zm9vYmE=", "Zm9vYmE"},
             {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
             {std::string("\xFB\xFF\xBF", 3), "+/+/", "-_-_"},
             {std::string("\x00\x10\x83\x10\x51\x87", 6), "ABCDEFGH", "ABCDEFGH"},
             {std::string("\xFF\xFE", 2), "//4=", "__4"},
         }) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(base64Encode(c.plain), c.standard);
        EXPECT_EQ(base64Encode(bytesOf(c.plain)), c.standard);
        EXPECT_EQ(base64Decode(c.standard), c.plain);
        EXPECT_EQ(base64DecodeBytes(c.standard), bytesOf(c.plain));
        EXPECT_EQ(base64UrlEncode(bytesOf(c.plain)), c.urlSafe);
        EXPECT_EQ(base64UrlDecode(c.urlSafe), bytesOf(c.plain));
        // The URL-safe reader takes the padded and the standard forms too.
        EXPECT_EQ(base64UrlDecode(c.standard), bytesOf(c.plain));
    }
}

TEST(Codec, Base64RefusesMalformedText) {
    for (const char* bad : {"Z", "Zg", "Zg=", "Zm9vY", "Zg=a", "Z===", "====", "Zg==Zg==", "Zm 9",
                            "Zm9v\n", "Zm9-", "Zm9_", "Zm*v", "=Zm9"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(base64Decode(bad), std::nullopt);
        EXPECT_EQ(base64DecodeBytes(bad), std::nullopt);
    }
    for (const char* bad : {"Z", "Zm9vY", "Zg=a", "Zm 9", "Zm9v\n", "Zm*v", "Zg===", "Zm9vY==="}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(base64UrlDecode(bad), std::nullopt);
    }
}

TEST(Codec, HexKnownVectors) {
    const Bytes data = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xCD, 0xEF, 0xFF};
    EXPECT_EQ(hexText(data, HexCase::Lower), "00017f80abcdefff");
    EXPECT_EQ(hexText(data, HexCase::Upper), "00017F80ABCDEFFF");
    EXPECT_EQ(stringWithHexData(data), "00017F80ABCDEFFF");
    EXPECT_EQ(hexText(Bytes{}, HexCase::Lower), "");

    EXPECT_EQ(hexDataStrict("00017f80abcdefff"), data);
    EXPECT_EQ(hexDataStrict("00017F80ABCDEFFF"), data);
    EXPECT_EQ(hexDataStrict(""), Bytes{});
    for (const char* bad : {"0", "abc", "0g", "0x00", " 00", "00 ", "0-"}) {
        EXPECT_EQ(hexDataStrict(bad), std::nullopt) << bad;
    }
    // The lenient reader skips what is not a digit and drops a last single one.
    EXPECT_EQ(hexData("0A:ff"), (Bytes{0x0A, 0xFF}));
    EXPECT_EQ(hexData("abc"), (Bytes{0xAB}));

    for (char c : std::string("0123456789")) EXPECT_EQ(hexDigitValue(c), c - '0');
    EXPECT_EQ(hexDigitValue('a'), 10);
    EXPECT_EQ(hexDigitValue('F'), 15);
    for (char c : {'g', 'G', ' ', '/', ':', '@', '`', '\0'}) EXPECT_EQ(hexDigitValue(c), -1) << c;
}

TEST(Codec, Sha256KnownVectors) {
    // FIPS 180-2 examples and the empty input.
    struct Case {
        std::string input;
        const char* digest;
    };
    for (const Case& c : std::vector<Case>{
             {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
             {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
             {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
             {std::string(1000000, 'a'),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
         }) {
        SCOPED_TRACE(c.digest);
        EXPECT_EQ(hexText(sha256(c.input), HexCase::Lower), c.digest);
        EXPECT_EQ(hexText(sha256(bytesOf(c.input)), HexCase::Lower), c.digest);
        EXPECT_EQ(hexText(sha256(c.input.data(), c.input.size()), HexCase::Lower), c.digest);
    }
}

}  // namespace
}  // namespace lumvane
