// The parsed settings file, kept between reads while it provably has not
// changed. Each lookup takes the file's status by its path (one system call)
// and answers from the last read only when the same file (device and inode)
// still has the same size, modification time and change time, and that
// change time lies at least kSettleTime before the read began. Any change to
// what the path names (a write, a truncation, another file renamed or linked
// into its place, a new file after a removal) sets the change time of the
// file it names to the time of the change, which is after that read began:
// so a file with a matching status is the file that was read, unchanged. A
// change in the same clock tick as the read, or within the coarse timestamps
// of some file systems, is caught by the settle time: such a file is read
// again at each lookup until it has settled. Only local file systems whose
// status is always current are trusted; on any other (NFS and the like,
// which may answer a status from a cache) every lookup reads the file.
// The one thing assumed is that the system clock is not stepped back past
// the file's last change.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hostlibs/settings/settings_format.h"
#include "support/files/root.h"

namespace nimb_platform {

class SettingsFileCache {
public:
    // A change this long before a read began has surely left its mark in
    // the change time (coarser file systems keep whole seconds, FAT two).
    static constexpr std::time_t kSettleTime = 2;

    // now: the wall clock as file systems stamp changes (CLOCK_REALTIME_COARSE).
    explicit SettingsFileCache(std::function<timespec()> now = CoarseWallClock);

    struct Lookup {
        std::shared_ptr<const SettingsMap> entries;  // empty when the file is missing
        bool fromCache = false;                      // answered without reading the file
    };
    // The settings stored at path. Throws FileReadError for a file that is
    // there but cannot be read, as a fresh read does.
    Lookup Read(const tav_support::RootedPath& path);

    static timespec CoarseWallClock();

private:
    std::function<timespec()> now_;
    std::mutex mutex_;
    std::string cachedPath_;  // empty: nothing cached
    struct stat cachedStatus_ {};
    std::shared_ptr<const SettingsMap> cachedEntries_;
};

}  // namespace nimb_platform
