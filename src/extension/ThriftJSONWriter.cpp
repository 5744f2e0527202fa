// The writing half of ThriftJSONProtocol: the message built in memory, records in field-id
// order, handed to the transport in one write.
#include "extension/ThriftJSONProtocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "extension/ThriftJSONProtocolShared.h"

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

namespace {

// Shortest text that reads back as the same double; integral values carry no
// fraction ("30"). Non-finite values have no JSON form.
void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) fail("Cannot write a non-finite double");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

void ThriftJSONProtocol::beforeValue() {
    if (tstack_.empty()) return;
    WriteFrame& f = tstack_.back();
    switch (f.kind) {
        case WriteFrame::Message:
        case WriteFrame::List:
            out_ += ',';
            break;
        case WriteFrame::Map:
            if (f.count % 2 == 0) {
                if (f.count > 0) out_ += ',';
            } else {
                out_ += ':';
            }
            break;
        case WriteFrame::Field:
        case WriteFrame::Record:
            break;
    }
    ++f.count;
}

bool ThriftJSONProtocol::writingMapKey() const {
    return !tstack_.empty() && tstack_.back().kind == WriteFrame::Map &&
           tstack_.back().count % 2 == 1;
}

void ThriftJSONProtocol::appendEscaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // Validate first so that a text that cannot be written leaves nothing behind.
    for (const auto* q = p; q < end;) {
        if (*q < 0x80) {
            ++q;
            continue;
        }
        size_t n = utf8SequenceLength(q, end);
        if (n == 0) {
            // A map key must stay a JSON member name.
            out_ += writingMapKey() ? "\"\"" : "null";
            return;
        }
        q += n;
    }
    out_ += '"';
    const auto* run = p;
    for (; p < end; ++p) {
        unsigned char c = *p;
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out_.append(reinterpret_cast<const char*>(run), p - run);
        run = p + 1;
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out_.append(esc, 6);
            }
        }
    }
    out_.append(reinterpret_cast<const char*>(run), end - run);
    out_ += '"';
}

void ThriftJSONProtocol::appendNumberText(int64_t value, bool quote) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    if (quote) out_ += '"';
    out_.append(buf, res.ptr);
    if (quote) out_ += '"';
}

void ThriftJSONProtocol::finishTopLevel() {
    // A record or container written outside a message (a record serialised on
    // its own) goes to the transport as soon as it is complete.
    if (tstack_.empty() && !out_.empty()) {
        getTransport()->write(reinterpret_cast<const uint8_t*>(out_.data()),
                              static_cast<uint32_t>(out_.size()));
        out_.clear();
        fields_.clear();
    }
}

uint32_t ThriftJSONProtocol::writeMessageBegin(const std::string& name,
                                               const TMessageType messageType,
                                               const int32_t seqid) {
    out_.clear();
    tstack_.clear();
    fields_.clear();
    out_ += "[1,";
    appendEscaped(name);
    out_ += ',';
    appendNumberText(static_cast<int32_t>(messageType), false);
    out_ += ',';
    appendNumberText(seqid, false);
    WriteFrame f;
    f.kind = WriteFrame::Message;
    f.count = 4;
    tstack_.push_back(f);
    return static_cast<uint32_t>(out_.size());
}

uint32_t ThriftJSONProtocol::writeMessageEnd() {
    // Close whatever is still open (only the message itself when the caller
    // nested properly) and hand the whole text over in one write.
    while (!tstack_.empty() && tstack_.back().kind != WriteFrame::Message) tstack_.pop_back();
    out_ += ']';
    uint32_t size = static_cast<uint32_t>(out_.size());
    getTransport()->write(reinterpret_cast<const uint8_t*>(out_.data()), size);
    out_.clear();
    tstack_.clear();
    fields_.clear();
    return size;
}

uint32_t ThriftJSONProtocol::writeStructBegin(const char*) {
    beforeValue();
    WriteFrame f;
    f.kind = WriteFrame::Record;
    f.start = out_.size();
    f.fieldsBegin = fields_.size();
    tstack_.push_back(f);
    out_ += '{';
    return 1;
}

void ThriftJSONProtocol::reorderRecord(const WriteFrame& frame) {
    // Members go out in ascending field-id order; of several writes of one id
    // the last one counts.
    std::vector<FieldSpan> spans(fields_.begin() + static_cast<ptrdiff_t>(frame.fieldsBegin),
                                 fields_.end());
    std::stable_sort(spans.begin(), spans.end(),
                     [](const FieldSpan& x, const FieldSpan& y) { return x.id < y.id; });
    std::string text = "{";
    bool first = true;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i + 1 < spans.size() && spans[i + 1].id == spans[i].id) continue;
        if (!first) text += ',';
        first = false;
        text.append(out_, spans[i].begin, spans[i].end - spans[i].begin);
    }
    text += '}';
    out_.replace(frame.start, std::string::npos, text);
}

uint32_t ThriftJSONProtocol::writeStructEnd() {
    if (tstack_.empty() || tstack_.back().kind != WriteFrame::Record)
        fail("Record end without record begin");
    WriteFrame frame = tstack_.back();
    tstack_.pop_back();
    bool ordered = true;
    for (size_t i = frame.fieldsBegin + 1; i < fields_.size(); ++i) {
        if (fields_[i].id <= fields_[i - 1].id) {
            ordered = false;
            break;
        }
    }
    if (ordered) {
        out_ += '}';
    } else {
        reorderRecord(frame);
    }
    fields_.resize(frame.fieldsBegin);
    finishTopLevel();
    return 1;
}

uint32_t ThriftJSONProtocol::writeFieldBegin(const char*, const TType fieldType,
                                             const int16_t fieldId) {
    if (tstack_.empty() || tstack_.back().kind != WriteFrame::Record)
        fail("Field begin outside a record");
    std::string_view type = typeName(fieldType);
    if (type.empty()) fail("Cannot write field type " + std::to_string(fieldType));
    WriteFrame& record = tstack_.back();
    if (record.count > 0) out_ += ',';
    ++record.count;
    WriteFrame f;
    f.kind = WriteFrame::Field;
    f.fieldId = fieldId;
    f.start = out_.size();
    appendNumberText(fieldId, true);
    out_ += ":{\"";
    out_ += type;
    out_ += "\":";
    tstack_.push_back(f);
    return 1;
}

uint32_t ThriftJSONProtocol::writeFieldEnd() {
    if (tstack_.empty() || tstack_.back().kind != WriteFrame::Field)
        fail("Field end without field begin");
    WriteFrame f = tstack_.back();
    tstack_.pop_back();
    out_ += '}';
    fields_.push_back(FieldSpan{f.fieldId, f.start, out_.size()});
    return 1;
}

uint32_t ThriftJSONProtocol::writeFieldStop() {
    return 0;
}

uint32_t ThriftJSONProtocol::writeMapBegin(const TType keyType, const TType valType,
                                           const uint32_t) {
    if (typeName(keyType).empty() || typeName(valType).empty())
        fail("Cannot write map of types " + std::to_string(keyType) + ", " +
             std::to_string(valType));
    beforeValue();
    WriteFrame f;
    f.kind = WriteFrame::Map;
    f.start = out_.size();
    f.keyType = keyType;
    f.valueType = valType;
    tstack_.push_back(f);
    return 1;
}

uint32_t ThriftJSONProtocol::writeMapEnd() {
    if (tstack_.empty() || tstack_.back().kind != WriteFrame::Map)
        fail("Map end without map begin");
    WriteFrame f = tstack_.back();
    tstack_.pop_back();
    if (f.count % 2 == 1) out_ += ":null";  // a key without its value
    // The header carries the number of pairs actually written, known only now.
    std::string header = "[\"";
    header += typeName(f.keyType);
    header += "\",\"";
    header += typeName(f.valueType);
    header += "\",";
    header += std::to_string((f.count + 1) / 2);
    header += ",{";
    out_.insert(f.start, header);
    out_ += "}]";
    finishTopLevel();
    return 1;
}

uint32_t ThriftJSONProtocol::writeListBegin(const TType elemType, const uint32_t size) {
    std::string_view type = typeName(elemType);
    if (type.empty()) fail("Cannot write list of type " + std::to_string(elemType));
    beforeValue();
    WriteFrame f;
    f.kind = WriteFrame::List;
    f.start = out_.size();
    tstack_.push_back(f);
    out_ += "[\"";
    out_ += type;
    out_ += "\",";
    appendNumberText(size, false);
    return 1;
}

uint32_t ThriftJSONProtocol::writeListEnd() {
    if (tstack_.empty() || tstack_.back().kind != WriteFrame::List)
        fail("List end without list begin");
    tstack_.pop_back();
    out_ += ']';
    finishTopLevel();
    return 1;
}

uint32_t ThriftJSONProtocol::writeSetBegin(const TType elemType, const uint32_t size) {
    return writeListBegin(elemType, size);
}

uint32_t ThriftJSONProtocol::writeSetEnd() {
    return writeListEnd();
}

uint32_t ThriftJSONProtocol::writeBool(const bool value) {
    return writeI64(value ? 1 : 0);
}

uint32_t ThriftJSONProtocol::writeByte(const int8_t byte) {
    return writeI64(static_cast<uint8_t>(byte));
}

uint32_t ThriftJSONProtocol::writeI16(const int16_t i16) {
    return writeI64(i16);
}

uint32_t ThriftJSONProtocol::writeI32(const int32_t i32) {
    return writeI64(i32);
}

uint32_t ThriftJSONProtocol::writeI64(const int64_t i64) {
    beforeValue();
    appendNumberText(i64, writingMapKey());
    finishTopLevel();
    return 1;
}

uint32_t ThriftJSONProtocol::writeDouble(const double dub) {
    if (!std::isfinite(dub)) fail("Cannot write a non-finite double");
    beforeValue();
    bool quote = writingMapKey();
    if (quote) out_ += '"';
    appendDouble(out_, dub);
    if (quote) out_ += '"';
    finishTopLevel();
    return 1;
}

uint32_t ThriftJSONProtocol::writeString(const std::string& str) {
    beforeValue();
    appendEscaped(str);
    finishTopLevel();
    return static_cast<uint32_t>(str.size());
}

uint32_t ThriftJSONProtocol::writeBinary(const std::string& str) {
    return writeString(str);
}

}  // namespace lumvane
