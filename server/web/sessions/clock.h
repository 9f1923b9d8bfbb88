// The two times the session rules go by, in whole seconds. Every duration
// (the idle time-out, the 8-hour lifetime, the login lockout, the spacing of
// address-change events) is measured on the steady clock, so a step of the
// wall clock (NTP, an admin's `date`) neither ends a session in use nor
// keeps an idle one alive. Wall time is only what is shown and stored: the
// sessions file carries wall times, turned into steady times once at load.
// Tests pass a clock they move by hand.
#pragma once

#include <cstdint>

namespace web {

// One moment on both clocks.
struct Instant {
    std::int64_t wall = 0;    // seconds since the epoch
    std::int64_t steady = 0;  // seconds on the steady clock; only differences mean anything
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t WallNow() const = 0;
    virtual std::int64_t SteadyNow() const = 0;
    Instant Now() const { return Instant{WallNow(), SteadyNow()}; }
};

// The steady clock is CLOCK_BOOTTIME: like CLOCK_MONOTONIC it is never
// stepped, and unlike it, it goes on while the machine is suspended, so a
// session left idle across a suspend ends as its time-out says.
class SystemClock final : public Clock {
public:
    std::int64_t WallNow() const override;
    std::int64_t SteadyNow() const override;
};

}  // namespace web
