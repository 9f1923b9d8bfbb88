#include "server/web/sessions/periodic_task.h"

#include <utility>

namespace web {

PeriodicTask::PeriodicTask(std::chrono::milliseconds interval, std::function<void()> task)
    : interval_(interval), task_(std::move(task)), thread_([this] { Run(); }) {}

PeriodicTask::~PeriodicTask() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PeriodicTask::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for measures on the steady clock: a step of the wall clock
    // neither hurries nor holds up a run.
    while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
        lock.unlock();
        task_();
        lock.lock();
    }
}

}  // namespace web
