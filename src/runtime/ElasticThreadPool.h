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
// minutes on the phone do not keep other requests (pings) waiting. The first
// minThreads are made at once and stay, so that a burst of first requests does not
// wait for threads to be created; the others end again after a while idle.
class ElasticThreadPool {
  public:
    ElasticThreadPool(size_t maxThreads, std::string label, size_t minThreads = 0);
    ~ElasticThreadPool() { shutdown(); }

    void enqueue(std::function<void()> fn);

    void shutdown();

  private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };

    void reapLocked();

    void startLocked(bool idle);

    void run(Worker& self, bool countedIdle);

    static constexpr std::chrono::seconds kIdleTimeout{30};
    const size_t max_;
    const size_t min_;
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
