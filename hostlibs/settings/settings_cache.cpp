/*
 * Answers a lookup from one remembered parse, or reads the file afresh and decides whether the
 * result may be remembered. Read compares the file's status under the mutex but reads and parses
 * with it released, so a slow read does not hold up other threads, though two of them may read the
 * same file at once. The maps handed out are shared and const, so a caller can keep one after the
 * cache has replaced it. There is a single slot: storing another path's parse displaces the
 * earlier one.
 */
#include "hostlibs/settings/settings_cache.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>

#include "support/files/file_io.h"

namespace nimb_platform {
namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The change time is compared too because programs can set a modification time back.
bool SameFileUnchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

// Whether a file last changed at changed, read from readStart on, can be
// told apart from any later change by its change time.
bool HasSettled(const timespec& changed, const timespec& readStart) {
    // A change at 100.5 s has settled for a read starting at 102.5 s, but not for one at 102.4 s.
    return changed.tv_sec + SettingsFileCache::kSettleTime < readStart.tv_sec ||
           (changed.tv_sec + SettingsFileCache::kSettleTime == readStart.tv_sec &&
            changed.tv_nsec <= readStart.tv_nsec);
}

// Local file systems whose status always tells the file's latest change.
bool StatusIsCurrent(const struct statfs& fileSystem) {
    switch (static_cast<unsigned long>(fileSystem.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

}  // namespace

SettingsFileCache::SettingsFileCache(std::function<timespec()> now) : now_(std::move(now)) {}

timespec SettingsFileCache::CoarseWallClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

SettingsFileCache::Lookup SettingsFileCache::Read(const tav_support::RootedPath& path) {
    const std::string where = path.Display();
    struct stat status {};
    // A failed call is not reported here; the read below tells a missing file from an unreadable
    // one.
    const bool found = ::fstatat(AT_FDCWD, where.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (found) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (where == cachedPath_ && SameFileUnchanged(status, cachedStatus_)) return {cachedEntries_, true};
    }

    // Taken before the read: a later clock value could make a change during a long read look
    // settled.
    const timespec readStart = now_();
    std::string text;
    int error = 0;
    struct stat statusAfterRead {};
    struct statfs fileSystem {};
    Lookup fresh;
    switch (tav_support::ReadWholeFile(path, text, error, statusAfterRead, fileSystem)) {
        case tav_support::ReadResult::Failed:
            throw tav_support::FileReadError(path, error);
        case tav_support::ReadResult::Missing:
            fresh.entries = std::make_shared<const SettingsMap>();
            return fresh;
        case tav_support::ReadResult::Ok:
            fresh.entries = std::make_shared<const SettingsMap>(ReadSettings(text));
            break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (StatusIsCurrent(fileSystem) && HasSettled(statusAfterRead.st_ctim, readStart)) {
        cachedPath_ = where;
        // The status that came with the read is stored, since the file may have changed after the
        // first one was taken.
        cachedStatus_ = statusAfterRead;
        cachedEntries_ = fresh.entries;
    } else if (where == cachedPath_) {
        // Drops this path's earlier parse when the new one cannot be kept; an entry for another
        // path stays.
        cachedPath_.clear();
        cachedEntries_.reset();
    }
    return fresh;
}

}  // namespace nimb_platform
