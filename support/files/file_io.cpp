#include "support/files/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace tav_support {
namespace {

const mode_t kFolderMode = 0755;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class FileErrors : public std::error_category {
public:
    const char* name() const noexcept override { return "tav_support.file"; }
    std::string message(int error) const override {
        switch (error) {
            case kNotRegularFile:
                return "not a regular file";
            case ELOOP:
                return "a symbolic link, never followed below the root";
            default:
                return std::strerror(error);
        }
    }
};

// The folder part of path ("." when it has none).
std::string ParentDirectory(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates the folder by its path, with its missing parents: for the root
// only, whose place is the operator's choice. True when it exists afterwards.
bool MakeDirectories(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    std::string parent = ParentDirectory(path);
    if (parent != path && parent != "." && parent != "/" && !MakeDirectories(parent)) return false;
    if (::mkdir(path.c_str(), kFolderMode) == 0 || errno == EEXIST) {
        return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    return false;
}

// The parts of a path below the root; false when one is empty, "." or "..",
// which could name the root's parent or hide where a file is.
bool SplitRelative(const std::string& relative, std::vector<std::string>& parts) {
    size_t start = 0;
    for (;;) {
        size_t slash = relative.find('/', start);
        std::string part =
            relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        parts.push_back(std::move(part));
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Opens the root folder, following a symlink: the root is the operator's.
UniqueFd OpenRootFolder(const std::string& root, bool create, int& error) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd = ::open(root.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        if (MakeDirectories(root)) fd = ::open(root.c_str(), flags);
    }
    if (fd < 0) error = errno;
    return UniqueFd(fd);
}

// After an open that refused a name, the error that says what stands there:
// ELOOP for a symlink (which O_DIRECTORY reports as ENOTDIR).
int ErrorOfRefusedName(int folder, const char* name, int error) {
    struct stat info {};
    if (error == ENOTDIR && ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
        return ELOOP;
    }
    return error;
}

// Opens the folder name inside folder without following a symlink; with
// create, makes it first when it is missing.
UniqueFd OpenChildFolder(int folder, const std::string& name, bool create, int& error) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(folder, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        // mkdirat never follows a symlink in name's place: it fails with EEXIST.
        if (::mkdirat(folder, name.c_str(), kFolderMode) == 0 || errno == EEXIST) {
            fd = ::openat(folder, name.c_str(), flags);
        }
    }
    if (fd < 0) error = ErrorOfRefusedName(folder, name.c_str(), errno);
    return UniqueFd(fd);
}

// Opens the folder that holds path, and sets name to path's last part. Each
// folder on the way is opened from the one before without following a
// symlink (ELOOP); parts that are empty, "." or ".." are refused (EINVAL).
// With create, missing folders are made, the root with its parents too. On
// failure the result is closed and error is set.
UniqueFd OpenParentFolder(const RootedPath& path, bool create, std::string& name, int& error) {
    std::vector<std::string> parts;
    if (!SplitRelative(path.relative, parts)) {
        error = EINVAL;
        return UniqueFd();
    }
    UniqueFd folder = OpenRootFolder(path.root, create, error);
    for (size_t i = 0; folder.IsOpen() && i + 1 < parts.size(); ++i) {
        folder = OpenChildFolder(folder.Get(), parts[i], create, error);
    }
    if (folder.IsOpen()) name = std::move(parts.back());
    return folder;
}

// Opens the existing file at path (flags without O_CREAT) in one call:
// openat2 resolves the whole relative path beneath the root and refuses a
// symlink anywhere on it (ELOOP), as the folder-by-folder walk does, in two
// system calls fewer. A kernel without openat2 (ENOSYS), or a filter that
// refuses it (EPERM), leaves the walk to do the work: false, error unset.
bool OpenBeneathRoot(const RootedPath& path, int flags, UniqueFd& file, int& error) {
    std::vector<std::string> parts;
    if (!SplitRelative(path.relative, parts)) {
        error = EINVAL;
        return true;
    }
    // The root serves only as the folder to resolve from: O_PATH, which
    // opens (and closes) it without preparing it for reading.
    UniqueFd root(::open(path.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.IsOpen()) {
        error = errno;
        return true;
    }
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root.Get(), path.relative.c_str(), &how, sizeof how);
    if (fd >= 0) {
        file = UniqueFd(static_cast<int>(fd));
        return true;
    }
    if (errno == ENOSYS || errno == EPERM) return false;
    error = errno;
    return true;
}

// The prefix of the temporary files that ReplaceFileAtomically makes beside
// a file called name.
std::string TemporaryPrefix(const std::string& name) { return "." + name + ".tmp-"; }

// Checks that fd is a regular file, and keeps its status in info; error
// tells what it is otherwise.
bool IsRegularFile(int fd, struct stat& info, int& error) {
    if (::fstat(fd, &info) != 0) {
        error = errno;
        return false;
    }
    if (S_ISREG(info.st_mode)) return true;
    error = S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFile;
    return false;
}

bool SyncFolder(int folder) { return ::fsync(folder) == 0; }

// A temporary file beside the file it will replace, removed again unless it
// was renamed into place.
class TemporaryFile {
public:
    TemporaryFile(int folder, const std::string& prefix) : folder_(folder) {
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100 && !fd_.IsOpen(); ++attempt) {
            unsigned char random[6];
            if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
                // Uniqueness, not secrecy, is what matters: O_EXCL catches a clash.
                std::uint64_t mix = static_cast<std::uint64_t>(::getpid()) << 32 ^
                                    static_cast<std::uint64_t>(std::clock()) ^
                                    static_cast<std::uint64_t>(attempt);
                for (unsigned char& byte : random) {
                    mix = mix * 6364136223846793005u + 1442695040888963407u;
                    byte = static_cast<unsigned char>(mix >> 56);
                }
            }
            std::string name = prefix;
            for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
            int fd =
                ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                fd_ = UniqueFd(fd);
                name_ = std::move(name);
            } else if (errno != EEXIST) {
                return;
            }
        }
    }
    ~TemporaryFile() {
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool IsOpen() const { return fd_.IsOpen(); }
    int Get() const { return fd_.Get(); }
    bool Close() { return fd_.Close(); }
    const std::string& Name() const { return name_; }
    // Renames the file to name; it is no longer removed.
    bool RenameTo(const std::string& name) {
        if (::renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) return false;
        name_.clear();
        return true;
    }

private:
    int folder_;
    UniqueFd fd_;
    std::string name_;
};

// Gives the new file fd the owner, group and permission bits of the file it
// replaces (old), where this process may; a file that is new gets
// newFileMode. A group that cannot be kept loses its permission bits: the
// rewrite must not open the file to a group that could not read it before.
bool TakeOverOwnerAndMode(int fd, const struct stat* old, mode_t newFileMode) {
    mode_t mode = newFileMode;
    if (old != nullptr) {
        mode = old->st_mode & 0777;
        struct stat made {};
        if (::fstat(fd, &made) != 0) return false;
        if (made.st_uid != old->st_uid || made.st_gid != old->st_gid) {
            // chown before chmod: a chown may clear mode bits.
            if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
                // Not allowed to give the file away: keep at least its group.
                const bool groupKept =
                    made.st_gid == old->st_gid || ::fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0;
                if (!groupKept) mode &= ~static_cast<mode_t>(S_IRWXG);
            }
        }
    }
    return ::fchmod(fd, mode) == 0;
}

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool UniqueFd::Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

int UniqueFd::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

const std::error_category& FileErrorCategory() {
    static const FileErrors category;
    return category;
}

std::system_error FileReadError(const RootedPath& path, int error) {
    return std::system_error(error, FileErrorCategory(), "cannot read " + path.Display());
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

namespace {

// OpenRegularFile, which also gives the opened file's status in info.
UniqueFd OpenRegularFileWithStatus(const RootedPath& path, int flags, mode_t mode, struct stat& info,
                                   int& error) {
    // O_NONBLOCK: opening a FIFO must not wait for its other end; the type
    // check below then refuses it.
    const int always = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if ((flags & O_CREAT) == 0) {
        UniqueFd file;
        if (OpenBeneathRoot(path, flags | always, file, error)) {
            if (!file.IsOpen() || !IsRegularFile(file.Get(), info, error)) return UniqueFd();
            return file;
        }
    }
    std::string name;
    UniqueFd folder = OpenParentFolder(path, (flags & O_CREAT) != 0, name, error);
    if (!folder.IsOpen()) return UniqueFd();
    auto openExisting = [&] { return ::openat(folder.Get(), name.c_str(), (flags & ~O_CREAT) | always); };
    int fd = openExisting();
    bool made = false;
    // A missing file is made apart from the open of an existing one, so
    // that only a file made here gets its mode set, exactly and whatever the
    // umask. Another process may make it in between: then it is opened.
    for (int attempt = 0; fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0 && attempt < 2; ++attempt) {
        fd = ::openat(folder.Get(), name.c_str(), flags | O_EXCL | always, mode);
        made = fd >= 0;
        if (!made && errno == EEXIST) fd = openExisting();
    }
    if (fd < 0) {
        error = errno;
        return UniqueFd();
    }
    UniqueFd file(fd);
    if (!IsRegularFile(file.Get(), info, error)) return UniqueFd();
    if (made && ::fchmod(file.Get(), mode) != 0) {
        error = errno;
        return UniqueFd();
    }
    return file;
}

}  // namespace

UniqueFd OpenRegularFile(const RootedPath& path, int flags, mode_t mode, int& error) {
    struct stat info {};
    return OpenRegularFileWithStatus(path, flags, mode, info, error);
}

namespace {

// ReadWholeFile on the file it opened into file.
ReadResult ReadOpenedFile(const RootedPath& path, UniqueFd& file, std::string& content, int& error) {
    content.clear();
    struct stat info {};
    file = OpenRegularFileWithStatus(path, O_RDONLY, 0, info, error);
    if (!file.IsOpen()) return error == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    // Read straight into content, sized from the status with a byte to
    // spare, so that a file that has not grown is read in one call and its
    // end seen in the next; one that has grown is read on in blocks.
    const size_t blockSize = 1 << 16;
    size_t filled = 0;
    content.resize(info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : blockSize);
    for (;;) {
        if (filled == content.size()) content.resize(filled + blockSize);
        const ssize_t got = ::read(file.Get(), &content[filled], content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            content.clear();
            return ReadResult::Failed;
        }
        if (got == 0) {
            content.resize(filled);
            return ReadResult::Ok;
        }
        filled += static_cast<size_t>(got);
    }
}

}  // namespace

ReadResult ReadWholeFile(const RootedPath& path, std::string& content, int& error) {
    UniqueFd file;
    return ReadOpenedFile(path, file, content, error);
}

ReadResult ReadWholeFile(const RootedPath& path, std::string& content, int& error,
                         struct stat& statusAfterRead, struct statfs& fileSystem) {
    UniqueFd file;
    const ReadResult result = ReadOpenedFile(path, file, content, error);
    if (result != ReadResult::Ok) return result;
    if (::fstat(file.Get(), &statusAfterRead) != 0 || ::fstatfs(file.Get(), &fileSystem) != 0) {
        error = errno;
        content.clear();
        return ReadResult::Failed;
    }
    return result;
}

bool FileHoldsExactly(const RootedPath& path, const std::string& text) {
    int error = 0;
    const UniqueFd file = OpenRegularFile(path, O_RDONLY, 0, error);
    if (!file.IsOpen()) return false;
    std::vector<char> buffer(1 << 16);
    size_t compared = 0;
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return compared == text.size();
        const size_t size = static_cast<size_t>(got);
        if (size > text.size() - compared || std::memcmp(buffer.data(), text.data() + compared, size) != 0)
            return false;
        compared += size;
    }
}

bool ReplaceFileAtomically(const RootedPath& path, const std::string& content, mode_t newFileMode) {
    std::string name;
    int error = 0;
    UniqueFd folder = OpenParentFolder(path, true, name, error);
    if (!folder.IsOpen()) return false;
    struct stat old {};
    const bool replacing = ::fstatat(folder.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!replacing && errno != ENOENT) return false;
    if (replacing && !S_ISREG(old.st_mode)) return false;

    TemporaryFile temporary(folder.Get(), TemporaryPrefix(name));
    if (!temporary.IsOpen()) return false;
    bool ok = TakeOverOwnerAndMode(temporary.Get(), replacing ? &old : nullptr, newFileMode) &&
              WriteAll(temporary.Get(), content.data(), content.size()) && ::fsync(temporary.Get()) == 0;
    ok = temporary.Close() && ok;
    // rename replaces the name itself: a symlink put there since the check
    // above would be replaced, never followed.
    if (!ok || !temporary.RenameTo(name)) return false;
    return SyncFolder(folder.Get());
}

namespace {

// The content in a new temporary file beside name, linked under name: the
// temporary name goes again when this returns, the folder unsynced.
CreateResult LinkNewFile(int folder, const std::string& name, const std::string& content, mode_t mode,
                         int& error) {
    TemporaryFile temporary(folder, TemporaryPrefix(name));
    if (!temporary.IsOpen()) {
        error = errno;
        return CreateResult::Failed;
    }
    if (::fchmod(temporary.Get(), mode) != 0 || !WriteAll(temporary.Get(), content.data(), content.size()) ||
        ::fsync(temporary.Get()) != 0 || !temporary.Close()) {
        error = errno;
        return CreateResult::Failed;
    }
    // Unlike a rename, a link never replaces a name that is taken.
    if (::linkat(folder, temporary.Name().c_str(), folder, name.c_str(), 0) == 0)
        return CreateResult::Created;
    if (errno == EEXIST) return CreateResult::AlreadyThere;
    error = errno;
    return CreateResult::Failed;
}

}  // namespace

CreateResult CreateFileExclusively(const RootedPath& path, const std::string& content, mode_t mode,
                                   int& error) {
    std::string name;
    UniqueFd folder = OpenParentFolder(path, true, name, error);
    if (!folder.IsOpen()) return CreateResult::Failed;
    const CreateResult made = LinkNewFile(folder.Get(), name, content, mode, error);
    if (made == CreateResult::Created && !SyncFolder(folder.Get())) {
        error = errno;
        return CreateResult::Failed;
    }
    return made;
}

bool RemoveFileDurably(const RootedPath& path) {
    std::string name;
    int error = 0;
    UniqueFd folder = OpenParentFolder(path, false, name, error);
    // No folder, or a file in its place: the file is not there either.
    if (!folder.IsOpen()) return error == ENOENT || error == ENOTDIR;
    if (::unlinkat(folder.Get(), name.c_str(), 0) != 0) return errno == ENOENT;
    return SyncFolder(folder.Get());
}

UniqueFd OpenFolderOf(const RootedPath& path, std::string& name, int& error) {
    return OpenParentFolder(path, false, name, error);
}

void RemoveStaleTemporaries(const RootedPath& path) {
    std::string name;
    int error = 0;
    UniqueFd folder = OpenParentFolder(path, false, name, error);
    if (!folder.IsOpen()) return;
    const std::string prefix = TemporaryPrefix(name);
    // The listing reads through a descriptor of its own, which the DIR
    // owns once made; closed on every path, as collecting the names can
    // throw std::bad_alloc.
    UniqueFd listed(::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed.IsOpen()) return;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listed.Get()));
    if (dir == nullptr) return;
    listed.Release();
    std::vector<std::string> stale;
    while (struct dirent* entry = ::readdir(dir.get())) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            stale.emplace_back(entry->d_name);
    }
    dir.reset();
    for (const std::string& file : stale) ::unlinkat(folder.Get(), file.c_str(), 0);
}

bool LockExclusive(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

FileLock::FileLock(const RootedPath& lockPath, mode_t newFileMode, LockWait wait) {
    UniqueFd fd = OpenRegularFile(lockPath, O_RDWR | O_CREAT, newFileMode, error_);
    if (!fd.IsOpen()) return;
    if (wait == LockWait::Fail ? ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 : LockExclusive(fd.Get())) {
        fd_ = std::move(fd);
    } else {
        error_ = errno;
    }
}

}  // namespace tav_support
