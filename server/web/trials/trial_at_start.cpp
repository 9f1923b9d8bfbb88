/*
 * Finishes at start what an interrupted trial or set left behind: it reads the trial record, puts
 * the stores back, appends the matching event and removes the record last. The returned line tells
 * what was done and is empty when there was nothing to do.
 */
#include "server/web/trials/trial_at_start.h"

#include <optional>

#include "hostapi/event_log.h"
#include "server/web/undo/undo_at_start.h"

namespace web {
namespace {

// The type and level the module's own events carry.
constexpr int kEventType = 2;
constexpr int kEventLevel = 1;

}  // namespace

// The api and version share one event argument, so "x" and 2 become "x 2". True means NIMBLogSet1
// returned 0.
bool EventLogTrialEvents::Reverted(const TrialRecord& trial, const std::string& how) {
    const std::string change = trial.api + " " + std::to_string(trial.version);
    return NIMBLogSet1(kEventType, kEventLevel, kTrialRevertedEvent, trial.startedBy.c_str(),
                       trial.startedFrom.c_str(), change.c_str(), how.c_str()) == 0;
}

tav_support::StatusOr<std::string> RecoverAtStart(const std::string& root) {
    TrialStore store(root);
    const tav_support::StatusOr<std::optional<TrialRecord>> trial = store.Load();
    // A record that cannot be read still leaves its snapshot to be put back
    // below; only the event then lacks its names.
    const std::optional<TrialRecord> pending = trial.ok() ? *trial : std::nullopt;
    const tav_support::StatusOr<std::string> undone = RecoverUndoAtStart(root);
    // Returning here leaves the trial record in place for the next start.
    if (!undone.ok()) return undone.status();
    std::string line = *undone;
    if (!undone->empty()) {
        // An unreadable record still counts as a trial, and its event then carries a default
        // TrialRecord.
        if (pending || !trial.ok()) {
            TrialRecord shown = pending.value_or(TrialRecord());
            EventLogTrialEvents events;
            if (!events.Reverted(shown, kRevertedAtRestart))
                line += "; cannot append the event of the reverted trial to the event log";
            line = "a trial change that was neither kept nor reverted was reverted at start (" + line + ")";
        } else {
            const tav_support::Status recorded = RecordUndoneAtStart(*undone);
            if (!recorded.ok()) line += "; " + recorded.message();
        }
    }
    // Also reached when nothing was undone, which clears a record left without a snapshot.
    if (!trial.ok() || pending) {
        const tav_support::Status removed = store.Remove();
        if (!removed.ok()) return removed.Prefixed("cannot remove the finished trial's record");
    }
    if (!trial.ok()) line += (line.empty() ? "" : "; ") + trial.status().message() + ", removed";
    return line;
}

}  // namespace web
