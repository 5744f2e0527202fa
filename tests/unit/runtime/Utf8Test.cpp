// The program's one UTF-8 rule: well-formed sequences only (no overlong forms, no
// surrogates, nothing above U+10FFFF, nothing cut short).
#include <gtest/gtest.h>

#include <string>

#include "runtime/Utf8.h"

namespace lumvane {
namespace {

std::string encode(char32_t cp) {
    std::string out;
    appendUtf8(out, cp);
    return out;
}

TEST(Utf8, TableOfWellAndIllFormedTexts) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with NUL", std::string("a\0b", 3), true},
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"mixed", "plain \xC3\xA9 \xF0\x9F\x98\x80", true},
        {"lowest two-byte U+0080", "\xC2\x80", true},
        {"lowest three-byte U+0800", "\xE0\xA0\x80", true},
        {"lowest four-byte U+10000", "\xF0\x90\x80\x80", true},
        {"last before surrogates U+D7FF", "\xED\x9F\xBF", true},
        {"first after surrogates U+E000", "\xEE\x80\x80", true},
        {"U+FFFF", "\xEF\xBF\xBF", true},
        {"highest U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        // Overlong forms.
        {"overlong '/' in two bytes", "\xC0\xAF", false},
        {"overlong NUL in two bytes", "\xC0\x80", false},
        {"overlong U+007F in two bytes", "\xC1\xBF", false},
        {"overlong '/' in three bytes", "\xE0\x80\xAF", false},
        {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", false},
        {"overlong '/' in four bytes", "\xF0\x80\x80\xAF", false},
        {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", false},
        // Surrogates, alone or as a CESU-8 pair.
        {"high surrogate U+D800", "\xED\xA0\x80", false},
        {"low surrogate U+DFFF", "\xED\xBF\xBF", false},
        {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", false},
        // Above U+10FFFF, and bytes that never start a sequence.
        {"U+110000", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"lead FF", "\xFF", false},
        {"five-byte form", "\xF8\x88\x80\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"continuation after ASCII", "a\xBF", false},
        // Truncated sequences, at the end and in the middle.
        {"two-byte cut", "\xC3", false},
        {"three-byte cut after one", "\xE2", false},
        {"three-byte cut after two", "\xE2\x82", false},
        {"four-byte cut after three", "\xF0\x9F\x98", false},
        {"cut before ASCII", "\xE2\x82" "a", false},
        {"cut before another sequence", "\xC3\xC3\xA9", false},
        {"bad third byte", "\xE2\x82\x41", false},
        {"bad fourth byte", "\xF0\x9F\x98\xC0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
        EXPECT_EQ(isValidUtf8(Bytes(c.text.begin(), c.text.end())), c.valid);
    }
}

TEST(Utf8, EveryScalarValueReadsBackAndNothingElseDoes) {
    struct Written {
        char32_t cp;
        std::string bytes;
    };
    for (const Written& w : {Written{0x24, "\x24"}, Written{0xA2, "\xC2\xA2"},
                             Written{0x20AC, "\xE2\x82\xAC"}, Written{0xD55C, "\xED\x95\x9C"},
                             Written{0x10348, "\xF0\x90\x8D\x88"},
                             Written{0x10FFFF, "\xF4\x8F\xBF\xBF"}}) {
        EXPECT_EQ(encode(w.cp), w.bytes) << std::hex << uint32_t(w.cp);
    }

    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const std::string bytes = encode(cp);
        const size_t n = utf8SequenceLength(bytes, 0);
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        ASSERT_EQ(n, surrogate ? 0 : bytes.size()) << std::hex << uint32_t(cp);
        if (!surrogate) ASSERT_EQ(utf8CodePoint(bytes, 0, n), cp) << std::hex << uint32_t(cp);
    }
    // Over every two- and three-byte string, exactly the shortest forms of the scalar
    // values of that length are accepted: 0x80..0x7FF and 0x800..0xFFFF less surrogates.
    size_t two = 0, three = 0;
    std::string s(3, '\0');
    for (uint32_t a = 0xC0; a <= 0xFF; ++a) {
        s[0] = static_cast<char>(a);
        for (uint32_t b = 0; b <= 0xFF; ++b) {
            s[1] = static_cast<char>(b);
            if (utf8SequenceLength(std::string_view(s).substr(0, 2), 0) == 2) ++two;
            for (uint32_t c = 0; c <= 0xFF; ++c) {
                s[2] = static_cast<char>(c);
                if (utf8SequenceLength(s, 0) == 3) ++three;
            }
        }
    }
    EXPECT_EQ(two, 0x800u - 0x80u);
    EXPECT_EQ(three, 0x10000u - 0x800u - 0x800u);
}

TEST(Utf8, SequenceLengthLooksOnlyAtItsPlace) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF";
    EXPECT_EQ(utf8SequenceLength(text, 0), 1u);
    EXPECT_EQ(utf8SequenceLength(text, 1), 2u);
    EXPECT_EQ(utf8SequenceLength(text, 2), 0u) << "a continuation byte starts nothing";
    EXPECT_EQ(utf8SequenceLength(text, 3), 3u);
    EXPECT_EQ(utf8SequenceLength(text, 6), 4u);
    EXPECT_EQ(utf8SequenceLength(text, 10), 0u);
    EXPECT_EQ(utf8SequenceLength(text, text.size()), 0u);
    EXPECT_EQ(utf8SequenceLength(std::string_view(text).substr(0, 5), 3), 0u)
        << "a sequence that runs past the end of the view is cut short";
}

}  // namespace
}  // namespace lumvane
