#include "tests/fakes/recorder.h"

namespace fakes {

Recorder& Recorder::Instance() {
    static Recorder recorder;
    return recorder;
}

void Recorder::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    failures_.clear();
    throwing_.clear();
    throwAt_ = 0;
}

bool Recorder::Enter(const std::string& name, std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({name, std::move(args)});
    if (calls_.size() == throwAt_ || throwing_.count(name) != 0) {
        throw InjectedFault("injected fault in " + name);
    }
    auto failure = failures_.find(name);
    if (failure == failures_.end() || failure->second == 0) return false;
    if (failure->second > 0) --failure->second;
    return true;
}

void Recorder::FailOn(const std::string& name, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[name] = times;
}

void Recorder::ThrowOn(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    throwing_.insert(name);
}

void Recorder::ThrowAtCall(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    throwAt_ = index;
}

std::vector<Call> Recorder::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<Call> Recorder::CallsNamed(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> named;
    for (const Call& call : calls_) {
        if (call.name == name) named.push_back(call);
    }
    return named;
}

size_t Recorder::Count(const std::string& name) const { return CallsNamed(name).size(); }

}  // namespace fakes
