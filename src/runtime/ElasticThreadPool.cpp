#include "runtime/ElasticThreadPool.h"

#include <algorithm>
#include <utility>

#include "runtime/log/ThreadInfo.h"

namespace lumvane {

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
    ++live_;
    workers_.emplace_back();
    Worker& w = workers_.back();
    w.thread = std::thread([this, &w] { run(w); });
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

void ElasticThreadPool::run(Worker& self) {
    threadinfo::QueueLabelScope label(label_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        ++idle_;
        bool woke =
            cond_.wait_for(lock, kIdleTimeout, [this] { return shutdown_ || !jobs_.empty(); });
        --idle_;
        if (!woke || (shutdown_ && jobs_.empty())) break;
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
