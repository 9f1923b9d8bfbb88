// The trial changes of one serve: the record on disk, the event log, the
// manager on the sets' undo, and the watch that reverts a trial at its
// deadline (checked every second on a thread of its own).
#pragma once

#include <memory>
#include <string>

#include "server/web/routing/web_server_front.h"
#include "server/web/sessions/clock.h"
#include "server/web/sessions/periodic_task.h"
#include "server/web/trials/trial_at_start.h"
#include "server/web/trials/trial_manager.h"
#include "server/web/trials/trial_store.h"
#include "server/web/undo/store_undo.h"

namespace web {

class TrialHost {
public:
    // undo, front and clock must outlive the host.
    TrialHost(const std::string& root, StoreUndo& undo, WebServerFront& front, const Clock& clock)
        : store_(root), manager_(undo, front, store_, clock, events_) {}

    TrialManager& Manager() { return manager_; }
    // Starts and stops the deadline watch; stop it before the web server goes.
    void WatchDeadline();
    void StopWatch() { watch_.reset(); }

private:
    TrialStore store_;
    EventLogTrialEvents events_;
    TrialManager manager_;
    std::unique_ptr<PeriodicTask> watch_;
};

}  // namespace web
