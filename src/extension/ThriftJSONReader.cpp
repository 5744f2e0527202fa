// The reading half of ThriftJSONProtocol: the message taken from the transport, then a walk
// over its parsed values.
#include "extension/ThriftJSONProtocol.h"

#include <thrift/transport/TBufferTransports.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "extension/ThriftJSONProtocolShared.h"

namespace lumvane {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;
using namespace apache::thrift::protocol;
using jsonproto::fail;
using jsonproto::FieldSpan;
using jsonproto::leadingInteger;
using jsonproto::Member;
using jsonproto::Node;
using jsonproto::ReadItem;
using jsonproto::utf8SequenceLength;
using jsonproto::WriteFrame;

namespace {

int64_t saturatingTrunc(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

struct ThriftJSONProtocol::Val {
    const Node* node = nullptr;  // null: a map key, whose text is key
    std::string_view key;
};

std::string_view ThriftJSONProtocol::nodeText(const Node& n) const {
    const std::string& base = n.escaped ? arena_ : input_;
    return std::string_view(base).substr(n.a, n.b);
}

std::string_view ThriftJSONProtocol::memberName(const Member& m) const {
    const std::string& base = m.nameEscaped ? arena_ : input_;
    return std::string_view(base).substr(m.nameOff, m.nameLen);
}

void ThriftJSONProtocol::takeInput() {
    input_.clear();
    TTransport* trans = getTransport().get();
    size_t limit = maxMessageBytes_;
    if (auto config = trans->getConfiguration()) {
        int configured = config->getMaxMessageSize();
        if (configured > 0) limit = std::min(limit, static_cast<size_t>(configured));
    }
    if (auto* memory = dynamic_cast<TMemoryBuffer*>(trans)) {
        uint32_t available = memory->available_read();
        if (available > limit) fail("Message too large", TProtocolException::SIZE_LIMIT);
        if (available > 0) {
            uint32_t len = available;
            const uint8_t* data = memory->borrow(nullptr, &len);
            input_.assign(reinterpret_cast<const char*>(data), available);
            memory->consume(available);
        }
        return;
    }
    // Any other transport (a socket, an HTTP or framed stream) is read until the
    // top-level value is complete or the transport has nothing more to give; asking
    // such a transport for more after the message would wait for the next one.
    uint8_t block[1024];
    int depth = 0;
    bool started = false, inString = false, escaped = false;
    while (true) {
        uint32_t got = trans->read(block, sizeof block);
        if (got == 0) break;
        if (input_.size() + got > limit) fail("Message too large", TProtocolException::SIZE_LIMIT);
        input_.append(reinterpret_cast<const char*>(block), got);
        bool complete = false;
        for (uint32_t i = 0; i < got && !complete; ++i) {
            char c = static_cast<char>(block[i]);
            if (inString) {
                if (escaped) {
                    escaped = false;
                } else if (c == '\\') {
                    escaped = true;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                ++depth;
                started = true;
            } else if (c == ']' || c == '}') {
                --depth;
                complete = started && depth <= 0;
            }
        }
        if (complete) break;
    }
}

ReadItem& ThriftJSONProtocol::top() {
    if (rstack_.empty()) fail("Nothing left to read");
    return rstack_.back();
}

void ThriftJSONProtocol::openObject(ReadItem& item, uint32_t node, ReadItem::Origin origin) {
    const Node& n = nodes_[node];
    if (n.kind != Node::Obj) fail("Expected an object");
    item.kind = ReadItem::ObjIter;
    item.origin = origin;
    item.node = node;
    item.orderOff = static_cast<uint32_t>(order_.size());
    item.pos = item.orderOff;
    // Members are taken in ascending numeric order of their names; a name that
    // occurs twice counts once, with its last value.
    size_t first = order_.size();
    for (uint32_t i = 0; i < n.b; ++i) order_.push_back(n.a + i);
    bool sorted = true;
    for (size_t i = first + 1; i < order_.size(); ++i) {
        if (members_[order_[i]].key <= members_[order_[i - 1]].key) {
            sorted = false;
            break;
        }
    }
    if (!sorted) {
        std::stable_sort(
            order_.begin() + static_cast<ptrdiff_t>(first), order_.end(),
            [this](uint32_t x, uint32_t y) { return members_[x].key < members_[y].key; });
        size_t out = first;
        for (size_t i = first; i < order_.size(); ++i) {
            bool overwritten = false;
            for (size_t j = i + 1;
                 j < order_.size() && members_[order_[j]].key == members_[order_[i]].key; ++j) {
                if (memberName(members_[order_[j]]) == memberName(members_[order_[i]])) {
                    overwritten = true;
                    break;
                }
            }
            if (!overwritten) order_[out++] = order_[i];
        }
        order_.resize(out);
    }
    item.end = static_cast<uint32_t>(order_.size());
}

std::string ThriftJSONProtocol::describe(uint32_t node) const {
    const Node& n = nodes_[node];
    switch (n.kind) {
        case Node::Null:
            return "null";
        case Node::False:
            return "0";
        case Node::True:
            return "1";
        case Node::Int:
            return std::to_string(n.num.i);
        case Node::Dbl: {
            char buf[64];
            auto res = std::to_chars(buf, buf + sizeof buf, n.num.d);
            return std::string(buf, res.ptr);
        }
        case Node::Str:
            return std::string(nodeText(n));
        case Node::Arr:
            return "(array of " + std::to_string(n.b) + ")";
        case Node::Obj:
            return "{object of " + std::to_string(n.b) + "}";
    }
    return {};
}

uint32_t ThriftJSONProtocol::readMessageBegin(std::string& name, TMessageType& messageType,
                                              int32_t& seqid) {
    rstack_.clear();
    rpos_.clear();
    takeInput();
    parseInput();
    const Node root = nodes_[rstack_.back().node];
    rstack_.clear();
    if (root.kind != Node::Arr) fail("Message is not an array");
    if (root.b < 5) fail("Message has fewer than five elements");
    const uint32_t* el = &kids_[root.a];
    const Node& version = nodes_[el[0]];
    bool isOne = (version.kind == Node::Int && version.num.i == ThriftProtocolVersion) ||
                 (version.kind == Node::Dbl && version.num.d == ThriftProtocolVersion) ||
                 version.kind == Node::True;
    if (!isOne) fail("Wrong thrift protocol version: " + describe(el[0]));
    const Node& nameNode = nodes_[el[1]];
    if (nameNode.kind != Node::Str) fail("Message name is not a string");
    name.assign(nodeText(nameNode));
    int32_t kind = toInt32(Val{&nodes_[el[2]], {}});
    if (kind < T_CALL || kind > T_ONEWAY) fail("Invalid message type " + std::to_string(kind));
    messageType = static_cast<TMessageType>(kind);
    seqid = toInt32(Val{&nodes_[el[3]], {}});
    ReadItem item;
    item.kind = ReadItem::Value;
    item.origin = ReadItem::FromMessage;
    item.node = el[4];
    rstack_.push_back(item);
    return static_cast<uint32_t>(input_.size());
}

uint32_t ThriftJSONProtocol::readMessageEnd() {
    return 0;
}

uint32_t ThriftJSONProtocol::readStructBegin(std::string& name) {
    name.clear();
    ReadItem& t = top();
    if (t.kind == ReadItem::ListIter) {
        if (t.pos >= t.end) fail("No element left in list");
        uint32_t node = kids_[t.pos++];
        ReadItem item;
        openObject(item, node, ReadItem::FromList);
        rstack_.push_back(item);
    } else if (t.kind == ReadItem::Value) {
        openObject(t, t.node, t.origin);
    } else {
        fail("Expected a record");
    }
    return 0;
}

uint32_t ThriftJSONProtocol::readStructEnd() {
    ReadItem& t = top();
    if (t.kind == ReadItem::ObjIter &&
        (t.origin == ReadItem::FromList || t.origin == ReadItem::FromMapValue))
        rstack_.pop_back();
    return 0;
}

uint32_t ThriftJSONProtocol::readFieldBegin(std::string& name, TType& fieldType, int16_t& fieldId) {
    name.clear();
    ReadItem& t = top();
    if (t.kind != ReadItem::ObjIter) fail("Expected a record");
    if (t.pos >= t.end) {
        fieldType = T_STOP;
        fieldId = -1;
        return 0;
    }
    const Member& m = members_[order_[t.pos++]];
    fieldId = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(m.key)));
    const Node& field = nodes_[m.value];
    if (field.kind != Node::Obj || field.b != 1) fail("Field is not an object of one member");
    const Member& typed = members_[field.a];
    fieldType = typeForName(memberName(typed));
    // A type name outside the table ends the record here; nothing of the field
    // stays on the stacks, so the enclosing reads go on undisturbed.
    if (fieldType == T_STOP) return 0;
    rpos_.push_back(rstack_.size());
    ReadItem item;
    item.kind = ReadItem::Value;
    item.origin = ReadItem::FromField;
    item.node = typed.value;
    rstack_.push_back(item);
    return 0;
}

uint32_t ThriftJSONProtocol::readFieldEnd() {
    if (rpos_.empty()) fail("Field end without field begin");
    size_t pos = rpos_.back();
    rpos_.pop_back();
    if (rstack_.size() > pos) rstack_.resize(pos);
    return 0;
}

uint32_t ThriftJSONProtocol::readMapBegin(TType& keyType, TType& valType, uint32_t& size) {
    ReadItem& t = top();
    uint32_t node;
    if (t.kind == ReadItem::Value) {
        node = t.node;
        rstack_.pop_back();
    } else if (t.kind == ReadItem::ListIter) {
        if (t.pos >= t.end) fail("No element left in list");
        node = kids_[t.pos++];
    } else {
        fail("Expected a map");
    }
    const Node& n = nodes_[node];
    if (n.kind != Node::Arr || n.b < 4) fail("Expected a map");
    const uint32_t* el = &kids_[n.a];
    if (nodes_[el[0]].kind != Node::Str || nodes_[el[1]].kind != Node::Str)
        fail("Map types are not names");
    keyType = typeForName(nodeText(nodes_[el[0]]));
    valType = typeForName(nodeText(nodes_[el[1]]));
    int32_t count = toInt32(Val{&nodes_[el[2]], {}});
    if (count < 0) fail("Negative map size", TProtocolException::NEGATIVE_SIZE);
    rpos_.push_back(rstack_.size());
    ReadItem item;
    openObject(item, el[3], ReadItem::FromMapPairs);
    if (static_cast<uint32_t>(count) > item.end - item.orderOff)
        fail("Map size beyond the pairs present", TProtocolException::SIZE_LIMIT);
    rstack_.push_back(item);
    size = static_cast<uint32_t>(count);
    return 0;
}

uint32_t ThriftJSONProtocol::readMapEnd() {
    return readFieldEnd();
}

uint32_t ThriftJSONProtocol::readListBegin(TType& elemType, uint32_t& size) {
    ReadItem& t = top();
    uint32_t node;
    if (t.kind == ReadItem::Value) {
        node = t.node;
        rstack_.pop_back();
    } else if (t.kind == ReadItem::ListIter) {
        if (t.pos >= t.end) fail("No element left in list");
        node = kids_[t.pos++];
    } else {
        fail("Expected a list");
    }
    const Node& n = nodes_[node];
    if (n.kind != Node::Arr || n.b < 2) fail("Expected a list");
    const uint32_t* el = &kids_[n.a];
    if (nodes_[el[0]].kind != Node::Str) fail("List type is not a name");
    elemType = typeForName(nodeText(nodes_[el[0]]));
    int32_t count = toInt32(Val{&nodes_[el[1]], {}});
    if (count < 0) fail("Negative list size", TProtocolException::NEGATIVE_SIZE);
    if (static_cast<uint32_t>(count) > n.b - 2)
        fail("List size beyond the elements present", TProtocolException::SIZE_LIMIT);
    rpos_.push_back(rstack_.size());
    ReadItem item;
    item.kind = ReadItem::ListIter;
    item.node = node;
    item.pos = n.a + 2;
    item.end = n.a + n.b;
    rstack_.push_back(item);
    size = static_cast<uint32_t>(count);
    return 0;
}

uint32_t ThriftJSONProtocol::readListEnd() {
    return readFieldEnd();
}

uint32_t ThriftJSONProtocol::readSetBegin(TType& elemType, uint32_t& size) {
    return readListBegin(elemType, size);
}

uint32_t ThriftJSONProtocol::readSetEnd() {
    return readListEnd();
}

ThriftJSONProtocol::Val ThriftJSONProtocol::readValue() {
    ReadItem& t = top();
    switch (t.kind) {
        case ReadItem::ListIter:
            if (t.pos >= t.end) fail("No element left in list");
            return Val{&nodes_[kids_[t.pos++]], {}};
        case ReadItem::ObjIter: {
            if (t.pos >= t.end) fail("No member left in map");
            const Member& m = members_[order_[t.pos++]];
            ReadItem item;
            item.kind = ReadItem::Value;
            item.origin = ReadItem::FromMapValue;
            item.node = m.value;
            rstack_.push_back(item);
            return Val{nullptr, memberName(m)};
        }
        case ReadItem::Value: {
            const Node* n = &nodes_[t.node];
            rstack_.pop_back();
            return Val{n, {}};
        }
    }
    fail("Nothing left to read");
}

int64_t ThriftJSONProtocol::toInt64(const Val& v) const {
    if (!v.node) return leadingInteger(v.key);
    switch (v.node->kind) {
        case Node::Int:
            return v.node->num.i;
        case Node::Dbl:
            return saturatingTrunc(v.node->num.d);
        case Node::True:
            return 1;
        case Node::False:
            return 0;
        case Node::Str:
            return leadingInteger(nodeText(*v.node));
        default:
            fail("Expected a number");
    }
}

int32_t ThriftJSONProtocol::toInt32(const Val& v) const {
    // Texts saturate at the 32-bit limits; numbers keep their low 32 bits.
    bool isText = !v.node || v.node->kind == Node::Str;
    int64_t wide = toInt64(v);
    if (isText)
        return static_cast<int32_t>(std::clamp<int64_t>(wide, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}

std::string_view ThriftJSONProtocol::textOf(const Val& v) const {
    if (!v.node) return v.key;
    if (v.node->kind == Node::Str) return nodeText(*v.node);
    if (v.node->kind == Node::Null) return {};
    fail("Expected a string");
}

uint32_t ThriftJSONProtocol::readBool(bool& value) {
    int8_t byte = 0;
    readByte(byte);
    value = byte == 1;
    return 1;
}

uint32_t ThriftJSONProtocol::readByte(int8_t& byte) {
    int32_t v = 0;
    readI32(v);
    byte = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(v)));
    return 1;
}

uint32_t ThriftJSONProtocol::readI16(int16_t& i16) {
    int32_t v = 0;
    readI32(v);
    i16 = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
    return 2;
}

uint32_t ThriftJSONProtocol::readI32(int32_t& i32) {
    i32 = toInt32(readValue());
    return 4;
}

uint32_t ThriftJSONProtocol::readI64(int64_t& i64) {
    i64 = toInt64(readValue());
    return 8;
}

uint32_t ThriftJSONProtocol::readDouble(double& dub) {
    Val v = readValue();
    if (v.node && v.node->kind == Node::Dbl) {
        dub = v.node->num.d;
    } else if (v.node && v.node->kind != Node::Str) {
        dub = static_cast<double>(toInt64(v));
    } else {
        // A text gives the number at its start, 0 when there is none.
        std::string_view text = textOf(v);
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        if (i < text.size() && text[i] == '+') ++i;
        double d = 0;
        auto res = std::from_chars(text.data() + i, text.data() + text.size(), d);
        dub = res.ec == std::errc() ? d : 0;
    }
    return 8;
}

uint32_t ThriftJSONProtocol::readString(std::string& str) {
    str.assign(textOf(readValue()));
    return static_cast<uint32_t>(str.size());
}

uint32_t ThriftJSONProtocol::readBinary(std::string& str) {
    return readString(str);
}

}  // namespace lumvane
