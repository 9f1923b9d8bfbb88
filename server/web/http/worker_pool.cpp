/*
 * Runs jobs on threads that share two queues, a count and a stop flag under one mutex. Posting
 * queues a job and wakes a thread; Work takes a job under the lock but runs it after releasing it,
 * so jobs run side by side and may post others.
 */
#include "server/web/http/worker_pool.h"

namespace web {

WorkerPool::WorkerPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so a worker between testing the condition and falling asleep cannot
        // miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ordinary_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool WorkerPool::TryPost(std::function<void()> job, std::size_t maxWaiting, Lane lane) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<std::function<void()>>& jobs = lane == Lane::First ? first_ : ordinary_;
        if (jobs.size() >= maxWaiting) return false;
        jobs.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

std::deque<std::function<void()>>& WorkerPool::NextLane() {
    if (ordinary_.empty()) return first_;
    // With both lanes filled, three first-lane jobs bring the count to 3; the fourth pick is an
    // ordinary job and sets it back to 0.
    if (first_.empty() || firstInARow_ >= kFirstInARow) {
        firstInARow_ = 0;
        return ordinary_;
    }
    ++firstInARow_;
    return first_;
}

void WorkerPool::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !first_.empty() || !ordinary_.empty(); });
            if (first_.empty() && ordinary_.empty()) return;  // stopping, and nothing left to run
            std::deque<std::function<void()>>& jobs = NextLane();
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

}  // namespace web
