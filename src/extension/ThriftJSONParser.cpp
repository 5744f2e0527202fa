// The JSON document parser of ThriftJSONProtocol: the whole message into nodes, members
// and string texts, checked as it goes.
#include "extension/ThriftJSONProtocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "extension/ThriftJSONProtocolShared.h"
#include "runtime/HexString.h"
#include "runtime/Utf8.h"

namespace lumvane {

using apache::thrift::protocol::TProtocolException;
using namespace apache::thrift::protocol;
using jsonproto::fail;
using jsonproto::FieldSpan;
using jsonproto::leadingInteger;
using jsonproto::Member;
using jsonproto::Node;
using jsonproto::ReadItem;
using jsonproto::utf8SequenceLength;
using jsonproto::WriteFrame;

// ---------------------------------------------------------------------------
// Parser

class JsonParser {
  public:
    explicit JsonParser(ThriftJSONProtocol& p)
        : p_(p),
          s_(p.input_.data()),
          end_(s_ + p.input_.size()),
          begin_(s_),
          kidScratch_(p.kidScratch_),
          memberScratch_(p.memberScratch_) {}

    uint32_t parseDocument() {
        skipSpace();
        uint32_t root = parseValue(0);
        skipSpace();
        if (s_ != end_) error("Garbage at end");
        return root;
    }

  private:
    [[noreturn]] void error(const char* what) {
        fail(std::string("Fialed json parsing: ") + what + " around character " +
             std::to_string(s_ - begin_) + ".");
    }

    void skipSpace() {
        while (s_ < end_ && (*s_ == ' ' || *s_ == '\t' || *s_ == '\n' || *s_ == '\r')) ++s_;
    }

    uint32_t newNode(Node::Kind kind) {
        if (p_.nodes_.size() >= std::numeric_limits<uint32_t>::max()) error("Too many values");
        p_.nodes_.push_back(Node{});
        p_.nodes_.back().kind = kind;
        return static_cast<uint32_t>(p_.nodes_.size() - 1);
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - s_) < word.size() ||
            std::memcmp(s_, word.data(), word.size()) != 0)
            return false;
        s_ += word.size();
        return true;
    }

    uint32_t parseValue(int depth) {
        if (s_ == end_) error("Unexpected end of input");
        switch (*s_) {
            case '[':
                return parseArray(depth + 1);
            case '{':
                return parseObject(depth + 1);
            case '"': {
                uint32_t n = newNode(Node::Str);
                parseString(p_.nodes_[n].a, p_.nodes_[n].b, p_.nodes_[n].escaped);
                return n;
            }
            case 't':
                if (literal("true")) return newNode(Node::True);
                break;
            case 'f':
                if (literal("false")) return newNode(Node::False);
                break;
            case 'n':
                if (literal("null")) return newNode(Node::Null);
                break;
            default:
                if (*s_ == '-' || (*s_ >= '0' && *s_ <= '9')) return parseNumber();
                break;
        }
        error("Invalid value");
    }

    uint32_t parseNumber() {
        const char* start = s_;
        bool integral = true;
        if (*s_ == '-') ++s_;
        if (s_ == end_) error("Invalid number");
        if (*s_ == '0') {
            ++s_;
        } else if (*s_ >= '1' && *s_ <= '9') {
            while (s_ < end_ && *s_ >= '0' && *s_ <= '9') ++s_;
        } else {
            error("Invalid number");
        }
        if (s_ < end_ && *s_ == '.') {
            integral = false;
            ++s_;
            if (s_ == end_ || *s_ < '0' || *s_ > '9') error("Invalid number");
            while (s_ < end_ && *s_ >= '0' && *s_ <= '9') ++s_;
        }
        if (s_ < end_ && (*s_ == 'e' || *s_ == 'E')) {
            integral = false;
            ++s_;
            if (s_ < end_ && (*s_ == '+' || *s_ == '-')) ++s_;
            if (s_ == end_ || *s_ < '0' || *s_ > '9') error("Invalid number");
            while (s_ < end_ && *s_ >= '0' && *s_ <= '9') ++s_;
        }
        if (integral) {
            int64_t v = 0;
            auto res = std::from_chars(start, s_, v);
            if (res.ec == std::errc() && res.ptr == s_) {
                uint32_t n = newNode(Node::Int);
                p_.nodes_[n].num.i = v;
                return n;
            }
        }
        double d = 0;
        auto res = std::from_chars(start, s_, d);
        if (res.ec == std::errc::result_out_of_range) {
            // Beyond the range of a double: strtod gives the infinity or the zero.
            d = std::strtod(std::string(start, s_).c_str(), nullptr);
        } else if (res.ec != std::errc()) {
            error("Invalid number");
        }
        uint32_t n = newNode(Node::Dbl);
        p_.nodes_[n].num.d = d;
        return n;
    }

    unsigned readHex4() {
        if (end_ - s_ < 4) error("Invalid escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexDigitValue(s_[i]);
            if (h < 0) error("Invalid escape");
            v = (v << 4) | static_cast<unsigned>(h);
        }
        s_ += 4;
        return v;
    }

    // A string without escapes stays a view of the input; one with escapes is
    // decoded into the arena. The input must be UTF-8.
    void parseString(uint32_t& off, uint32_t& len, bool& escaped) {
        ++s_;  // opening quote
        const char* start = s_;
        while (s_ < end_) {
            unsigned char c = static_cast<unsigned char>(*s_);
            if (c == '"') {
                off = static_cast<uint32_t>(start - begin_);
                len = static_cast<uint32_t>(s_ - start);
                escaped = false;
                ++s_;
                return;
            }
            if (c == '\\') break;
            if (c < 0x20) error("Unescaped control character in string");
            if (c < 0x80) {
                ++s_;
            } else {
                size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(s_),
                                              reinterpret_cast<const unsigned char*>(end_));
                if (n == 0) error("Invalid UTF-8 in string");
                s_ += n;
            }
        }
        if (s_ == end_) error("Unterminated string");
        std::string& arena = p_.arena_;
        size_t arenaStart = arena.size();
        arena.append(start, s_);
        while (true) {
            if (s_ == end_) error("Unterminated string");
            unsigned char c = static_cast<unsigned char>(*s_);
            if (c == '"') {
                ++s_;
                break;
            }
            if (c < 0x20) error("Unescaped control character in string");
            if (c == '\\') {
                ++s_;
                if (s_ == end_) error("Unterminated string");
                char e = *s_++;
                switch (e) {
                    case '"':
                        arena += '"';
                        break;
                    case '\\':
                        arena += '\\';
                        break;
                    case '/':
                        arena += '/';
                        break;
                    case 'b':
                        arena += '\b';
                        break;
                    case 'f':
                        arena += '\f';
                        break;
                    case 'n':
                        arena += '\n';
                        break;
                    case 'r':
                        arena += '\r';
                        break;
                    case 't':
                        arena += '\t';
                        break;
                    case 'u': {
                        unsigned cp = readHex4();
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (end_ - s_ < 2 || s_[0] != '\\' || s_[1] != 'u')
                                error("Unpaired surrogate in string");
                            s_ += 2;
                            unsigned low = readHex4();
                            if (low < 0xDC00 || low > 0xDFFF) error("Unpaired surrogate in string");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            error("Unpaired surrogate in string");
                        }
                        appendUtf8(arena, cp);
                        break;
                    }
                    default:
                        error("Invalid escape");
                }
                continue;
            }
            size_t n = c < 0x80 ? 1
                                : utf8SequenceLength(reinterpret_cast<const unsigned char*>(s_),
                                                     reinterpret_cast<const unsigned char*>(end_));
            if (n == 0) error("Invalid UTF-8 in string");
            arena.append(s_, n);
            s_ += n;
        }
        if (arena.size() > std::numeric_limits<uint32_t>::max()) error("String too long");
        off = static_cast<uint32_t>(arenaStart);
        len = static_cast<uint32_t>(arena.size() - arenaStart);
        escaped = true;
    }

    uint32_t parseArray(int depth) {
        if (depth > ThriftJSONProtocol::kMaxNestingDepth) error("Nesting too deep");
        ++s_;
        size_t scratchStart = kidScratch_.size();
        skipSpace();
        if (s_ < end_ && *s_ == ']') {
            ++s_;
        } else {
            while (true) {
                skipSpace();
                uint32_t kid = parseValue(depth);
                kidScratch_.push_back(kid);
                skipSpace();
                if (s_ == end_) error("Unterminated array");
                if (*s_ == ',') {
                    ++s_;
                    continue;
                }
                if (*s_ == ']') {
                    ++s_;
                    break;
                }
                error("Expected ',' or ']'");
            }
        }
        uint32_t n = newNode(Node::Arr);
        p_.nodes_[n].a = static_cast<uint32_t>(p_.kids_.size());
        p_.nodes_[n].b = static_cast<uint32_t>(kidScratch_.size() - scratchStart);
        p_.kids_.insert(p_.kids_.end(), kidScratch_.begin() + scratchStart, kidScratch_.end());
        kidScratch_.resize(scratchStart);
        return n;
    }

    uint32_t parseObject(int depth) {
        if (depth > ThriftJSONProtocol::kMaxNestingDepth) error("Nesting too deep");
        ++s_;
        size_t scratchStart = memberScratch_.size();
        skipSpace();
        if (s_ < end_ && *s_ == '}') {
            ++s_;
        } else {
            while (true) {
                skipSpace();
                if (s_ == end_ || *s_ != '"') error("Expected a member name");
                Member m;
                parseString(m.nameOff, m.nameLen, m.nameEscaped);
                m.key = leadingInteger(p_.memberName(m));
                skipSpace();
                if (s_ == end_ || *s_ != ':') error("Expected ':'");
                ++s_;
                skipSpace();
                m.value = parseValue(depth);
                memberScratch_.push_back(m);
                skipSpace();
                if (s_ == end_) error("Unterminated object");
                if (*s_ == ',') {
                    ++s_;
                    continue;
                }
                if (*s_ == '}') {
                    ++s_;
                    break;
                }
                error("Expected ',' or '}'");
            }
        }
        uint32_t n = newNode(Node::Obj);
        p_.nodes_[n].a = static_cast<uint32_t>(p_.members_.size());
        p_.nodes_[n].b = static_cast<uint32_t>(memberScratch_.size() - scratchStart);
        p_.members_.insert(p_.members_.end(), memberScratch_.begin() + scratchStart,
                           memberScratch_.end());
        memberScratch_.resize(scratchStart);
        return n;
    }

    ThriftJSONProtocol& p_;
    const char* s_;
    const char* end_;
    const char* begin_;
    // The protocol's, so that their room outlives one parse.
    std::vector<uint32_t>& kidScratch_;
    std::vector<Member>& memberScratch_;
};

void ThriftJSONProtocol::parseInput() {
    arena_.clear();
    nodes_.clear();
    kids_.clear();
    members_.clear();
    order_.clear();
    rstack_.clear();
    rpos_.clear();
    kidScratch_.clear();
    memberScratch_.clear();
    if (input_.size() > std::numeric_limits<uint32_t>::max() / 2)
        fail("Message too large", TProtocolException::SIZE_LIMIT);
    JsonParser parser(*this);
    uint32_t root = parser.parseDocument();
    ReadItem item;
    item.kind = ReadItem::Value;
    item.node = root;
    rstack_.push_back(item);
}

}  // namespace lumvane
