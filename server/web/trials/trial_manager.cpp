/*
 * Runs one change on trial from start to end: Begin records it on disk and then marks it pending,
 * and a keep, a revert or the passed deadline ends it. Both ends settle the undo snapshot first,
 * clear pending_ next and remove the record last, so a failed commit or restore leaves the trial
 * pending. The public methods take mutex_ themselves; RevertLocked runs under the lock its caller
 * holds.
 */
#include "server/web/trials/trial_manager.h"

#include <algorithm>

#include "server/web/server_log.h"
#include "server/web/sessions/random_token.h"

namespace web {
namespace {

constexpr std::size_t kTrialIdBytes = 16;

// Two lowercase digits a byte, high half first: the byte 0x1f becomes "1f", so an id of 16 bytes
// is 32 characters long.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        // char may be signed: without the cast a byte such as 0xe3 could shift to a negative index
        // into kDigits.
        const auto value = static_cast<unsigned char>(byte);
        text += kDigits[value >> 4];
        text += kDigits[value & 0x0f];
    }
    return text;
}

}  // namespace

tav_support::StatusOr<std::string> TrialManager::Begin(const std::string& api, int version,
                                                       std::int64_t seconds, const std::string& startedBy,
                                                       const std::string& startedFrom) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_) return tav_support::Status::Error("a trial change awaits keep or revert");
    const Instant now = clock_.Now();
    TrialRecord record;
    record.id = Hex(RandomBytes(kTrialIdBytes));
    record.api = api;
    record.version = version;
    record.startedBy = startedBy;
    record.startedFrom = startedFrom;
    record.seconds = seconds;
    record.deadlineWall = now.wall + seconds;
    record.deadlineSteady = now.steady + seconds;
    // Saved before pending_ is set: when the write fails, no trial is pending in memory and the
    // next Begin is not refused.
    const tav_support::Status saved = file_.Save(record);
    if (!saved.ok()) return saved.Prefixed("the trial cannot be stored");
    pending_ = record;
    return record.id;
}

bool TrialManager::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.has_value();
}

std::optional<TrialView> TrialManager::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_) return std::nullopt;
    TrialView view;
    view.record = *pending_;
    // With a deadline at 1060, a reading of 1045 gives 15 and one of 1063 gives 0, not -3; a trial
    // is overdue until the watch runs, or while its revert keeps failing.
    view.revertInSeconds = std::max<std::int64_t>(0, pending_->deadlineSteady - clock_.SteadyNow());
    return view;
}

TrialManager::Finished TrialManager::Keep(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_ || pending_->id != id) return Finished{Finish::UnknownId, ""};
    // The commit goes first: once the snapshot is dropped the change stands,
    // and a trial.json left alone by a crash here is removed at start.
    const tav_support::Status committed = undo_.Commit();
    if (!committed.ok()) return Finished{Finish::Failed, "the trial cannot be kept: " + committed.message()};
    pending_.reset();
    const tav_support::Status removed = file_.Remove();
    // The change is kept either way; the next start drops the stale file.
    if (!removed.ok()) LogLine("the trial is kept, but " + removed.message());
    return Finished{Finish::Done, ""};
}

TrialManager::Finished TrialManager::Revert(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the same lock as the revert, so a late request for a trial already ended
    // cannot touch a newer one.
    if (!pending_ || pending_->id != id) return Finished{Finish::UnknownId, ""};
    return RevertLocked(kRevertedByAdmin);
}

void TrialManager::RevertIfDue() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_ || clock_.SteadyNow() < pending_->deadlineSteady) return;
    const Finished finished = RevertLocked(kRevertedAtDeadline);
    // The trial stays pending, so the next run tries again.
    if (finished.result != Finish::Done) LogLine(finished.why);
}

// The caller holds mutex_ and has seen pending_ set. std::mutex is not recursive, so nothing here
// may call a public method of this class.
TrialManager::Finished TrialManager::RevertLocked(const std::string& how) {
    const tav_support::Status restored = undo_.Restore();
    if (!restored.ok())
        return Finished{Finish::Failed, "the trial cannot be reverted: " + restored.message()};
    // Copied out, as the reset destroys the record the event still needs.
    const TrialRecord trial = *pending_;
    pending_.reset();
    if (!events_.Reverted(trial, how))
        LogLine("cannot append the event of the reverted trial to the event log");
    const tav_support::Status removed = file_.Remove();
    if (!removed.ok()) LogLine("the trial is reverted, but " + removed.message());
    // What the web server serves follows the stores put back.
    const StoresCheck checked = front_.CheckStores(httpd::ReloadWhen::Always);
    if (checked.outcome == StoresCheck::Outcome::Accepted) {
        if (!front_.ServeChecked(checked)) LogLine("the web server could not load the reverted stores");
    } else if (checked.outcome == StoresCheck::Outcome::Refused) {
        LogLine("the reverted stores render a config the web server refuses: " + checked.why);
    }
    // Done speaks for the stores alone: a lost event or a trial file left behind is logged and
    // does not turn the revert into a failure.
    return Finished{Finish::Done, ""};
}

}  // namespace web
