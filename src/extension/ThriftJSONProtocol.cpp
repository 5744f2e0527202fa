// ThriftJSONProtocol's construction, its type names and its factory. The document parser,
// the writer and the reader are in ThriftJSONParser.cpp, ThriftJSONWriter.cpp and
// ThriftJSONReader.cpp.
#include "extension/ThriftJSONProtocol.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumvane {

using namespace apache::thrift::protocol;

namespace {

struct TypeEntry {
    TType type;
    std::string_view name;
};
constexpr TypeEntry kTypes[] = {
    {T_BOOL, "tf"}, {T_BYTE, "i8"}, {T_DOUBLE, "dbl"}, {T_I16, "i16"},
    {T_I32, "i32"}, {T_I64, "i64"}, {T_STRING, "str"}, {T_STRUCT, "rec"},
    {T_MAP, "map"}, {T_SET, "set"}, {T_LIST, "lst"},
};

// The buffers of finished protocols, emptied but with their room kept, for the next ones
// made on this thread: every message gets a reading and a writing protocol, whose buffers
// would otherwise grow from nothing each time. Two sets (a reader and a writer); buffers
// that grew large are let go.
struct Buffers {
    std::string out, input, arena;
    std::vector<jsonproto::WriteFrame> tstack;
    std::vector<jsonproto::FieldSpan> fields;
    std::vector<jsonproto::Node> nodes;
    std::vector<uint32_t> kids;
    std::vector<jsonproto::Member> members;
    std::vector<uint32_t> order;
    std::vector<jsonproto::ReadItem> rstack;
    std::vector<size_t> rpos;
    std::vector<uint32_t> kidScratch;
    std::vector<jsonproto::Member> memberScratch;
};

struct SpareBuffers {
    static constexpr size_t kSets = 2;
    Buffers sets[kSets];
    size_t held = 0;
    ~SpareBuffers();
};

constexpr size_t kKeptBufferBytes = 16 * 1024;

// Set once the thread's spares are destroyed (a protocol may still die after them); a
// plain bool, which lives as long as the thread.
thread_local bool tSpareGone = false;

SpareBuffers::~SpareBuffers() {
    tSpareGone = true;
}

SpareBuffers* threadSpare() {
    if (tSpareGone) return nullptr;
    thread_local SpareBuffers spare;
    return &spare;
}

template <class T>
size_t bytesOf(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, type table

ThriftJSONProtocol::ThriftJSONProtocol(std::shared_ptr<TTransport> transport,
                                       size_t maxMessageBytes)
    : TVirtualProtocol<ThriftJSONProtocol>(std::move(transport)),
      maxMessageBytes_(maxMessageBytes) {
    SpareBuffers* spare = threadSpare();
    if (!spare || spare->held == 0) return;
    Buffers& b = spare->sets[--spare->held];
    out_.swap(b.out);
    input_.swap(b.input);
    arena_.swap(b.arena);
    tstack_.swap(b.tstack);
    fields_.swap(b.fields);
    nodes_.swap(b.nodes);
    kids_.swap(b.kids);
    members_.swap(b.members);
    order_.swap(b.order);
    rstack_.swap(b.rstack);
    rpos_.swap(b.rpos);
    kidScratch_.swap(b.kidScratch);
    memberScratch_.swap(b.memberScratch);
}

ThriftJSONProtocol::~ThriftJSONProtocol() {
    SpareBuffers* spare = threadSpare();
    if (!spare || spare->held == SpareBuffers::kSets) return;
    const size_t bytes = out_.capacity() + input_.capacity() + arena_.capacity() +
                         bytesOf(tstack_) + bytesOf(fields_) + bytesOf(nodes_) + bytesOf(kids_) +
                         bytesOf(members_) + bytesOf(order_) + bytesOf(rstack_) + bytesOf(rpos_) +
                         bytesOf(kidScratch_) + bytesOf(memberScratch_);
    if (bytes > kKeptBufferBytes) return;
    // What the buffers held (texts of a message among them) goes; their room stays.
    Buffers& b = spare->sets[spare->held++];
    out_.clear();
    input_.clear();
    arena_.clear();
    tstack_.clear();
    fields_.clear();
    nodes_.clear();
    kids_.clear();
    members_.clear();
    order_.clear();
    rstack_.clear();
    rpos_.clear();
    kidScratch_.clear();
    memberScratch_.clear();
    b.out.swap(out_);
    b.input.swap(input_);
    b.arena.swap(arena_);
    b.tstack.swap(tstack_);
    b.fields.swap(fields_);
    b.nodes.swap(nodes_);
    b.kids.swap(kids_);
    b.members.swap(members_);
    b.order.swap(order_);
    b.rstack.swap(rstack_);
    b.rpos.swap(rpos_);
    b.kidScratch.swap(kidScratch_);
    b.memberScratch.swap(memberScratch_);
}

void ThriftJSONProtocol::setTransport(std::shared_ptr<TTransport> transport) {
    ptrans_ = std::move(transport);
}

std::string_view ThriftJSONProtocol::typeName(TType type) {
    for (const auto& e : kTypes)
        if (e.type == type) return e.name;
    return {};
}

TType ThriftJSONProtocol::typeForName(std::string_view name) {
    for (const auto& e : kTypes)
        if (e.name == name) return e.type;
    return T_STOP;
}

// ---------------------------------------------------------------------------
// Factory

std::shared_ptr<ThriftJSONProtocolFactory> ThriftJSONProtocolFactory::sharedFactory() {
    static const auto factory = std::make_shared<ThriftJSONProtocolFactory>();
    return factory;
}

std::shared_ptr<apache::thrift::protocol::TProtocol> ThriftJSONProtocolFactory::getProtocol(
    std::shared_ptr<apache::thrift::transport::TTransport> trans) {
    return std::make_shared<ThriftJSONProtocol>(std::move(trans));
}

}  // namespace lumvane
