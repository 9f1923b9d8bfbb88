// The one pending trial change: a "set" whose undo snapshot is held past its
// answer, until it is kept, reverted, or its deadline passes.
//
//   set ?trial=S, checked  -> Begin: trial.json written, the snapshot held
//   any set while pending  -> refused (Pending())
//   Keep(id)               -> the snapshot committed, trial.json removed
//   Revert(id), deadline   -> the snapshot restored, event 0x11B01025,
//                             trial.json removed, the web server reloaded
//
// The order of the two files is what a crash leaves clean: the snapshot is
// there before trial.json is written and goes before trial.json is removed,
// so a start finds either a snapshot (with or without trial.json) it puts
// back, or trial.json alone, left by a keep or revert that finished its
// store work. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "server/web/routing/web_server_front.h"
#include "server/web/sessions/clock.h"
#include "server/web/trials/trial_store.h"
#include "server/web/undo/store_undo.h"
#include "support/status.h"

namespace web {

// The event of a trial reverted: [started_by, address, "<API> <VERSION>", how].
constexpr unsigned kTrialRevertedEvent = 0x11B01025;

// The seconds a trial may be given.
constexpr std::int64_t kTrialMinSeconds = 15;
constexpr std::int64_t kTrialMaxSeconds = 600;

// How a trial ended without being kept, as its event says.
constexpr char kRevertedByAdmin[] = "revert";
constexpr char kRevertedAtDeadline[] = "deadline";
constexpr char kRevertedAtRestart[] = "restart";

class TrialEvents {
public:
    virtual ~TrialEvents() = default;
    // Records that trial was reverted, how; false when it could not be.
    virtual bool Reverted(const TrialRecord& trial, const std::string& how) = 0;
};

// A pending trial as GET /trial shows it.
struct TrialView {
    TrialRecord record;
    std::int64_t revertInSeconds = 0;
};

class TrialManager {
public:
    // Every part must outlive the manager; undo is the one the sets use.
    TrialManager(StoreUndo& undo, WebServerFront& front, TrialFile& file, const Clock& clock,
                 TrialEvents& events)
        : undo_(undo), front_(front), file_(file), clock_(clock), events_(events) {}

    // Called by the set, under its lock, once its stores are checked: holds
    // the snapshot it took as a trial of seconds and returns the trial's id.
    // On failure nothing is pending and the caller restores the stores.
    tav_support::StatusOr<std::string> Begin(const std::string& api, int version, std::int64_t seconds,
                                             const std::string& startedBy, const std::string& startedFrom);

    bool Pending() const;
    std::optional<TrialView> Current() const;

    enum class Finish { Done, UnknownId, Failed };
    struct Finished {
        Finish result = Finish::Failed;
        std::string why;  // of a failure
    };
    // Keeps the pending trial that has id: its stores stand.
    Finished Keep(const std::string& id);
    // Puts the stores back as they were before the pending trial with id.
    Finished Revert(const std::string& id);
    // Reverts the pending trial when its deadline has come; run periodically.
    void RevertIfDue();

private:
    Finished RevertLocked(const std::string& how);

    StoreUndo& undo_;
    WebServerFront& front_;
    TrialFile& file_;
    const Clock& clock_;
    TrialEvents& events_;
    mutable std::mutex mutex_;  // guards pending_ and every step of a keep or revert
    std::optional<TrialRecord> pending_;
};

}  // namespace web
