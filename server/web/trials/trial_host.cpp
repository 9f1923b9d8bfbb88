#include "server/web/trials/trial_host.h"

#include <chrono>

namespace web {

void TrialHost::WatchDeadline() {
    // A second is the unit the trial's time is given and shown in.
    watch_ = std::make_unique<PeriodicTask>(std::chrono::seconds(1), [this] { manager_.RevertIfDue(); });
}

}  // namespace web
