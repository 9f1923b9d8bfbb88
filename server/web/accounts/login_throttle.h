// Failed logins by client address: after kMaxFailures failures from one
// address within kWindowSeconds, further attempts from it are refused until
// the oldest of those failures is older than the window. Safe to call from
// any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/web/sessions/clock.h"

namespace web {

class LoginThrottle {
public:
    static constexpr std::size_t kMaxFailures = 5;
    static constexpr std::int64_t kWindowSeconds = 5 * 60;

    explicit LoginThrottle(const Clock& clock) : clock_(clock) {}

    // 0 when address may try to log in now; otherwise the seconds until it
    // may (at least 1), for Retry-After.
    std::int64_t RetryAfter(const std::string& address);

    void RecordFailure(const std::string& address);

private:
    void Forget(std::deque<std::int64_t>& failures, std::int64_t now) const;
    void ForgetIdleAddresses(std::int64_t now);

    const Clock& clock_;
    std::mutex mutex_;
    // The times of the failures within the window, oldest first.
    std::unordered_map<std::string, std::deque<std::int64_t>> failures_;
    std::int64_t lastSweep_ = 0;
};

}  // namespace web
