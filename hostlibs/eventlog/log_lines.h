// Reading the event log's files by whole lines, and the sequence number each
// line carries.
//
// Every line the log's writer appends begins with its number: {"seq":N,...}.
// The numbers count every line ever appended, one up from the line before,
// across rotations (the first line of a new log follows the last one of
// events.jsonl.1), so a number names one event for good, whichever file it
// has moved to since. A line without a number (written before lines were
// numbered, or one that does not parse) takes the number one below the line
// after it; the writer and the reader count such lines the same way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/status.h"

namespace event_log {

// The bytes of one open file the lines are read from: [0, end), end being
// just past the last newline (a torn last line is not yet a line).
struct FileSpan {
    int fd = -1;
    off_t end = 0;
};

// The lines of a span from the last to the first, read backwards in blocks,
// so that a reader of the newest lines touches only the end of the file.
class BackwardLines {
public:
    explicit BackwardLines(FileSpan span) : span_(span), bufferStart_(span.end) {}

    // The next line toward the start, without its newline; false at the
    // start of the file, or when a read fails (then status() says why).
    bool Next(std::string& line);
    const tav_support::Status& status() const { return status_; }

private:
    bool Fill();

    FileSpan span_;
    // The bytes of the file from bufferStart_ that are read and not yet
    // given out; everything from there on has been.
    off_t bufferStart_;
    std::string buffer_;
    tav_support::Status status_ = tav_support::Status::Ok();
};

// The number at the start of a line, when it has one.
std::optional<std::uint64_t> StoredSequence(std::string_view line);

// The line's text with its number put first: "{" followed by the members of
// jsonObject (a compact JSON object's text). jsonObject must start with '{'.
std::string NumberedLine(std::uint64_t sequence, const std::string& jsonObject);

// Where the end of the last whole line of fd lies, for a file of size bytes.
tav_support::StatusOr<off_t> EndOfLastWholeLine(int fd, off_t size);

// The number of the last line of span, when a line of it carries a number:
// that one plus the lines after it that carry none. Lines read without
// finding one are added to unnumbered, so that a caller can go on to the
// older file before it.
tav_support::StatusOr<std::optional<std::uint64_t>> LastSequenceIn(FileSpan span, std::uint64_t& unnumbered);

// The first line of span (without its newline), read from the front.
tav_support::StatusOr<std::string> FirstLineOf(FileSpan span);

}  // namespace event_log
