// Folders and files that no user but one can have put in place or change.
// A process that runs as root and opens paths under a folder another user
// could write would follow that user's symlinks with root's rights; these
// helpers tell such a folder apart before anything under it is used, and
// make the folders below it so that nothing planted there is taken over.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "support/files/file_io.h"
#include "support/files/root.h"
#include "support/status.h"

namespace tav_support {

// What a path check reads of the file system: lstat, so that a test can
// stand in for it.
class PathLstat {
public:
    virtual ~PathLstat() = default;
    // 0 with info filled in, or the errno value of the failure.
    virtual int Lstat(const std::string& path, struct stat& info) const = 0;
};

class SystemPathLstat final : public PathLstat {
public:
    int Lstat(const std::string& path, struct stat& info) const override;
};

// Ok when only owner can change what the absolute folder path names: no
// part of it, from "/" down, is a symbolic link; path itself is a folder
// owned by owner that neither its group nor others may write; every folder
// above it is owned by owner and writable by no one else, unless it has the
// sticky bit (as /tmp has: others may add names there but not replace
// ours). Else a failure that names the folder and why. A missing tail of
// path passes, as nothing stands there yet: check again once it is made.
Status CheckPathHeldBy(const std::string& path, uid_t owner, const PathLstat& lstat);

// How MakeOwnFolder treats a folder it finds.
enum class SharedWrite {
    Refuse,  // a folder its group or others may write is refused
    Allow,   // only the owner counts (a process that is no more than its user)
};

// Opens folder, folder by folder from its root without following a symlink,
// making each missing one (mode 0755 as the umask allows). Refuses a
// symlink, a file in a folder's place, a folder owned by another user than
// this process's, and, with SharedWrite::Refuse, one its group or others may
// write. The descriptor of the last folder, or a failure naming the folder.
StatusOr<UniqueFd> OpenOwnFolder(const RootedPath& folder, SharedWrite sharedWrite);

// Makes sure the regular file at path exists as this process's own before
// another program opens it by name: opened as OpenRegularFile does (no
// symlink followed, made with mode when missing), and refused when it is
// owned by another user. A failure names the file and why.
Status PrepareOwnFile(const RootedPath& path, mode_t mode);

}  // namespace tav_support
