// A task run on a thread of its own once every interval, until the object
// goes: work that must not hold up a request (the sessions file's renewed
// times of use) is done here instead of on the thread serving one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace web {

class PeriodicTask {
public:
    PeriodicTask(std::chrono::milliseconds interval, std::function<void()> task);
    // Stops the thread, waiting for a run of the task in progress.
    ~PeriodicTask();
    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

private:
    void Run();

    const std::chrono::milliseconds interval_;
    const std::function<void()> task_;
    std::mutex mutex_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace web
