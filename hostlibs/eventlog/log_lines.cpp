/*
 * Walks an open log's whole lines from either end, and puts sequence numbers into lines or parses
 * them back out. Backward reading goes through Next, which takes lines off the tail of a buffer
 * and has Fill put an older block in front when no complete line is left. LastSequenceIn drives
 * that walk and tests lines with StoredSequence until one carries a number. Reads use pread, so
 * the descriptor's own file position is neither used nor moved. The backward walk needs a span
 * that ends just after a newline, the offset EndOfLastWholeLine finds.
 */
#include "hostlibs/eventlog/log_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace event_log {
namespace {

using tav_support::Status;
using tav_support::StatusOr;

// A block of the file read at a time: the newest page of events fits in a
// block or two.
constexpr off_t kBlockSize = 64 * 1024;

const char kSequencePrefix[] = "{\"seq\":";

// Reads exactly size bytes at offset into text.
Status ReadAt(int fd, off_t offset, size_t size, char* text) {
    // pread may return fewer bytes than asked, so the loop continues from done.
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, text + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status::FromErrno("cannot read the event log");
        if (got == 0) return Status::Error("the event log ended while it was read");
        done += static_cast<size_t>(got);
    }
    return Status::Ok();
}

}  // namespace

bool BackwardLines::Fill() {
    if (!status_.ok() || bufferStart_ == 0) return false;
    // A span ending at 150000 is read from 84464, then 18928, then 0, the last block being
    // shorter.
    const off_t start = bufferStart_ > kBlockSize ? bufferStart_ - kBlockSize : 0;
    std::string block(static_cast<size_t>(bufferStart_ - start), '\0');
    status_ = ReadAt(span_.fd, start, block.size(), &block[0]);
    // The failed status is kept, so later calls stop at the check above instead of reading again.
    if (!status_.ok()) return false;
    buffer_.insert(0, block);
    bufferStart_ = start;
    return true;
}

bool BackwardLines::Next(std::string& line) {
    if (buffer_.empty() && !Fill()) return false;
    for (;;) {
        // The buffer ends with the newline of the line to give out.
        const size_t lineEnd = buffer_.size() - 1;
        // Searching from before the closing newline finds the end of the older line: in "a\nbc\n"
        // lineEnd is 4 and previous is 1, so "bc" is given out and "a\n" stays. When lineEnd is 0,
        // lineEnd - 1 would wrap and find the closing newline itself.
        const size_t previous = lineEnd == 0 ? std::string::npos : buffer_.rfind('\n', lineEnd - 1);
        if (previous != std::string::npos) {
            line.assign(buffer_, previous + 1, lineEnd - previous - 1);
            buffer_.resize(previous + 1);
            return true;
        }
        if (bufferStart_ == 0) {
            line.assign(buffer_, 0, lineEnd);
            buffer_.clear();
            return true;
        }
        if (!Fill()) return false;
    }
}

std::optional<std::uint64_t> StoredSequence(std::string_view line) {
    const std::string_view prefix(kSequencePrefix);
    if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::uint64_t value = 0;
    size_t position = prefix.size();
    const size_t firstDigit = position;
    for (; position < line.size() && line[position] >= '0' && line[position] <= '9'; ++position) {
        const std::uint64_t digit = static_cast<std::uint64_t>(line[position] - '0');
        // Checked before multiplying, so value cannot wrap: 18446744073709551615 still fits, while
        // a last digit of 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Digits, then the next member or the end of the object; no leading zero.
    if (position == firstDigit || position == line.size()) return std::nullopt;
    if (line[firstDigit] == '0' && position - firstDigit > 1) return std::nullopt;
    if (line[position] != ',' && line[position] != '}') return std::nullopt;
    return value;
}

std::string NumberedLine(std::uint64_t sequence, const std::string& jsonObject) {
    std::string line = kSequencePrefix + std::to_string(sequence);
    // "{}" has no member to follow the number.
    if (jsonObject.size() > 2) line += ",";
    // The prefix already opens the object, so the copy skips jsonObject's own brace: {"a":1} with
    // 7 becomes {"seq":7,"a":1}.
    line.append(jsonObject, 1, std::string::npos);
    return line;
}

StatusOr<off_t> EndOfLastWholeLine(int fd, off_t size) {
    char buffer[4096];
    off_t position = size;
    while (position > 0) {
        const off_t start =
            position > static_cast<off_t>(sizeof buffer) ? position - static_cast<off_t>(sizeof buffer) : 0;
        const Status read = ReadAt(fd, start, static_cast<size_t>(position - start), buffer);
        if (!read.ok()) return read;
        // i is one past the byte tested, so a newline at offset 6 gives 7, the offset just after
        // it.
        for (off_t i = position - start; i > 0; --i) {
            if (buffer[i - 1] == '\n') return start + i;
        }
        position = start;
    }
    return off_t{0};
}

StatusOr<std::optional<std::uint64_t>> LastSequenceIn(FileSpan span, std::uint64_t& unnumbered) {
    BackwardLines lines(span);
    std::string line;
    std::uint64_t passed = 0;
    while (lines.Next(line)) {
        if (std::optional<std::uint64_t> stored = StoredSequence(line)) {
            // With two unnumbered lines after one holding 40, the result is 42, plus whatever
            // count the caller brought from newer files. A failed read leaves that count
            // untouched.
            unnumbered += passed;
            return std::optional<std::uint64_t>(*stored + unnumbered);
        }
        ++passed;
    }
    if (!lines.status().ok()) return lines.status();
    unnumbered += passed;
    return std::optional<std::uint64_t>();
}

StatusOr<std::string> FirstLineOf(FileSpan span) {
    std::string line;
    char block[4096];
    for (off_t position = 0; position < span.end;) {
        const size_t size = static_cast<size_t>(std::min<off_t>(sizeof block, span.end - position));
        const Status read = ReadAt(span.fd, position, size, block);
        if (!read.ok()) return read;
        const std::string_view got(block, size);
        const size_t newline = got.find('\n');
        // Without a newline the whole block is taken, so a long line is gathered over several
        // reads.
        line.append(got.substr(0, newline));
        if (newline != std::string_view::npos) break;
        position += static_cast<off_t>(size);
    }
    return line;
}

}  // namespace event_log
