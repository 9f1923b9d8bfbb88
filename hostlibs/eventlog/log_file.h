// The event log's file: whole lines appended under an flock on the log
// itself, the file kept at mode 0640, and rotated once it would grow past a
// size, keeping a number of old files beside it (events.jsonl.1 the newest,
// up to events.jsonl.4 the oldest).
//
// Every step that changes the files runs under the lock that appends take,
// so writers in several processes (serve and an "apihost call" at once)
// never lose a line, split one, or write into a file that was rotated away
// while they waited. A writer killed in mid-rotation leaves every line in
// place; the next rotation finishes its work before it starts its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/files/root.h"

namespace event_log {

// How large the log may grow and how many old files stay beside it (with
// none, the log is never rotated).
struct Rotation {
    off_t maxBytes = off_t{16} * 1024 * 1024;
    int keptFiles = 4;
};

// The mode of the log: the events name users and addresses, which local
// users have no business reading.
constexpr mode_t kLogMode = 0640;

class LogFile {
public:
    LogFile(tav_support::RootedPath path, Rotation rotation);

    // Appends line (a whole line, newline included) and syncs it to disk.
    // A log that already holds some lines and would grow past maxBytes is
    // rotated first, so no file holds more than maxBytes unless one line
    // alone is longer. False when the line is not recorded; nothing of it is
    // left behind then.
    bool Append(const std::string& line) const;

    // Appends the compact JSON object jsonObject (no newline) as one line
    // with its sequence number put first (hostlibs/eventlog/log_lines.h):
    // one more than the last line's, found under the same lock, so numbers
    // never repeat or skip, also across a rotation. The number is in the
    // line itself, so a crash at any moment leaves numbers and lines agreeing.
    bool AppendNumbered(const std::string& jsonObject) const;

private:
    // Makes the line to append from the log as it stands under the lock:
    // its descriptor and the end of its last whole line.
    using LineMaker = std::function<bool(int fd, off_t end, std::string& line)>;
    bool AppendMade(const LineMaker& makeLine) const;
    // The number the next line takes, given the log's open descriptor and
    // the end of its whole lines.
    bool NextSequence(int fd, off_t end, std::uint64_t& sequence) const;

    tav_support::RootedPath path_;
    Rotation rotation_;
};

}  // namespace event_log
