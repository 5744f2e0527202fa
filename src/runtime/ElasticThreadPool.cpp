#include "runtime/ElasticThreadPool.h"

#include <algorithm>
#include <utility>

#include "runtime/log/ThreadInfo.h"

namespace lumvane {

ElasticThreadPool::ElasticThreadPool(size_t maxThreads, std::string label, size_t minThreads)
    : max_(std::max<size_t>(1, maxThreads)),
      min_(std::min(minThreads, max_)),
      label_(std::move(label)) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted idle from now on: jobs given before they first wait go to them and
    // do not start threads of their own.
    for (size_t i = 0; i < min_; ++i) startLocked(true);
}

void ElasticThreadPool::startLocked(bool idle) {
    ++live_;
    if (idle) ++idle_;
    workers_.emplace_back();
    Worker& w = workers_.back();
    w.thread = std::thread([this, &w, idle] { run(w, idle); });
}

void ElasticThreadPool::enqueue(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (shutdown_) return;
    jobs_.push_back(std::move(fn));
    reapLocked();
    if (idle_ >= jobs_.size() || live_ >= max_) {
        // Outside the lock: the woken worker does not run into it and sleep again.
        lock.unlock();
        cond_.notify_one();
        return;
    }
    startLocked(false);
}

void ElasticThreadPool::shutdown() {
    std::list<Worker> workers;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (shutdown_ && workers_.empty()) return;
        shutdown_ = true;
        cond_.notify_all();
        workers.swap(workers_);
    }
    for (auto& w : workers)
        if (w.thread.joinable()) w.thread.join();
}

void ElasticThreadPool::reapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            it->thread.join();  // it has left run(); the join is immediate
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void ElasticThreadPool::run(Worker& self, bool countedIdle) {
    threadinfo::QueueLabelScope label(label_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        if (!countedIdle) ++idle_;
        countedIdle = false;
        bool woke =
            cond_.wait_for(lock, kIdleTimeout, [this] { return shutdown_ || !jobs_.empty(); });
        --idle_;
        if (shutdown_ && jobs_.empty()) break;
        // The threads kept at all times do not end when idle.
        if (!woke) {
            if (live_ > min_) break;
            continue;
        }
        auto fn = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
    }
    --live_;
    self.done = true;
}

}  // namespace lumvane
