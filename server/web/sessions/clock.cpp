#include "server/web/sessions/clock.h"

#include <time.h>

namespace web {

namespace {

std::int64_t SecondsOf(clockid_t clock) {
    struct timespec now {};
    // Both clocks exist on every Linux this runs on; clock_gettime cannot
    // fail for them with a valid pointer.
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

}  // namespace

std::int64_t SystemClock::WallNow() const { return SecondsOf(CLOCK_REALTIME); }

std::int64_t SystemClock::SteadyNow() const { return SecondsOf(CLOCK_BOOTTIME); }

}  // namespace web
