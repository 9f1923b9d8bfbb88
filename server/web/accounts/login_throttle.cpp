#include "server/web/accounts/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace web {

std::string LoginClientOf(const std::string& address) {
    unsigned char bytes[16];
    if (address.find('\0') != std::string::npos || ::inet_pton(AF_INET6, address.c_str(), bytes) != 1) {
        return address;
    }
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char printed[INET6_ADDRSTRLEN];
    if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        return ::inet_ntop(AF_INET, bytes + 12, printed, sizeof printed);
    }
    std::memset(bytes + 8, 0, 8);
    return std::string(::inet_ntop(AF_INET6, bytes, printed, sizeof printed)) + "/64";
}

void LoginThrottle::Forget(std::deque<std::int64_t>& failures, std::int64_t now) const {
    while (!failures.empty() && now - failures.front() >= kWindowSeconds) failures.pop_front();
}

void LoginThrottle::ForgetIdleClients(std::int64_t now) {
    // Once a window, clients without a recent failure go, so the map stays
    // as small as the set of recent offenders.
    if (now - lastSweep_ < kWindowSeconds) return;
    lastSweep_ = now;
    for (auto it = failures_.begin(); it != failures_.end();) {
        Forget(it->second, now);
        it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
}

std::int64_t LoginThrottle::WaitFor(const std::deque<std::int64_t>& failures, std::int64_t now) const {
    if (failures.size() < kMaxFailures) return 0;
    // The attempt is allowed again once the oldest failure that counts
    // leaves the window.
    const std::int64_t wait = failures[failures.size() - kMaxFailures] + kWindowSeconds - now;
    return wait > 0 ? wait : 1;
}

LoginThrottle::Attempt LoginThrottle::Reserve(const std::string& address) {
    Attempt attempt;
    attempt.client = LoginClientOf(address);
    attempt.at = clock_.SteadyNow();
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetIdleClients(attempt.at);
    std::deque<std::int64_t>& failures = failures_[attempt.client];
    Forget(failures, attempt.at);
    attempt.retryAfter = WaitFor(failures, attempt.at);
    if (attempt.Allowed()) failures.push_back(attempt.at);
    return attempt;
}

void LoginThrottle::GiveBack(const Attempt& attempt) {
    if (!attempt.Allowed()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = failures_.find(attempt.client);
    if (found == failures_.end()) return;
    std::deque<std::int64_t>& failures = found->second;
    // Places taken at the same second are alike: any one of them will do.
    // None is left when the window has passed since, or a sweep took it.
    const auto place = std::find(failures.rbegin(), failures.rend(), attempt.at);
    if (place != failures.rend()) failures.erase(std::next(place).base());
}

void LoginThrottle::Succeeded(const Attempt& attempt) {
    GiveBack(attempt);
    known_.Remember(attempt.client);
}

bool LoginThrottle::LoggedInBefore(const std::string& address) const {
    return known_.Knows(LoginClientOf(address));
}

std::int64_t LoginThrottle::RetryAfter(const std::string& address) {
    const std::int64_t now = clock_.SteadyNow();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = failures_.find(LoginClientOf(address));
    if (found == failures_.end()) return 0;
    Forget(found->second, now);
    return WaitFor(found->second, now);
}

}  // namespace web
