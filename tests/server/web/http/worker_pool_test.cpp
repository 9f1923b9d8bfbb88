// The order in which a worker pool runs the jobs of its two lanes, and the
// bound of each lane, on one thread held busy until every job is queued.
#include "server/web/http/worker_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using web::WorkerPool;

class HeldPool {
public:
    // Returns once the pool's one thread is busy with a job that waits for
    // Release, so nothing queued after runs before it.
    HeldPool() {
        auto held = std::make_shared<std::promise<void>>();
        pool_.Post([held, opened = gate_.get_future().share()] {
            held->set_value();
            opened.wait();
        });
        held->get_future().wait();
    }
    ~HeldPool() { Release(); }

    bool Queue(const std::string& name, WorkerPool::Lane lane, std::size_t maxWaiting = 100) {
        return pool_.TryPost(
            [this, name] {
                std::lock_guard<std::mutex> lock(mutex_);
                ran_.push_back(name);
            },
            maxWaiting, lane);
    }
    // Lets the pool run, and waits until it has run everything queued so far.
    std::vector<std::string> RunAll() {
        Release();
        auto drained = std::make_shared<std::promise<void>>();
        pool_.Post([drained] { drained->set_value(); });
        drained->get_future().wait();
        std::lock_guard<std::mutex> lock(mutex_);
        return ran_;
    }

private:
    void Release() {
        if (released_) return;
        released_ = true;
        gate_.set_value();
    }

    std::promise<void> gate_;
    bool released_ = false;
    std::mutex mutex_;
    std::vector<std::string> ran_;
    WorkerPool pool_{1};  // last: its thread is joined before the rest goes
};

constexpr WorkerPool::Lane kFirst = WorkerPool::Lane::First;
constexpr WorkerPool::Lane kOrdinary = WorkerPool::Lane::Ordinary;

TEST(WorkerPool, RunsTheFirstLaneBeforeTheOrdinaryOneButAtMostThreeInARowWhileOrdinaryJobsWait) {
    HeldPool pool;
    for (const char* name : {"o1", "o2", "o3"}) ASSERT_TRUE(pool.Queue(name, kOrdinary));
    for (const char* name : {"f1", "f2", "f3", "f4", "f5"}) ASSERT_TRUE(pool.Queue(name, kFirst));
    EXPECT_EQ(pool.RunAll(), (std::vector<std::string>{"f1", "f2", "f3", "o1", "f4", "f5", "o2", "o3"}));
}

TEST(WorkerPool, BoundsEachLaneOnItsOwn) {
    HeldPool pool;
    ASSERT_TRUE(pool.Queue("o1", kOrdinary, 2));
    ASSERT_TRUE(pool.Queue("o2", kOrdinary, 2));
    EXPECT_FALSE(pool.Queue("o3", kOrdinary, 2)) << "two wait in the ordinary lane";
    EXPECT_TRUE(pool.Queue("f1", kFirst, 1)) << "the first lane has room of its own";
    EXPECT_FALSE(pool.Queue("f2", kFirst, 1));
    EXPECT_EQ(pool.RunAll(), (std::vector<std::string>{"f1", "o1", "o2"}));
}

}  // namespace
