// The time the session rules go by, in whole seconds since the epoch. Wall
// time, not a monotonic clock: sessions kept across a restart carry their
// times in the sessions file. Tests pass a clock they move by hand.
#pragma once

#include <cstdint>

namespace web {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t Now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t Now() const override;
};

}  // namespace web
