/*
 * Replaces a file by writing a temporary one beside it, flushing that to disk, renaming it over
 * the target and flushing the folder, so that the rename itself lasts through a crash.
 */
#include "tools/web/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/file_io.h"

namespace web {
namespace {

using nimb_platform::UniqueFd;

bool SyncDirectory(const std::string& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

}  // namespace

bool ReplacePrivateFile(const std::string& path, const std::string& content) {
    const std::string directory = nimb_platform::ParentDirectory(path);
    if (!nimb_platform::MakeDirectories(directory)) return false;
    std::string temporary = directory + "/" + nimb_platform::TemporaryPrefix(path) + "XXXXXX";
    // mkostemp creates the file with mode 0600.
    UniqueFd fd(::mkostemp(&temporary[0], O_CLOEXEC));
    if (fd.Get() < 0) return false;
    // The umask can take bits away from the creation mode; fchmod sets exactly 0600.
    bool ok = ::fchmod(fd.Get(), 0600) == 0 &&
              nimb_platform::WriteAll(fd.Get(), content.data(), content.size()) && ::fsync(fd.Get()) == 0;
    // Close stands first so that it runs even after a failed write, and its own failure prevents
    // the rename.
    ok = fd.Close() && ok;
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    return SyncDirectory(directory);
}

}  // namespace web
