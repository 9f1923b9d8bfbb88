// A fixed set of threads running queued jobs. The web host keeps blocking
// work (handlers with their fsyncs, password hashing) here, off the network
// thread. Jobs wait in one of two lanes, each in order of arrival: a free
// thread takes the first lane's job before the ordinary lane's, but when
// both hold jobs it takes at most kFirstInARow from the first lane before
// one from the ordinary lane, so a busy first lane slows the ordinary lane
// down and never stops it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace web {

class WorkerPool {
public:
    enum class Lane { Ordinary, First };
    static constexpr std::size_t kFirstInARow = 3;

    explicit WorkerPool(std::size_t threads);
    // Runs every job already queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Post(std::function<void()> job);
    // Queues job in lane unless maxWaiting jobs already wait in that lane;
    // false then, and job is dropped unrun.
    bool TryPost(std::function<void()> job, std::size_t maxWaiting, Lane lane = Lane::Ordinary);

private:
    void Work();
    // The lane the next job comes from; called with the lock held and at
    // least one job waiting.
    std::deque<std::function<void()>>& NextLane();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> ordinary_;
    std::deque<std::function<void()>> first_;
    // First-lane jobs taken since the last ordinary one while ordinary jobs waited.
    std::size_t firstInARow_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace web
