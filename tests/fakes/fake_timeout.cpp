// The fake time-out service (hostapi/timeout.h). The call is recorded through
// the Recorder first:
//   "PLIXConfSetTAVTimeout"        {timeout}
// As on the appliance, a time-out outside 1 to 65535 is refused; an accepted
// one is stored under "tavtimeout" in the in-memory settings file
// (fake_settings.h). A failing call changes nothing.
#include <string>

#include "hostapi/timeout.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/recorder.h"

namespace {

const char kTimeoutKey[] = "tavtimeout";

}  // namespace

extern "C" int PLIXConfSetTAVTimeout(int timeout) {
    if (fakes::Host().Enter("PLIXConfSetTAVTimeout", {std::to_string(timeout)})) return fakes::kFailed;
    // The time-out service takes only what the administration interface can use.
    if (timeout < 1 || timeout > 65535) return fakes::kFailed;
    fakes::SettingsStore::Instance().Put(kTimeoutKey, std::to_string(timeout));
    return 0;
}
