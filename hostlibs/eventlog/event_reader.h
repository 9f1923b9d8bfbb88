// Pages of the event log, newest first, read across the log and its old
// files (events.jsonl, then .1 up to the oldest kept).
//
// Each event is named by its sequence number (hostlibs/eventlog/log_lines.h),
// which stays with it when the log is rotated, so a page asked for "before
// N" goes on exactly where the previous page stopped, whatever was appended
// or rotated between the two. The files are read backwards from their ends
// in blocks, and the reading stops once the page is full: a page of the
// newest events reads a block or two of the log. A page further back skips
// each old file whose first line is already too new for it, and finds its
// place in the file that holds it by halving that file on the numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/files/root.h"
#include "support/status.h"

namespace event_log {

struct StoredEvent {
    std::uint64_t sequence = 0;
    std::string time;  // as stored: UTC
    std::string id;    // "0x" and hex digits
    std::vector<std::string> args;
};

struct EventPage {
    std::vector<StoredEvent> events;  // newest first
    // Where the next page starts (its "before"); none when no older event is left.
    std::optional<std::uint64_t> nextBefore;
    // Lines met on the way that are not an event (not an object with a
    // text "id" of hex digits and texts as "args"): left out, only counted.
    std::size_t skippedLines = 0;
};

class EventReader {
public:
    // log: the current log file; keptFiles: how many old files may lie beside it.
    EventReader(tav_support::RootedPath log, int keptFiles);

    // Up to limit events (limit >= 1) with sequence numbers below before
    // (every event when none), newest first. A missing log reads as empty.
    tav_support::StatusOr<EventPage> Page(std::optional<std::uint64_t> before, std::size_t limit) const;

private:
    tav_support::RootedPath log_;
    int keptFiles_;
};

}  // namespace event_log
