// The in-memory event log behind the fake NIMBLogSet1 (hostapi/event_log.h).
// Every call is recorded through the Recorder first:
//   "NIMBLogSet1"                  {type, level, "0x11B01010", arg1..arg4}
// A failing call records no event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fakes {

struct LoggedEvent {
    int type;
    int level;
    std::uint32_t id;
    std::vector<std::string> args;
};

// The events recorded so far, oldest first; cleared with ClearEvents.
std::vector<LoggedEvent> Events();
void ClearEvents();

}  // namespace fakes
