#pragma once
// Wraps the output protocol of one processor call and remembers whether the reply
// begun through it is an exception (a processor answers a method name it does not
// know with one), so that the server can offer the message to its next processor.
#include <thrift/protocol/TProtocolDecorator.h>

#include <memory>
#include <optional>

namespace lumvane {

class ExceptionCheckingProtocol : public apache::thrift::protocol::TProtocolDecorator {
  public:
    explicit ExceptionCheckingProtocol(
        std::shared_ptr<apache::thrift::protocol::TProtocol> protocol)
        : TProtocolDecorator(std::move(protocol)) {}

    // Set when made; cleared for good once a message of type exception is begun.
    bool isSeccuss() const { return isSeccuss_; }
    // Whether the exception begun says the method name is not known to the processor: it
    // then says so for every message of that name.
    bool isUnknownMethod() const { return !isSeccuss_ && exceptionType_ == kUnknownMethod; }

    uint32_t writeMessageBegin_virt(const std::string& name,
                                    const apache::thrift::protocol::TMessageType messageType,
                                    const int32_t seqid) override {
        if (messageType == apache::thrift::protocol::T_EXCEPTION) isSeccuss_ = false;
        return TProtocolDecorator::writeMessageBegin_virt(name, messageType, seqid);
    }
    uint32_t writeFieldBegin_virt(const char* name, const apache::thrift::protocol::TType fieldType,
                                  const int16_t fieldId) override {
        fieldId_ = fieldId;
        return TProtocolDecorator::writeFieldBegin_virt(name, fieldType, fieldId);
    }
    uint32_t writeI32_virt(const int32_t value) override {
        // The exception's field 2 is its type.
        if (!isSeccuss_ && fieldId_ == 2 && !exceptionType_) exceptionType_ = value;
        return TProtocolDecorator::writeI32_virt(value);
    }

  private:
    static constexpr int32_t kUnknownMethod = 1;  // TApplicationException::UNKNOWN_METHOD
    bool isSeccuss_ = true;
    int16_t fieldId_ = 0;
    std::optional<int32_t> exceptionType_;
};

}  // namespace lumvane
