#pragma once
// Threads for work that may block for long, made on demand up to a limit.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace lumvane {

// Connection threads made on demand up to a limit, so that handlers blocked for
// minutes on the phone do not keep other requests (pings) waiting. Threads idle
// for a while end again.
class ElasticThreadPool {
  public:
    ElasticThreadPool(size_t maxThreads, std::string label)
        : max_(std::max<size_t>(1, maxThreads)), label_(std::move(label)) {}
    ~ElasticThreadPool() { shutdown(); }

    void enqueue(std::function<void()> fn);

    void shutdown();

  private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };

    void reapLocked();

    void run(Worker& self);

    static constexpr std::chrono::seconds kIdleTimeout{30};
    const size_t max_;
    const std::string label_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::function<void()>> jobs_;
    std::list<Worker> workers_;
    size_t live_ = 0;
    size_t idle_ = 0;
    bool shutdown_ = false;
};

}  // namespace lumvane
