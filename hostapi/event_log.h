// The system event log.
#pragma once

#include <cstdint>

extern "C" {
// Records one event with four texts ("" for none). 0 when recorded, any other
// value on failure.
int NIMBLogSet1(int type, int level, std::uint32_t eventId, const char* arg1, const char* arg2,
                const char* arg3, const char* arg4);
}
