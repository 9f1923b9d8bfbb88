// The time-out service of the administration interface.
#pragma once

extern "C" {
// Makes the system use the new time-out and stores it under "tavtimeout".
// 0 when applied, any other value on failure.
int PLIXConfSetTAVTimeout(int timeout);
}
