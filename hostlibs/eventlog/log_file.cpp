#include "hostlibs/eventlog/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "hostlibs/eventlog/log_lines.h"
#include "support/files/file_io.h"

namespace event_log {
namespace {

using tav_support::RootedPath;
using tav_support::UniqueFd;

// A writer that finds its log rotated away while it waited for the lock
// opens it again; this many times in a row would take writers that rotate
// without end, which a bounded log cannot need.
constexpr int kMaxOpenAttempts = 64;

enum class Place { kStillThere, kMoved, kFailed };

// Whether the open file fd is still the one at path. A writer that opened
// the log and then waited for the lock may hold, once it has the lock, the
// file a rotation renamed to .1 meanwhile.
Place PlaceOf(int fd, const RootedPath& path) {
    int error = 0;
    UniqueFd current(tav_support::OpenRegularFile(path, O_RDONLY, 0, error));
    if (!current.IsOpen()) return error == ENOENT ? Place::kMoved : Place::kFailed;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::fstat(current.Get(), &named) != 0) return Place::kFailed;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? Place::kStillThere : Place::kMoved;
}

std::string OldFileName(const std::string& name, int generation) {
    return name + "." + std::to_string(generation);
}

// Shifts every old file one place up and the log to .1, dropping the oldest
// of kept. The renames go from the oldest down, so a writer killed between
// two of them leaves one name free and every line in place: the first free
// name is where the cut rotation stopped, and this one goes on from there
// (a young log's first free name is simply the next one it needs). The
// folder is synced, so the new names are on disk before a new log is begun.
bool RotateIn(int folder, const std::string& name, int kept) {
    int firstFree = kept;
    for (int generation = 1; generation <= kept; ++generation) {
        struct stat info {};
        if (::fstatat(folder, OldFileName(name, generation).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (errno != ENOENT) return false;
        firstFree = generation;
        break;
    }
    for (int generation = firstFree; generation >= 1; --generation) {
        const std::string from = generation == 1 ? name : OldFileName(name, generation - 1);
        // renameat replaces the name itself and never follows a symlink.
        if (::renameat(folder, from.c_str(), folder, OldFileName(name, generation).c_str()) != 0)
            return false;
    }
    return ::fsync(folder) == 0;
}

bool Rotate(const RootedPath& path, int kept) {
    std::string name;
    int error = 0;
    UniqueFd folder = tav_support::OpenFolderOf(path, name, error);
    return folder.IsOpen() && RotateIn(folder.Get(), name, kept);
}

// Syncs the folder of path, so that the name of a log just begun is on disk
// with its first line.
bool SyncFolderOf(const RootedPath& path) {
    std::string name;
    int error = 0;
    UniqueFd folder = tav_support::OpenFolderOf(path, name, error);
    return folder.IsOpen() && ::fsync(folder.Get()) == 0;
}

}  // namespace

LogFile::LogFile(tav_support::RootedPath path, Rotation rotation)
    : path_(std::move(path)), rotation_(rotation) {}

bool LogFile::Append(const std::string& line) const {
    return AppendMade([&line](int, off_t, std::string& made) {
        made = line;
        return true;
    });
}

bool LogFile::AppendNumbered(const std::string& jsonObject) const {
    return AppendMade([this, &jsonObject](int fd, off_t end, std::string& made) {
        std::uint64_t sequence = 0;
        if (!NextSequence(fd, end, sequence)) return false;
        made = NumberedLine(sequence, jsonObject) + "\n";
        return true;
    });
}

bool LogFile::NextSequence(int fd, off_t end, std::uint64_t& sequence) const {
    std::uint64_t unnumbered = 0;
    tav_support::StatusOr<std::optional<std::uint64_t>> last = LastSequenceIn({fd, end}, unnumbered);
    // A new log goes on from the newest old file, and lines that carry no
    // number are counted back to one that does (or to the oldest line).
    for (int generation = 1; last.ok() && !last->has_value() && generation <= rotation_.keptFiles;
         ++generation) {
        int error = 0;
        UniqueFd old(tav_support::OpenRegularFile(path_.Sibling(OldFileName(path_.relative, generation)),
                                                  O_RDONLY, 0, error));
        if (!old.IsOpen()) {
            if (error == ENOENT) continue;  // a rotation cut short leaves a gap
            return false;
        }
        struct stat info {};
        if (::fstat(old.Get(), &info) != 0) return false;
        const tav_support::StatusOr<off_t> oldEnd = event_log::EndOfLastWholeLine(old.Get(), info.st_size);
        if (!oldEnd.ok()) return false;
        last = LastSequenceIn({old.Get(), *oldEnd}, unnumbered);
    }
    if (!last.ok()) return false;
    sequence = (last->has_value() ? **last : unnumbered) + 1;
    return true;
}

bool LogFile::AppendMade(const LineMaker& makeLine) const {
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        // Opened for reading too, to look at the last byte; never through a
        // symlink, and only a regular file (OpenRegularFile checks both
        // before the lock is taken, so a FIFO cannot make this wait).
        int error = 0;
        UniqueFd log(tav_support::OpenRegularFile(path_, O_RDWR | O_APPEND | O_CREAT, kLogMode, error));
        if (!log.IsOpen() || !tav_support::LockExclusive(log.Get())) return false;
        const Place place = PlaceOf(log.Get(), path_);
        if (place == Place::kFailed) return false;
        if (place == Place::kMoved) continue;

        struct stat info {};
        if (::fstat(log.Get(), &info) != 0) return false;
        // A log made before it was kept private is made so now.
        if ((info.st_mode & 07777) != kLogMode && ::fchmod(log.Get(), kLogMode) != 0) return false;
        // A writer killed in mid-line left a torn last line. Its event was
        // never reported recorded: cut it off, so that every line stays one
        // event.
        const tav_support::StatusOr<off_t> wholeLines = EndOfLastWholeLine(log.Get(), info.st_size);
        if (!wholeLines.ok()) return false;
        const off_t end = *wholeLines;
        if (end != info.st_size && ::ftruncate(log.Get(), end) != 0) return false;
        std::string line;
        if (!makeLine(log.Get(), end, line)) return false;
        const off_t lineSize = static_cast<off_t>(line.size());
        if (end > 0 && end + lineSize > rotation_.maxBytes && rotation_.keptFiles > 0) {
            if (!Rotate(path_, rotation_.keptFiles)) return false;
            continue;  // this file is now .1; the line begins a new log
        }
        if (end == 0 && !SyncFolderOf(path_)) return false;
        if (!tav_support::WriteAll(log.Get(), line.data(), line.size()) || ::fsync(log.Get()) != 0) {
            // Under the lock nobody else appended: cut back to where this
            // write started, so a failure leaves no half line. Best effort:
            // the event counts as not recorded either way.
            static_cast<void>(::ftruncate(log.Get(), end) == 0);
            return false;
        }
        return log.Close();
    }
    return false;
}

}  // namespace event_log
