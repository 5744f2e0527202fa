#pragma once
// The connections of the loopback servers and the engine that serves them: one I/O thread
// per server accepts and reads every connection without blocking, and hands complete
// requests to the worker threads.
//
// Boost 1.74's coroutine support uses std::exchange without including <utility>;
// GCC 12 turns that support on, so the header has to come first.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "extension/ThriftHTTPServer.h"
#include "runtime/ElasticThreadPool.h"

namespace lumvane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Hands freed heap memory back to the system on a thread of its own: trimming walks the
// whole heap and can take seconds after a flood, too long for an I/O thread. A request
// made while a trim runs is served by one more trim after it.
void trimHeapSoon();

// What a connection is doing, which decides who gives way when connections run short.
enum class Phase {
    Handshake,   // TLS handshake under way
    Fresh,       // waiting for the first byte of the first request
    Idle,        // served before, waiting for the first byte of the next request
    Reading,     // a request is coming in
    Processing,  // a worker has it
    Writing,     // the answer is going out
    Closing,     // draining before the close
    Closed,      // gone, waiting for its last handler
};

class ConnectionBase;

class RootHTTPServer::Engine : public std::enable_shared_from_this<RootHTTPServer::Engine> {
  public:
    Engine(RootHTTPServer& root, const ThriftHTTPServerOptions& options);

    bool open(uint16_t port, std::string& error);
    void run();
    void stop();

    size_t connectionCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_.size();
    }
    // Connections not yet closed; on the I/O thread.
    size_t openConnections() const;

    // Connection registry, in the order of acceptance.
    std::list<ConnectionBase*>::iterator add(ConnectionBase* c) {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_.insert(connections_.end(), c);
    }
    void remove(std::list<ConnectionBase*>::iterator it) {
        bool drained = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.erase(it);
            highWater_ = std::max(highWater_, connections_.size() + 1);
            if (connections_.empty() && highWater_ >= kTrimAfter) {
                highWater_ = 0;
                drained = true;
            }
        }
        // After a flood of connections the heap is full of freed connection state;
        // hand it back to the system rather than keep it for the next flood.
        if (drained) trimHeapSoon();
    }

    asio::io_context& io() { return io_; }
    const ThriftHTTPServerOptions& options() const { return options_; }
    RootHTTPServer& root() { return root_; }
    ElasticThreadPool& pool() { return pool_; }
    BodyBudget& budget() { return *budget_; }
    // Whether requests may be answered on the I/O thread (never on a serial server,
    // whose requests wait for each other), and whether one for `method` may.
    bool hasQuickMethods() const {
        return !options_.quickMethods.empty() && root_.queueKind() != QueueKind::Serial;
    }
    bool isQuick(std::string_view method) const {
        if (method.empty() || !hasQuickMethods()) return false;
        for (const auto& m : options_.quickMethods)
            if (m == method) return true;
        return false;
    }
    asio::ssl::context* tls() { return tls_.get(); }

  private:
    void accept();
    void accepted(tcp::socket socket);
    // Closes the connection that gives way first; false when none can.
    bool evictOne();

    RootHTTPServer& root_;
    const ThriftHTTPServerOptions options_;
    const size_t maxConnections_;
    ElasticThreadPool pool_;
    const std::shared_ptr<BodyBudget> budget_;
    // Declared before the I/O context: handlers it still holds when it goes end
    // connections, which leave the registry and use the TLS context.
    static constexpr size_t kTrimAfter = 256;
    mutable std::mutex mutex_;
    std::list<ConnectionBase*> connections_;
    size_t highWater_ = 0;
    std::unique_ptr<asio::ssl::context> tls_;
    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    std::thread thread_;
};

class ConnectionBase {
  public:
    explicit ConnectionBase(RootHTTPServer::Engine& engine) : engine_(engine) {
        slot_ = engine_.add(this);
    }
    virtual ~ConnectionBase() { engine_.remove(slot_); }
    ConnectionBase(const ConnectionBase&) = delete;
    ConnectionBase& operator=(const ConnectionBase&) = delete;

    // On the I/O thread only.
    Phase phase() const { return phase_; }
    Clock::time_point since() const { return since_; }
    Clock::time_point accepted() const { return accepted_; }
    virtual void abort() = 0;

  protected:
    void enter(Phase phase) {
        phase_ = phase;
        since_ = Clock::now();
    }

    RootHTTPServer::Engine& engine_;

  private:
    std::list<ConnectionBase*>::iterator slot_;
    Phase phase_ = Phase::Fresh;
    Clock::time_point since_ = Clock::now();
    const Clock::time_point accepted_ = since_;
};

}  // namespace lumvane
