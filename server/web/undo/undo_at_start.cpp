/*
 * Settles at start what an interrupted set left behind, then reports it. RecoverUndoAtStart comes
 * first, and the line it returns is what RecordUndoneAtStart takes for the event log.
 */
#include "server/web/undo/undo_at_start.h"

#include "hostapi/event_log.h"
#include "server/web/undo/undo_snapshot.h"

namespace web {
namespace {

// The type and level the module's own events carry.
constexpr int kEventType = 2;
constexpr int kEventLevel = 1;

}  // namespace

tav_support::StatusOr<std::string> RecoverUndoAtStart(const std::string& root) {
    UndoSnapshot snapshot(root);
    const tav_support::StatusOr<bool> complete = snapshot.Complete();
    if (!complete.ok()) return complete.status().Prefixed("cannot look for a set that did not finish");
    // No manifest means Take did not finish, so the set had not yet written a store and there is
    // nothing to put back. A start without a snapshot folder comes this way too, and the drop then
    // does nothing.
    if (!*complete) {
        const tav_support::Status dropped = snapshot.DropIncomplete();
        if (!dropped.ok()) return dropped.Prefixed("cannot remove a half-written undo snapshot");
        return std::string();
    }
    const tav_support::Status restored = snapshot.Restore();
    if (!restored.ok()) return restored.Prefixed("a set that did not finish could not be undone at start");
    std::string stores;
    // The separator is left out while the text is still empty, so three stores join as "a, b, c".
    for (const std::string& store : UndoneStores()) stores += (stores.empty() ? "" : ", ") + store;
    return "a set that did not finish was undone at start: " + stores + " are as they were before it";
}

tav_support::Status RecordUndoneAtStart(const std::string& line) {
    if (NIMBLogSet1(kEventType, kEventLevel, kSetUndoneAtStartEvent, line.c_str(), "", "", "") != 0)
        return tav_support::Status::Error("cannot append the event of the undone set to the event log");
    return tav_support::Status::Ok();
}

}  // namespace web
