#include "extension/ThriftHTTPServer.h"

#include <thrift/transport/TBufferTransports.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <typeinfo>

#include "crypto/AesCbc.h"
#include "extension/HTTPRequestEnvelope.h"
#include "extension/ThriftHTTPConnection.h"
#include "extension/ExceptionCheckingProtocol.h"
#include "runtime/Base64.h"
#include "runtime/Utf8.h"
#include "runtime/log/Log.h"

namespace lumvane {

using apache::thrift::TProcessor;
using apache::thrift::transport::TMemoryBuffer;

using namespace httpenvelope;

namespace {

constexpr const char* kTag = "core|thrift|http";

}  // namespace

// ---------------------------------------------------------------------------
// BodyBudget

const std::shared_ptr<BodyBudget>& BodyBudget::shared() {
    static const auto budget = std::make_shared<BodyBudget>(kSharedCapacity);
    return budget;
}

bool BodyBudget::take(size_t bytes) {
    if (bytes > kSmallBody) {
        size_t large = largeHeld_.load(std::memory_order_relaxed);
        do {
            if (large > capacity_ || bytes > capacity_ - large) return false;
        } while (
            !largeHeld_.compare_exchange_weak(large, large + bytes, std::memory_order_relaxed));
    }
    held_.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

void BodyBudget::give(size_t bytes) {
    held_.fetch_sub(bytes, std::memory_order_relaxed);
    // The last of a burst of large bodies is gone: give their memory back.
    if (bytes > kSmallBody && largeHeld_.fetch_sub(bytes, std::memory_order_relaxed) == bytes)
        trimHeapSoon();
}

// ---------------------------------------------------------------------------
// RootHTTPServer

RootHTTPServer::RootHTTPServer(ThriftHTTPServer* rootObject, std::optional<SSLIdentity> sslIdentity,
                               QueueKind queue)
    : rootObject_(rootObject), sslIdentity_(std::move(sslIdentity)), queue_(queue) {}

RootHTTPServer::~RootHTTPServer() {
    stop();
}

std::unique_ptr<RootHTTPServer> RootHTTPServer::initAsSerialQueueWithRootObject(
    ThriftHTTPServer* rootObject, std::optional<SSLIdentity> sslIdentity) {
    return std::make_unique<RootHTTPServer>(rootObject, std::move(sslIdentity), QueueKind::Serial);
}

std::unique_ptr<RootHTTPServer> RootHTTPServer::initAsConcurrentQueueWithAndRootObject(
    ThriftHTTPServer* rootObject, std::optional<SSLIdentity> sslIdentity) {
    return std::make_unique<RootHTTPServer>(rootObject, std::move(sslIdentity),
                                            QueueKind::Concurrent);
}

const char* RootHTTPServer::queueLabel() const {
    return queue_ == QueueKind::Serial ? "com.tobrin.lumvane.httpconnection.serial"
                                       : "com.tobrin.lumvane.httpconnection.concurrent";
}

bool RootHTTPServer::start(uint16_t port, const ThriftHTTPServerOptions& options,
                           std::string& error) {
    if (engine_) {
        error = "already started";
        return false;
    }
    auto engine = std::make_shared<Engine>(*this, options);
    if (!engine->open(port, error)) {
        port_ = 0;
        return false;
    }
    engine_ = std::move(engine);
    running_ = true;
    engine_->run();
    return true;
}

void RootHTTPServer::stop() {
    if (!engine_) return;
    engine_->stop();
    engine_.reset();
    running_ = false;
}

size_t RootHTTPServer::connectionCount() const {
    return engine_ ? engine_->connectionCount() : 0;
}

// ---------------------------------------------------------------------------
// ThriftHTTPServer

ThriftHTTPServer::ThriftHTTPServer(uint16_t port, std::optional<SSLIdentity> sslIdentity,
                                   ProtocolFactory protocolFactory, Processors processors,
                                   RootHTTPServer::QueueKind queue, const Options& options)
    : inputProtocolFactory_(protocolFactory),
      outputProtocolFactory_(protocolFactory),
      processors_(std::move(processors)),
      serial_(queue == RootHTTPServer::QueueKind::Serial) {
    LV_LOG_INFO(kTag, "port {}", port);
    if (protocolFactory) {
        const auto& factory = *protocolFactory;
        LV_LOG_DEBUG(kTag, "protocol factory {}", typeid(factory).name());
    }
    LV_LOG_DEBUG(kTag, "{} processors", processors_.size());
    httpServer_ = serial_
                      ? RootHTTPServer::initAsSerialQueueWithRootObject(this, sslIdentity)
                      : RootHTTPServer::initAsConcurrentQueueWithAndRootObject(this, sslIdentity);
    if (!options.listen) return;
    std::string error;
    if (!httpServer_->start(port, options, error)) {
        LV_LOG_ERROR(kTag, "<: error = {} :>", error);
    }
}

ThriftHTTPServer::~ThriftHTTPServer() {
    httpServer_->stop();
}

std::unique_ptr<ThriftHTTPServer> ThriftHTTPServer::initAsConcurrentWithPort(
    uint16_t port, std::optional<SSLIdentity> sslIdentity, ProtocolFactory protocolFactory,
    Processors processors, Options options) {
    return std::unique_ptr<ThriftHTTPServer>(new ThriftHTTPServer(
        port, std::move(sslIdentity), std::move(protocolFactory), std::move(processors),
        RootHTTPServer::QueueKind::Concurrent, options));
}

std::unique_ptr<ThriftHTTPServer> ThriftHTTPServer::initAsSerialQueueWithPort(
    uint16_t port, std::optional<SSLIdentity> sslIdentity, ProtocolFactory protocolFactory,
    Processors processors, Options options) {
    return std::unique_ptr<ThriftHTTPServer>(
        new ThriftHTTPServer(port, std::move(sslIdentity), std::move(protocolFactory),
                             std::move(processors), RootHTTPServer::QueueKind::Serial, options));
}

std::unique_ptr<ThriftHTTPServer> ThriftHTTPServer::initAsConcurrentQueueWithPort(
    uint16_t port, std::optional<SSLIdentity> sslIdentity, ProtocolFactory protocolFactory,
    std::shared_ptr<TProcessor> processor, Options options) {
    return initAsConcurrentWithPort(port, std::move(sslIdentity), std::move(protocolFactory),
                                    Processors{std::move(processor)}, std::move(options));
}

std::unique_ptr<ThriftHTTPServer> ThriftHTTPServer::initAsSerialQueueWithPort(
    uint16_t port, std::optional<SSLIdentity> sslIdentity, ProtocolFactory protocolFactory,
    std::shared_ptr<TProcessor> processor, Options options) {
    return initAsSerialQueueWithPort(port, std::move(sslIdentity), std::move(protocolFactory),
                                     Processors{std::move(processor)}, std::move(options));
}

std::shared_ptr<ThriftHTTPServerDelegate> ThriftHTTPServer::delegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return delegate_.lock();
}

void ThriftHTTPServer::setDelegate(std::weak_ptr<ThriftHTTPServerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::string ThriftHTTPServer::offerToProcessors(const std::string& message) {
    // A processor that does not know the method reads the whole message only to answer
    // so; one known not to is passed over (never the last, whose answer is the reply when
    // none knows the method).
    const std::string_view method = methodNameOf(message);
    uint64_t skip = 0;
    if (!method.empty() && processors_.size() > 1) {
        std::lock_guard<std::mutex> lock(strangersMutex_);
        if (auto it = strangers_.find(std::string(method)); it != strangers_.end())
            skip = it->second;
    }
    uint64_t unknownTo = 0;
    std::string reply;
    for (size_t i = 0; i < processors_.size(); ++i) {
        const auto& processor = processors_[i];
        if (i < 64 && i + 1 < processors_.size() && (skip >> i & 1)) continue;
        // Each processor reads the message from the start, through a buffer of its own
        // that only looks at the bytes (a large message is not copied once per processor).
        auto input = message.empty()
                         ? std::make_shared<TMemoryBuffer>()
                         : std::make_shared<TMemoryBuffer>(
                               reinterpret_cast<uint8_t*>(const_cast<char*>(message.data())),
                               static_cast<uint32_t>(message.size()), TMemoryBuffer::OBSERVE);
        auto output = std::make_shared<TMemoryBuffer>();
        auto check = std::make_shared<ExceptionCheckingProtocol>(
            outputProtocolFactory_->getProtocol(output));
        bool raised = false;
        try {
            processor->process(inputProtocolFactory_->getProtocol(input), check, nullptr);
        } catch (const std::exception& e) {
            raised = true;
            LV_LOG_ERROR(kTag, "{} = '{}: {}'", "te", typeid(e).name(), e.what());
        } catch (...) {
            raised = true;
            LV_LOG_ERROR(kTag, "{} = '{}'", "te", "unknown exception");
        }
        reply = output->getBufferAsString();
        if (!raised && check->isSeccuss()) {
            // Remembered only for names some processor knows: their number is bounded.
            if (unknownTo && !method.empty()) {
                std::lock_guard<std::mutex> lock(strangersMutex_);
                strangers_[std::string(method)] |= unknownTo;
            }
            break;
        }
        if (!raised && check->isUnknownMethod() && i < 64) unknownTo |= uint64_t(1) << i;
    }
    return reply;
}

std::string ThriftHTTPServer::processRequest(const std::string& body) {
    LV_LOG_DEBUG(kTag, "request {} bytes", body.size());
    std::unique_lock<std::mutex> serialLock(serialMutex_, std::defer_lock);
    if (serial_) serialLock.lock();
    return answerRequest(body, openRequest(body));
}

std::string_view ThriftHTTPServer::methodNameOf(std::string_view message) {
    if (message.substr(0, kVersionOneStart.size()) != kVersionOneStart) return {};
    message.remove_prefix(kVersionOneStart.size());
    const size_t end = message.find_first_of("\"\\");
    // An escaped name is left to the protocol reader.
    if (end == std::string_view::npos || message[end] != '"') return {};
    return message.substr(0, end);
}

ThriftHTTPServer::OpenedRequest ThriftHTTPServer::openRequest(const std::string& body) {
    OpenedRequest opened;
    opened.enveloped = body.find(kEnvelopeMarker) != std::string::npos && isValidUtf8(body);
    if (!opened.enveloped) return opened;  // the body itself is the message
    Envelope env = parseEnvelope(body);
    if (!env.readable) {
        // Not an object with a text "request": nothing any processor can read.
        LV_LOG_WARN(kTag, "unreadable request envelope of {} bytes", body.size());
    } else if (!env.encrypted) {
        opened.message = std::move(env.request);
    } else {
        auto owner = delegate();
        if (owner && env.clientId) opened.key = owner->thriftHTTPServer(*this, *env.clientId);
        if (!opened.key) {
            LV_LOG_WARN(kTag, "encrypted request of an unknown client");
            opened.answer = errorAnswer("not authorized");
            return opened;
        }
        auto cipher = base64DecodeBytes(env.request);
        Bytes plain;
        if (cipher) plain = AesCbc::decryptData(*cipher, *opened.key);
        std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
        if (!cipher || !isValidUtf8(text) ||
            text.substr(0, kVersionOneStart.size()) != kVersionOneStart) {
            LV_LOG_WARN(kTag, "encrypted request that the client's key does not open");
            opened.key.reset();
            opened.answer = errorAnswer("client secret not valid");
            return opened;
        }
        opened.message.assign(text);
    }
    return opened;
}

std::string ThriftHTTPServer::answerRequest(const std::string& body, OpenedRequest opened) {
    if (opened.answer) return std::move(*opened.answer);
    std::string reply = offerToProcessors(opened.enveloped ? opened.message : body);
    if (!opened.enveloped) {
        LV_LOG_DEBUG(kTag, "answer {} bytes", reply.size());
        return reply;
    }
    nlohmann::json answer;
    if (opened.key) {
        Bytes cipher = AesCbc::encryptData(
            ByteView(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()), *opened.key);
        answer["response"] = base64Encode(cipher);
        answer["encrypted"] = true;
    } else {
        answer["response"] = std::move(reply);
        answer["encrypted"] = false;
    }
    std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    LV_LOG_DEBUG(kTag, "answer {} bytes", text.size());
    return text;
}

}  // namespace lumvane
