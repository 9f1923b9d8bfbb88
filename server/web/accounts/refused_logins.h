// The spacing of refused-login events: at most one every kIntervalSeconds
// for one client (as LoginThrottle counts clients: an IPv6 address by its
// /64), each carrying how many logins that client had refused since its
// previous event, so a guessing run shows up whole without growing the
// event log at the attacker's pace. A refusal that is not recorded at once
// is counted into that client's next event. Measured on the steady clock.
// Safe to call from any thread.
//
// Example:
//   if (std::optional<std::uint64_t> count = spacing.Refused(address))
//       events.LoginsRefused(user, address, *count);
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/web/sessions/clock.h"

namespace web {

class RefusedLoginSpacing {
public:
    static constexpr std::int64_t kIntervalSeconds = 60;
    // Clients remembered before the quiet ones are forgotten: those whose
    // last event is past the interval and that have nothing pending.
    static constexpr std::size_t kClientsBeforeSweep = 4096;

    explicit RefusedLoginSpacing(const Clock& clock) : clock_(clock) {}

    // Counts one refused login from address; the count to record now (this
    // refusal and those folded in since the client's previous event), or
    // nothing when the client had an event within the interval.
    std::optional<std::uint64_t> Refused(const std::string& address);

private:
    struct ClientState {
        std::int64_t recordedAt = 0;  // steady time of the latest event
        std::uint64_t pending = 0;    // refusals since, not yet recorded
    };
    void ForgetQuietClients(std::int64_t now);

    const Clock& clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, ClientState> clients_;
};

// A username as a client sent it, fit for the event log: each control
// character, byte that is no UTF-8 and backslash written as \xNN per byte,
// and the whole at most kShownUsernameCharacters characters, escapes
// included, a cut marked by a trailing "...".
constexpr std::size_t kShownUsernameCharacters = 64;
std::string ShownUsername(const std::string& sent);

}  // namespace web
