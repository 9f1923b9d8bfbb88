#include "hostlibs/eventlog/event_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "hostlibs/eventlog/log_lines.h"
#include "support/files/file_io.h"
#include "support/json/strict_json.h"

namespace event_log {
namespace {

using tav_support::RootedPath;
using tav_support::Status;
using tav_support::StatusOr;
using tav_support::UniqueFd;

// As the writer: a log rotated away this many times in a row while it was
// opened would take writers that rotate without end.
constexpr int kMaxOpenAttempts = 64;

Status OpenFailure(const RootedPath& path, int error) {
    return Status::Error(
        "cannot open " + path.Display() + ": " + tav_support::FileErrorCategory().message(error), error);
}

// The log and its old files, open, newest first; a missing one is left out.
struct OpenFiles {
    std::vector<UniqueFd> held;
    std::vector<FileSpan> spans;
};

bool SameFile(int fd, const RootedPath& path, bool& same) {
    int error = 0;
    UniqueFd named(tav_support::OpenRegularFile(path, O_RDONLY, 0, error));
    if (!named.IsOpen()) {
        if (error != ENOENT) return false;
        same = false;
        return true;
    }
    struct stat held {};
    struct stat now {};
    if (::fstat(fd, &held) != 0 || ::fstat(named.Get(), &now) != 0) return false;
    same = held.st_dev == now.st_dev && held.st_ino == now.st_ino;
    return true;
}

int LockShared(int fd, int operation) {
    int result = 0;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Adds the open file fd to files, with the end of its whole lines.
Status Add(OpenFiles& files, UniqueFd fd) {
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return Status::FromErrno("cannot read the event log");
    const StatusOr<off_t> end = EndOfLastWholeLine(fd.Get(), info.st_size);
    if (!end.ok()) return end.status();
    files.spans.push_back({fd.Get(), *end});
    files.held.push_back(std::move(fd));
    return Status::Ok();
}

// Opens the log and its old files while holding the log's lock shared: a
// rotation runs under the same lock taken exclusive, so the set opened is
// one that no rotation was halfway through.
StatusOr<OpenFiles> OpenAll(const RootedPath& log, int keptFiles) {
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        OpenFiles files;
        int error = 0;
        UniqueFd current(tav_support::OpenRegularFile(log, O_RDONLY, 0, error));
        if (!current.IsOpen() && error != ENOENT) return OpenFailure(log, error);
        if (current.IsOpen()) {
            if (LockShared(current.Get(), LOCK_SH) != 0)
                return Status::FromErrno("cannot lock " + log.Display());
            bool same = false;
            if (!SameFile(current.Get(), log, same)) return Status::FromErrno("cannot open " + log.Display());
            if (!same) continue;  // rotated while this waited for the lock
        }
        for (int generation = 1; generation <= keptFiles; ++generation) {
            const RootedPath old = log.Sibling(log.relative + "." + std::to_string(generation));
            UniqueFd oldFile(tav_support::OpenRegularFile(old, O_RDONLY, 0, error));
            if (!oldFile.IsOpen()) {
                if (error == ENOENT) continue;  // not yet rotated this far, or a rotation cut short
                return OpenFailure(old, error);
            }
            const Status added = Add(files, std::move(oldFile));
            if (!added.ok()) return added;
        }
        if (current.IsOpen()) {
            const int fd = current.Get();
            OpenFiles ordered;
            Status added = Add(ordered, std::move(current));
            if (!added.ok()) return added;
            for (UniqueFd& old : files.held) ordered.held.push_back(std::move(old));
            for (const FileSpan& span : files.spans) ordered.spans.push_back(span);
            if (LockShared(fd, LOCK_UN) != 0) return Status::FromErrno("cannot unlock " + log.Display());
            return ordered;
        }
        return files;
    }
    return Status::Error(log.Display() + " was rotated again each time it was opened");
}

bool IsEventId(const std::string& id) {
    if (id.size() < 3 || id.size() > 10 || id.compare(0, 2, "0x") != 0) return false;
    for (size_t i = 2; i < id.size(); ++i) {
        const char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The event a line holds, or nothing when the line is not one.
std::optional<StoredEvent> ParseEvent(const std::string& line, std::uint64_t sequence) {
    const StatusOr<Json::Value> parsed =
        tav_support::ReadStrictJson(line, tav_support::DuplicateKeys::kLastWins);
    if (!parsed.ok() || !parsed->isObject()) return std::nullopt;
    const Json::Value& value = *parsed;
    const Json::Value& id = value["id"];
    const Json::Value& args = value["args"];
    const Json::Value& time = value["time"];
    if (!id.isString() || !IsEventId(id.asString()) || !args.isArray()) return std::nullopt;
    if (!time.isNull() && !time.isString()) return std::nullopt;
    StoredEvent event;
    event.sequence = sequence;
    event.id = id.asString();
    event.time = time.isString() ? time.asString() : "";
    for (const Json::Value& arg : args) {
        if (!arg.isString()) return std::nullopt;
        event.args.push_back(arg.asString());
    }
    return event;
}

// How much a probe of the search below reads: many lines, and the end of
// the search, where the backward reading takes over.
constexpr off_t kProbeBytes = 64 * 1024;

struct NumberedLineStart {
    off_t start = 0;
    std::uint64_t sequence = 0;
};

// The first line that starts at or after from and before limit and carries a
// number, looked for in the kProbeBytes from there; nothing when none is.
StatusOr<std::optional<NumberedLineStart>> NumberedLineFrom(FileSpan span, off_t from, off_t limit) {
    const off_t readStart = from > 0 ? from - 1 : 0;  // the newline that may end the line before
    const off_t readEnd = std::min(span.end, readStart + kProbeBytes);
    std::string bytes(static_cast<size_t>(readEnd - readStart), '\0');
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t got =
            ::pread(span.fd, &bytes[done], bytes.size() - done, readStart + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status::FromErrno("cannot read the event log");
        if (got == 0) return Status::Error("the event log ended while it was read");
        done += static_cast<size_t>(got);
    }
    size_t position = 0;
    if (from > 0) {
        const size_t newline = bytes.find('\n');
        if (newline == std::string::npos) return std::optional<NumberedLineStart>();
        position = newline + 1;
    }
    while (position < bytes.size() && readStart + static_cast<off_t>(position) < limit) {
        const size_t newline = bytes.find('\n', position);
        const std::string_view line(bytes.data() + position,
                                    (newline == std::string::npos ? bytes.size() : newline) - position);
        if (const std::optional<std::uint64_t> stored = StoredSequence(line))
            return std::optional<NumberedLineStart>(
                NumberedLineStart{readStart + static_cast<off_t>(position), *stored});
        if (newline == std::string::npos) break;
        position = newline + 1;
    }
    return std::optional<NumberedLineStart>();
}

// Where the backward reading of span for a page before before may start: the
// start of a numbered line at or past before, found by halving the span on
// the numbers of the lines (they grow through a file), so a page far back in
// a full file reads some kilobytes rather than the file. Lines from there on
// are all too new for the page. The search stops where probes find no
// numbered line (a stretch of lines written before numbers, or not events);
// the backward reading then goes through that stretch. next becomes the
// number of the line before the one found.
StatusOr<FileSpan> SpanBefore(FileSpan span, std::uint64_t before, std::uint64_t& next) {
    off_t low = 0;
    off_t high = span.end;
    while (high - low > kProbeBytes) {
        const off_t middle = low + (high - low) / 2;
        const StatusOr<std::optional<NumberedLineStart>> probe = NumberedLineFrom(span, middle, high);
        if (!probe.ok()) return probe.status();
        if (!probe->has_value()) break;
        const NumberedLineStart& found = **probe;
        if (found.sequence >= before) {
            high = found.start;
            next = found.sequence > 0 ? found.sequence - 1 : 0;
        } else {
            low = found.start + 1;
        }
    }
    return FileSpan{span.fd, high};
}

// The number of the newest line of files: stored in it, or counted from
// the nearest line before it that has one.
StatusOr<std::uint64_t> NewestSequence(const OpenFiles& files) {
    std::uint64_t unnumbered = 0;
    for (const FileSpan& span : files.spans) {
        const StatusOr<std::optional<std::uint64_t>> last = LastSequenceIn(span, unnumbered);
        if (!last.ok()) return last.status();
        if (last->has_value()) return **last;
    }
    return unnumbered;
}

}  // namespace

EventReader::EventReader(tav_support::RootedPath log, int keptFiles)
    : log_(std::move(log)), keptFiles_(keptFiles) {}

StatusOr<EventPage> EventReader::Page(std::optional<std::uint64_t> before, std::size_t limit) const {
    const StatusOr<OpenFiles> files = OpenAll(log_, keptFiles_);
    if (!files.ok()) return files.status();
    const StatusOr<std::uint64_t> newest = NewestSequence(*files);
    if (!newest.ok()) return newest.status();

    EventPage page;
    // The number the next line read takes when it stores none.
    std::uint64_t next = *newest;
    std::optional<std::uint64_t> lastTaken;
    std::string line;
    for (const FileSpan& span : files->spans) {
        if (before.has_value()) {
            // A file whose first line is at or past before holds nothing
            // for this page: its lines only number up from there.
            const StatusOr<std::string> first = FirstLineOf(span);
            if (!first.ok()) return first.status();
            const std::optional<std::uint64_t> firstSequence = StoredSequence(*first);
            if (firstSequence.has_value() && *firstSequence >= *before) {
                next = *firstSequence > 0 ? *firstSequence - 1 : 0;
                continue;
            }
        }
        FileSpan toRead = span;
        if (before.has_value()) {
            const StatusOr<FileSpan> narrowed = SpanBefore(span, *before, next);
            if (!narrowed.ok()) return narrowed.status();
            toRead = *narrowed;
        }
        BackwardLines lines(toRead);
        while (lines.Next(line)) {
            const std::optional<std::uint64_t> stored = StoredSequence(line);
            const std::uint64_t sequence = stored.has_value() ? *stored : next;
            next = sequence > 0 ? sequence - 1 : 0;
            if (before.has_value() && sequence >= *before) continue;
            std::optional<StoredEvent> event;
            // A number out of order (a file edited by hand) would show one
            // event twice or page in a loop: such a line counts as not an event.
            if (!lastTaken.has_value() || sequence < *lastTaken) event = ParseEvent(line, sequence);
            if (!event.has_value()) {
                ++page.skippedLines;
                continue;
            }
            if (page.events.size() == limit) {
                page.nextBefore = page.events.back().sequence;
                return page;
            }
            lastTaken = sequence;
            page.events.push_back(std::move(*event));
        }
        if (!lines.status().ok()) return lines.status();
    }
    return page;
}

}  // namespace event_log
