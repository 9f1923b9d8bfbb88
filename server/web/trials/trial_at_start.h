// What serve does with a pending trial change when it starts: the trial's
// stores are put back before anything is read or served, as after a stop
// or a crash nobody is left to keep it.
//
//   tav_support::StatusOr<std::string> line = web::RecoverAtStart(root);
//   if (!line.ok()) -> refuse to start, line.status().message() says why
//   else if (!line->empty()) -> print it (the event is appended already)
//
// What a start finds, by where the last process stopped:
//   snapshot, no trial.json   a set (or a trial before its record) cut short:
//                             put back, event 0x11B01027
//   snapshot and trial.json   a pending trial, or a revert cut short: put
//                             back, event 0x11B01025 "restart", trial.json removed
//   trial.json alone          a keep or revert that finished its store work:
//                             the stores stand, trial.json removed
#pragma once

#include <string>

#include "server/web/trials/trial_manager.h"
#include "support/status.h"

namespace web {

// The trial events appended to the host's event log.
class EventLogTrialEvents final : public TrialEvents {
public:
    bool Reverted(const TrialRecord& trial, const std::string& how) override;
};

tav_support::StatusOr<std::string> RecoverAtStart(const std::string& root);

}  // namespace web
