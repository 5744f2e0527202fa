// Calls made for the user when the link fails in the middle of one: whichever call of a
// hand-over the failure hits, the caller hears of it exactly once, and nothing is unpaired.
#include <atomic>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "RemoteTestSupport.h"
#include "protocol/TBNErrors.h"

namespace lumvane::remotetest {
namespace {

// What reached the caller, in order ("approved:nil", "completion:<error text>", ...).
struct Answers {
    std::mutex mutex;
    std::vector<std::string> events;

    void add(const std::string& what, const std::shared_ptr<TBNError>& error) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(what + ":" + (error ? std::string("error") : std::string("nil")));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

class RemoteLinkFailureTest : public RemoteFixture {
  protected:
    // The paired phone online; from then on the link fails on the `failAt`-th call (1 is
    // the next one) and on every call after it.
    void startWithLinkFailingAt(int failAt) {
        pairDirectly();
        // The connection takes the hook when the phone is found; it counts only once armed.
        auto armed = std::make_shared<std::atomic<bool>>(false);
        auto calls = std::make_shared<std::atomic<int>>(0);
        phone_.beforeAnswer = [armed, calls, failAt] {
            if (armed->load() && ++*calls >= failAt) {
                throw TTransportException(TTransportException::TIMED_OUT, "link lost");
            }
        };
        makeService();
        service_->start();
        ASSERT_TRUE(eventually([&] { return service_->onlinedTransportFactory() != nullptr; }));
        // The refreshes the phone's arrival starts are over before the count begins.
        clock_->advance(1.0);
        ASSERT_TRUE(eventually([&] {
            auto device = settings_->pairedDeviceByHardwareId(phone_.bleId);
            return device && device->sitesCache();
        }));
        armed->store(true);
    }

    void expectStillPaired() {
        EXPECT_TRUE(settings_->pairedDeviceByHardwareId(phone_.bleId));
        EXPECT_EQ(delegate_->notAuthorized, 0);
    }
};

struct HandOverCase {
    const char* name;
    bool import;
    int failAt;
    std::vector<std::string> events;
};

void PrintTo(const HandOverCase& c, std::ostream* os) {
    *os << c.name;
}

class HandOverFailureTest : public RemoteLinkFailureTest,
                            public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOverFailureTest, AnswersOnceWhicheverCallTheFailureHits) {
    const auto& c = GetParam();
    startWithLinkFailingAt(c.failAt);
    Answers answers;
    auto record = [&answers](const char* what) {
        return
            [&answers, what](const std::shared_ptr<TBNError>& error) { answers.add(what, error); };
    };
    if (c.import) {
        service_->importRecords({}, nullptr, "n", "d", record("approved"), record("completion"));
    } else {
        service_->exportRecordsTo("n", "d", record("approved"),
                                  [&answers](auto, auto, const std::shared_ptr<TBNError>& error) {
                                      answers.add("completion", error);
                                  });
    }
    ASSERT_TRUE(eventually([&] { return answers.snapshot().size() == c.events.size(); }));
    // A second answer would come right after the first; none may.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers.snapshot(), c.events);
    expectStillPaired();
    // The service's calls end before the answers they write to go away.
    service_->stop();
    service_.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HandOverFailureTest,
    ::testing::Values(
        HandOverCase{"ImportAsking", true, 1, {"approved:error"}},
        HandOverCase{"ImportHandingOver", true, 2, {"approved:nil", "completion:error"}},
        HandOverCase{"ExportAsking", false, 1, {"approved:error"}},
        HandOverCase{"ExportTakingBack", false, 2, {"approved:nil", "completion:error"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteLinkFailureTest, APasswordTheLinkLosesIsReportedAsNotSent) {
    startWithLinkFailingAt(1);
    std::promise<bool> sent;
    auto answered = std::make_shared<std::atomic<int>>(0);
    service_->sendPasswordToPairedDevice("Gen3rated!", [&sent, answered](bool ok) {
        if (++*answered == 1) sent.set_value(ok);
    });
    auto future = sent.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_FALSE(future.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answered->load(), 1);
    expectStillPaired();
}

}  // namespace
}  // namespace lumvane::remotetest
