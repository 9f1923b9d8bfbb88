/*
 * Rebuilds a destination folder as a fresh copy of a source tree, readable by nginx's workers.
 * CopyPage opens the source, clears and remakes the destination, then hands both open folders to
 * CopyFolder, which calls itself for subfolders and CopyFile for regular files. Inside the tree,
 * names are opened relative to a folder's descriptor; the path strings are carried along for the
 * messages. New items start closed to others and are opened up through ShareOpenedWithWorkers. The
 * first failure ends the copy and leaves what was written so far in destination.
 */
#include "server/nginx/page_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "support/files/file_io.h"

namespace httpd {

namespace fs = std::filesystem;

namespace {

// Deeper folders than this are no admin page; the limit also bounds the
// descriptors the walk holds open.
constexpr int kDeepestFolder = 32;

tav_support::Status Failed(const std::string& what, const std::error_code& error) {
    return tav_support::Status::Error(what + ": " + error.message(), error.value());
}

// The names in the open folder fd, "." and ".." left out.
tav_support::StatusOr<std::vector<std::string>> NamesIn(int fd, const std::string& shown) {
    // closedir closes the descriptor it was given, so the listing works on a duplicate and fd
    // stays open for the caller. The duplicate shares fd's read position, hence the rewind before
    // reading.
    const int listed = ::dup(fd);
    if (listed < 0) return tav_support::Status::FromErrno("cannot read the page folder " + shown);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
    if (!dir) {
        const int code = errno;
        ::close(listed);
        return tav_support::Status::FromErrno("cannot read the page folder " + shown, code);
    }
    ::rewinddir(dir.get());
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart; it is
    // cleared before each call because the string and vector work in between may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    if (errno != 0) return tav_support::Status::FromErrno("cannot read the page folder " + shown);
    return names;
}

// Copies the open regular file source into a new file name in destination.
tav_support::Status CopyFile(int source, const std::string& shownSource, int destination,
                             const std::string& name, const std::string& shownTarget,
                             const std::optional<WorkerAccount>& account) {
    // O_EXCL turns an existing name into an error instead of overwriting it, and mode 0600 keeps
    // the file to its owner until the content is complete.
    tav_support::UniqueFd target(
        ::openat(destination, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.IsOpen()) return tav_support::Status::FromErrno("cannot make " + shownTarget);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return tav_support::Status::FromErrno("cannot read " + shownSource);
        if (got == 0) break;
        if (!tav_support::WriteAll(target.Get(), buffer, static_cast<size_t>(got)))
            return tav_support::Status::FromErrno("cannot write " + shownTarget);
    }
    const tav_support::Status shared = ShareOpenedWithWorkers(target.Get(), shownTarget, 0640, account);
    if (!shared.ok()) return shared;
    // Some file systems report a failed write only at close, so its result counts too.
    if (!target.Close()) return tav_support::Status::FromErrno("cannot write " + shownTarget);
    return tav_support::Status::Ok();
}

// Copies what the open folder source holds into the open folder
// destination. Each entry is opened once, from its folder's descriptor and
// without following a symlink, and the type that counts is the one of that
// open file: a name swapped for a link between the listing and the copy is
// not followed.
tav_support::Status CopyFolder(int source, const std::string& shownSource, int destination,
                               const std::string& shownTarget, const std::optional<WorkerAccount>& account,
                               int depth) {
    // The page folder itself is depth 0, so folders down to depth 32 are copied and one at depth
    // 33 fails the whole copy. Each level keeps its source and destination folder open while the
    // levels below it are copied.
    if (depth > kDeepestFolder)
        return tav_support::Status::Error("the page folder " + shownSource + " lies too deep", ELOOP);
    const tav_support::StatusOr<std::vector<std::string>> names = NamesIn(source, shownSource);
    if (!names.ok()) return names.status();
    for (const std::string& name : *names) {
        if (name[0] == '.') continue;
        const std::string from = shownSource + "/" + name;
        const std::string to = shownTarget + "/" + name;
        // Only folders and regular files are opened at all: a device is
        // never opened, a FIFO never waited on.
        struct stat seen {};
        if (::fstatat(source, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
            return tav_support::Status::FromErrno("cannot read " + from);
        if (!S_ISDIR(seen.st_mode) && !S_ISREG(seen.st_mode)) continue;  // links, sockets, devices
        // O_NONBLOCK matters when a FIFO takes the name's place after fstatat: opening it would
        // otherwise wait for a writer.
        tav_support::UniqueFd opened(
            ::openat(source, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // The entry changed after fstatat: it is now a link (ELOOP), a socket (ENXIO) or gone
        // (ENOENT). Such a name is skipped; other errors fail the copy.
        if (!opened.IsOpen() && (errno == ELOOP || errno == ENXIO || errno == ENOENT)) continue;
        if (!opened.IsOpen()) return tav_support::Status::FromErrno("cannot open " + from);
        struct stat info {};
        if (::fstat(opened.Get(), &info) != 0) return tav_support::Status::FromErrno("cannot read " + from);
        tav_support::Status copied = tav_support::Status::Ok();
        if (S_ISDIR(info.st_mode)) {
            if (::mkdirat(destination, name.c_str(), 0700) != 0)
                return tav_support::Status::FromErrno("cannot make " + to);
            tav_support::UniqueFd made(
                ::openat(destination, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!made.IsOpen()) return tav_support::Status::FromErrno("cannot open " + to);
            copied = ShareOpenedWithWorkers(made.Get(), to, 0750, account);
            if (copied.ok()) copied = CopyFolder(opened.Get(), from, made.Get(), to, account, depth + 1);
        } else if (S_ISREG(info.st_mode)) {
            copied = CopyFile(opened.Get(), from, destination, name, to, account);
        }
        if (!copied.ok()) return copied;
    }
    return tav_support::Status::Ok();
}

}  // namespace

tav_support::Status CopyPage(const std::string& source, const std::string& destination,
                             const std::optional<WorkerAccount>& account) {
    // Opened before the old copy is removed, so a missing or unreadable source leaves that copy in
    // place. Unlike inside the tree, a symlink is followed here.
    tav_support::UniqueFd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from.IsOpen()) {
        const int code = errno;
        if (code == ENOTDIR || code == ENOENT)
            return tav_support::Status::Error("the page folder " + source + " is not a folder", code);
        return tav_support::Status::FromErrno("cannot open the page folder " + source, code);
    }
    std::error_code error;
    // A destination that does not exist yet is no error. The mkdir after it needs the name to be
    // free, so the copy never merges into an older folder.
    fs::remove_all(destination, error);
    if (error) return Failed("cannot remove the old page copy " + destination, error);
    if (::mkdir(destination.c_str(), 0700) != 0)
        return tav_support::Status::FromErrno("cannot make " + destination);
    tav_support::UniqueFd to(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to.IsOpen()) return tav_support::Status::FromErrno("cannot open " + destination);
    const tav_support::Status shared = ShareOpenedWithWorkers(to.Get(), destination, 0750, account);
    if (!shared.ok()) return shared;
    return CopyFolder(from.Get(), source, to.Get(), destination, account, 0);
}

}  // namespace httpd
