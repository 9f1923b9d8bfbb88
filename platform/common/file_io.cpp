/*
 * Wraps POSIX file calls so that callers see a bool, a ReadResult or a held lock. Replacement
 * works on a temporary beside the target: the folder is created first, the data is written, synced
 * and closed, and the rename comes after that, followed by a sync of the folder. The temporary's
 * name prefix is shared between the writer and the stale-file cleanup, so both must keep using the
 * same helper.
 */
#include "platform/common/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace nimb_platform {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A rename or unlink changes the folder's entries, so the folder itself needs an fsync for the
// change to survive a crash.
bool SyncDirectory(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    UniqueFd closer(fd);
    return ::fsync(fd) == 0;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

bool UniqueFd::Close() {
    int fd = fd_;
    // Cleared before the close so the destructor cannot close the same number again, which another
    // open may have received by then.
    fd_ = -1;
    return ::close(fd) == 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take fewer bytes than asked: with 10 to go and 4 written, the next round
        // starts 4 bytes on with 6 left.
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

ReadResult ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Failed;
    UniqueFd closer(fd);
    struct stat info {};
    // The size is only a hint for reserving memory; the loop below reads until end of file, so a
    // file that grows is still read on.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) content.reserve(static_cast<size_t>(info.st_size));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            content.clear();
            return ReadResult::Failed;
        }
        if (got == 0) return ReadResult::Ok;
        content.append(buffer.data(), static_cast<size_t>(got));
    }
}

std::string ParentDirectory(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Recurses upwards until a folder exists: for "/a/b/c" with only "/a" present, it makes "/a/b" and
// then "/a/b/c".
bool MakeDirectories(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    std::string parent = ParentDirectory(path);
    if (parent != path && parent != "." && parent != "/" && !MakeDirectories(parent)) return false;
    // Another process may create the folder after the stat above, so EEXIST is accepted, and the
    // second stat confirms that it is a folder.
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    return false;
}

std::string TemporaryPrefix(const std::string& path) { return "." + BaseName(path) + ".tmp-"; }

bool ReplaceFileAtomically(const std::string& path, const std::string& content) {
    const std::string directory = ParentDirectory(path);
    if (!MakeDirectories(directory)) return false;
    std::string temporary = directory + "/" + TemporaryPrefix(path) + "XXXXXX";
    int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return false;
    UniqueFd closer(fd);
    // mkostemp creates the file readable by its owner alone, and fchmod sets the mode regardless
    // of the umask.
    bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    // A failed close counts as a failed write, and it must be known before the rename.
    ok = closer.Close() && ok;
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    return SyncDirectory(directory);
}

bool RemoveFileDurably(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return errno == ENOENT || errno == ENOTDIR;
    return SyncDirectory(ParentDirectory(path));
}

void RemoveStaleTemporaries(const std::string& path) {
    const std::string directory = ParentDirectory(path);
    const std::string prefix = TemporaryPrefix(path);
    // Closed on every path: collecting the names can throw std::bad_alloc.
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (dir == nullptr) return;
    // Names are collected first and unlinked after the scan, so the folder does not change under
    // readdir.
    std::vector<std::string> stale;
    while (struct dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0) stale.push_back(directory + "/" + name);
    }
    dir.reset();
    for (const std::string& file : stale) ::unlink(file.c_str());
}

FileLock::FileLock(const std::string& lockPath) {
    if (!MakeDirectories(ParentDirectory(lockPath))) return;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return;
    }
    // Set only once the lock is granted, so every earlier return leaves IsHeld false.
    fd_ = fd;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops the lock
}

}  // namespace nimb_platform
