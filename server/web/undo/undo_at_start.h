// What serve does with the stores' undo snapshot when it starts: a process
// that died between a set's first write and its commit left the snapshot
// on disk, and it is put back before any store is read or served.
//
//   tav_support::StatusOr<std::string> undone = web::RecoverUndoAtStart(root);
//   if (!undone.ok()) -> refuse to start, undone.status().message() says why
//   else if (!undone->empty()) -> print the line and RecordUndoneAtStart(*undone)
#pragma once

#include <string>

#include "support/status.h"

namespace web {

// The event of a set undone at start: args are the line that says so and
// three empty texts.
constexpr unsigned kSetUndoneAtStartEvent = 0x11B01027;

// When a complete snapshot is on disk, puts it back and returns the line
// that says so; "" when there was none. A snapshot that was never completed
// is removed. A crash while restoring leaves the manifest, so the next start
// restores every store again.
tav_support::StatusOr<std::string> RecoverUndoAtStart(const std::string& root);

// Appends the event of a set undone at start to the event log.
tav_support::Status RecordUndoneAtStart(const std::string& line);

}  // namespace web
