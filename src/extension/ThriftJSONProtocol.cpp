// ThriftJSONProtocol's construction, its type names and its factory. The document parser,
// the writer and the reader are in ThriftJSONParser.cpp, ThriftJSONWriter.cpp and
// ThriftJSONReader.cpp.
#include "extension/ThriftJSONProtocol.h"

#include <memory>
#include <string_view>
#include <utility>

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

}  // namespace

// ---------------------------------------------------------------------------
// Construction, type table

ThriftJSONProtocol::ThriftJSONProtocol(std::shared_ptr<TTransport> transport,
                                       size_t maxMessageBytes)
    : TVirtualProtocol<ThriftJSONProtocol>(std::move(transport)),
      maxMessageBytes_(maxMessageBytes) {}

ThriftJSONProtocol::~ThriftJSONProtocol() = default;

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
