#include "server/web/accounts/login_throttle.h"

namespace web {

void LoginThrottle::Forget(std::deque<std::int64_t>& failures, std::int64_t now) const {
    while (!failures.empty() && now - failures.front() >= kWindowSeconds) failures.pop_front();
}

void LoginThrottle::ForgetIdleAddresses(std::int64_t now) {
    // Once a window, addresses without a recent failure go, so the map
    // stays as small as the set of recent offenders.
    if (now - lastSweep_ < kWindowSeconds) return;
    lastSweep_ = now;
    for (auto it = failures_.begin(); it != failures_.end();) {
        Forget(it->second, now);
        it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
}

std::int64_t LoginThrottle::RetryAfter(const std::string& address) {
    const std::int64_t now = clock_.Now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = failures_.find(address);
    if (found == failures_.end()) return 0;
    Forget(found->second, now);
    if (found->second.size() < kMaxFailures) return 0;
    // The attempt is allowed again once the oldest failure that counts
    // leaves the window.
    const std::int64_t wait = found->second[found->second.size() - kMaxFailures] + kWindowSeconds - now;
    return wait > 0 ? wait : 1;
}

void LoginThrottle::RecordFailure(const std::string& address) {
    const std::int64_t now = clock_.Now();
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetIdleAddresses(now);
    std::deque<std::int64_t>& failures = failures_[address];
    Forget(failures, now);
    failures.push_back(now);
    // Only the latest kMaxFailures decide; older ones need not be kept.
    while (failures.size() > kMaxFailures) failures.pop_front();
}

}  // namespace web
