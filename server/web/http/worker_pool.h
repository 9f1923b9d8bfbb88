// A fixed set of threads running queued jobs in order of arrival. The web
// host keeps blocking work (handlers with their fsyncs, password hashing)
// here, off the network thread.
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
    explicit WorkerPool(std::size_t threads);
    // Runs every job already queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Post(std::function<void()> job);
    // Queues job unless maxWaiting jobs already wait for a thread; false
    // then, and job is dropped unrun.
    bool TryPost(std::function<void()> job, std::size_t maxWaiting);

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace web
