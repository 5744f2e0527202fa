#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/ElasticThreadPool.h"

using namespace lumvane;

namespace {

std::set<pid_t> processThreads() {
    std::set<pid_t> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(static_cast<pid_t>(std::stol(e.path().filename().string())));
    return ids;
}

// Runs `jobs` jobs that all wait for each other, so each needs a thread of its own;
// returns the threads they ran on.
std::vector<pid_t> runTogether(ElasticThreadPool& pool, int jobs) {
    std::latch together(jobs);
    std::latch done(jobs);
    std::mutex m;
    std::vector<pid_t> ran;
    for (int i = 0; i < jobs; ++i) {
        pool.enqueue([&] {
            {
                std::lock_guard<std::mutex> lock(m);
                ran.push_back(gettid());
            }
            together.arrive_and_wait();
            done.count_down();
        });
    }
    done.wait();
    return ran;
}

TEST(ElasticThreadPool, BurstOfFirstJobsRunsOnThreadsMadeBeforehand) {
    for (size_t kept : {1u, 8u}) {
        SCOPED_TRACE(kept);
        ElasticThreadPool pool(64, "test.pool", kept);
        const auto before = processThreads();
        const auto ran = runTogether(pool, static_cast<int>(kept));
        EXPECT_EQ(std::set<pid_t>(ran.begin(), ran.end()).size(), kept);
        for (pid_t t : ran) EXPECT_TRUE(before.count(t)) << "job ran on a thread made for it";
    }
}

TEST(ElasticThreadPool, GrowsPastTheKeptThreadsUpToItsLimit) {
    ElasticThreadPool pool(16, "test.pool", 4);
    const auto ran = runTogether(pool, 16);
    EXPECT_EQ(std::set<pid_t>(ran.begin(), ran.end()).size(), 16u);
    // Once they are idle the threads serve the next burst again.
    const auto again = runTogether(pool, 16);
    EXPECT_EQ(std::set<pid_t>(again.begin(), again.end()).size(), 16u);
}

TEST(ElasticThreadPool, KeptThreadsNeverExceedTheLimitAndStopOnShutdown) {
    ElasticThreadPool pool(2, "test.pool", 8);
    const auto before = processThreads();
    const auto ran = runTogether(pool, 2);
    for (pid_t t : ran) EXPECT_TRUE(before.count(t));
    pool.shutdown();
    const auto after = processThreads();
    for (pid_t t : ran) EXPECT_FALSE(after.count(t)) << "a kept thread outlived shutdown";
    // Jobs given after shutdown are dropped, not run on a new thread.
    bool ranLate = false;
    pool.enqueue([&] { ranLate = true; });
    pool.shutdown();
    EXPECT_FALSE(ranLate);
}

}  // namespace
