// Failed logins by client: after kMaxFailures failures from one client
// within kWindowSeconds, further attempts from it are refused until the
// oldest of those failures is older than the window. A client is its IPv4
// address, or the /64 of its IPv6 address: one host commonly holds a whole
// /64, so counting single IPv6 addresses would give it endless guesses.
//
// An attempt takes its place in the budget before its password is checked,
// so attempts that arrive together cannot all pass the check while none has
// yet been counted; an attempt that turns out not to be a wrong guess gives
// its place back. Safe to call from any thread. The window is measured on
// the steady clock: a step of the wall clock neither stretches a lockout
// nor cuts it short.
//
// Example:
//   LoginThrottle::Attempt attempt = throttle.Reserve(address);
//   if (!attempt.Allowed()) return TooMany(attempt.retryAfter);
//   if (account.Verify(user, password)) throttle.Succeeded(attempt);
//
// The throttle also keeps the clients that gave the right password
// (KnownLoginClients), so the admin's login can be told apart from a storm.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/web/accounts/known_login_clients.h"
#include "server/web/sessions/clock.h"

namespace web {

// The key under which an address's logins are counted: an IPv4 address as
// it is, an IPv4-mapped IPv6 address as its IPv4 address, any other IPv6
// address as its /64 ("2001:db8:1:2::/64"); text that is no address, as it is.
std::string LoginClientOf(const std::string& address);

class LoginThrottle {
public:
    static constexpr std::size_t kMaxFailures = 5;
    static constexpr std::int64_t kWindowSeconds = 5 * 60;

    explicit LoginThrottle(const Clock& clock) : clock_(clock) {}

    struct Attempt {
        // 0 when the attempt may go on; otherwise the seconds until its
        // client may try again (at least 1), for Retry-After.
        std::int64_t retryAfter = 0;
        std::string client;
        std::int64_t at = 0;
        bool Allowed() const { return retryAfter == 0; }
    };

    // Takes a place in the budget of address's client, counted as a failure
    // unless given back; or, when the budget is spent, takes nothing and
    // says how long to wait.
    Attempt Reserve(const std::string& address);

    // Gives an allowed attempt's place back: the password was right, or no
    // password was checked.
    void GiveBack(const Attempt& attempt);

    // The attempt's password was right: its place is given back and its
    // client is known from now on.
    void Succeeded(const Attempt& attempt);

    // Whether the right password was given from address's client before.
    bool LoggedInBefore(const std::string& address) const;

    // 0 when address may try to log in now; otherwise the seconds until it
    // may (at least 1).
    std::int64_t RetryAfter(const std::string& address);

private:
    void Forget(std::deque<std::int64_t>& failures, std::int64_t now) const;
    void ForgetIdleClients(std::int64_t now);
    std::int64_t WaitFor(const std::deque<std::int64_t>& failures, std::int64_t now) const;

    const Clock& clock_;
    std::mutex mutex_;
    // The steady times of the failures within the window, oldest first.
    std::unordered_map<std::string, std::deque<std::int64_t>> failures_;
    std::int64_t lastSweep_ = 0;
    KnownLoginClients known_;
};

}  // namespace web
