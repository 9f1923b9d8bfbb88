/*
 * Tells whether a folder can be changed by another user, and opens or makes folders and files that
 * belong to this process. CheckPathHeldBy looks paths up by name, from "/" down, so it describes
 * only the moment of the call. OpenOwnFolder instead goes from descriptor to descriptor and checks
 * each folder it has open, so a name swapped meanwhile cannot change what was checked. Refusals
 * are returned as a Status whose text names the path and, where they matter, the owner or the
 * mode.
 */
#include "support/files/held_path.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tav_support {
namespace {

// Without write bits for group and others, so a folder made here passes the SharedWrite::Refuse
// check that follows.
constexpr mode_t kNewFolderMode = 0755;

// "uid 65534 (nobody)", or "uid 1234" for a uid without a name.
std::string Owner(uid_t uid) {
    std::string text = "uid " + std::to_string(uid);
    // getpwuid_r keeps the strings of the entry in this buffer, so pw_name is valid only as long
    // as it lives.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A uid without an entry gives 0 with found left null, so both are tested; a failed lookup
    // just leaves the number.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        text += std::string(" (") + found->pw_name + ")";
    return text;
}

std::string Mode(mode_t mode) {
    // The mask leaves at most four octal digits, which fit with the terminator: 041777 becomes
    // "1777", sticky bit included.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool OthersMayWrite(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// "/", "/a", "/a/b" of "/a/b".
std::vector<std::string> FoldersDownTo(const std::string& path) {
    std::vector<std::string> folders = {"/"};
    size_t start = 1;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        // Empty parts add nothing: "/a//b/" gives "/", "/a" and "/a//b".
        if (slash > start) folders.push_back(path.substr(0, slash));
        start = slash + 1;
    }
    return folders;
}

// The sticky bit is no excuse here, unlike in CheckFolderAbove: others could still add names to
// the folder itself.
Status CheckHeldFolder(const std::string& folder, const struct stat& info, uid_t owner) {
    if (info.st_uid != owner) {
        return Status::Error("the folder " + folder + " is owned by " + Owner(info.st_uid) + ", not by " +
                             Owner(owner));
    }
    // Tested before the group bit, so mode 0777 is reported as writable by every user.
    if ((info.st_mode & S_IWOTH) != 0)
        return Status::Error("the folder " + folder + " can be written by every user (mode " +
                             Mode(info.st_mode) + ")");
    if ((info.st_mode & S_IWGRP) != 0)
        return Status::Error("the folder " + folder + " can be written by its group (mode " +
                             Mode(info.st_mode) + ")");
    return Status::Ok();
}

Status CheckFolderAbove(const std::string& folder, const std::string& path, const struct stat& info,
                        uid_t owner) {
    if (info.st_uid != owner) {
        return Status::Error("the folder " + folder + " above " + path + " is owned by " +
                             Owner(info.st_uid) + ", who could replace " + path);
    }
    // In a sticky folder only the owner of an entry, the folder's owner or root may rename or
    // remove it: 1777 passes, 0777 does not.
    if (OthersMayWrite(info.st_mode) && (info.st_mode & S_ISVTX) == 0) {
        return Status::Error("the folder " + folder + " above " + path +
                             " can be written by other users and has no sticky bit (mode " +
                             Mode(info.st_mode) + "), so they could replace " + path);
    }
    return Status::Ok();
}

// After an open of name in folder that failed with error, what to say:
// a symlink (which O_DIRECTORY | O_NOFOLLOW reports as ENOTDIR or ELOOP)
// is named as one.
Status RefusedFolder(int folder, const std::string& name, const std::string& shown, int error) {
    struct stat info {};
    // This second look only chooses the message; the open has already failed and the folder stays
    // refused whatever is found now.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return Status::Error(shown + " is a symbolic link, which is never followed here", ELOOP);
    return Status::FromErrno("cannot open the folder " + shown, error);
}

}  // namespace

int SystemPathLstat::Lstat(const std::string& path, struct stat& info) const {
    return ::lstat(path.c_str(), &info) == 0 ? 0 : errno;
}

Status CheckPathHeldBy(const std::string& path, uid_t owner, const PathLstat& lstat) {
    if (path.empty() || path[0] != '/')
        return Status::Error("the folder " + path + " is not an absolute path");
    // For "/var/lib", "/" and "/var" get the check for folders above and "/var/lib" the stricter
    // one. Going from the top down, each lookup passes only through folders already checked.
    const std::vector<std::string> folders = FoldersDownTo(path);
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        const bool last = i + 1 == folders.size();
        struct stat info {};
        const int error = lstat.Lstat(folder, info);
        // lstat does not follow the last part, so a dangling symlink is not taken for a missing
        // folder but reaches the test below.
        if (error == ENOENT) return Status::Ok();
        if (error != 0) return Status::FromErrno("cannot read " + folder, error);
        if (S_ISLNK(info.st_mode)) {
            return Status::Error(last ? folder + " is a symbolic link"
                                      : folder + " on the way to " + path + " is a symbolic link",
                                 ELOOP);
        }
        if (!S_ISDIR(info.st_mode)) return Status::Error(folder + " is not a folder", ENOTDIR);
        const Status held =
            last ? CheckHeldFolder(folder, info, owner) : CheckFolderAbove(folder, path, info, owner);
        if (!held.ok()) return held;
    }
    return Status::Ok();
}

StatusOr<UniqueFd> OpenOwnFolder(const RootedPath& folder, SharedWrite sharedWrite) {
    // The root itself is the operator's choice, made with its parents when
    // missing; what lies below it is this process's.
    std::error_code madeRoot;
    // The error is not read, because the open that follows fails and reports it if there is still
    // no root folder.
    std::filesystem::create_directories(folder.root, madeRoot);
    // No O_NOFOLLOW here, unlike below: the root may be a symlink. With an empty relative path
    // this descriptor is the result.
    UniqueFd current(::open(folder.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.IsOpen()) return Status::FromErrno("cannot open the root folder " + folder.root);
    const uid_t self = ::geteuid();
    std::string shown = folder.root;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    size_t start = 0;
    while (start < folder.relative.size()) {
        size_t slash = folder.relative.find('/', start);
        if (slash == std::string::npos) slash = folder.relative.size();
        const std::string name = folder.relative.substr(start, slash - start);
        start = slash + 1;
        if (name.empty()) continue;
        shown += "/" + name;
        // O_NOFOLLOW does not stop "..", which would climb out of the root.
        if (name == "." || name == "..")
            return Status::Error("the folder " + folder.Display() + " has a part " + name, EINVAL);
        // O_NOFOLLOW covers only the last part of a path, which is why each folder is opened by
        // its single name from the one before.
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(current.Get(), name.c_str(), flags);
        if (fd < 0 && errno == ENOENT) {
            // mkdirat never follows a symlink in name's place: it fails with EEXIST.
            if (::mkdirat(current.Get(), name.c_str(), kNewFolderMode) != 0 && errno != EEXIST)
                return Status::FromErrno("cannot make the folder " + shown);
            // After EEXIST another process may have put something here, so it is opened with the
            // same flags and checked like a folder that was found.
            fd = ::openat(current.Get(), name.c_str(), flags);
        }
        if (fd < 0) return RefusedFolder(current.Get(), name, shown, errno);
        UniqueFd next(fd);
        struct stat info {};
        // Read from the descriptor, not the name, so the owner and mode are those of the folder
        // actually opened.
        if (::fstat(next.Get(), &info) != 0) return Status::FromErrno("cannot read " + shown);
        if (info.st_uid != self) {
            return Status::Error("the folder " + shown + " is owned by " + Owner(info.st_uid) +
                                 ", not by this process's user, " + Owner(self));
        }
        if (sharedWrite == SharedWrite::Refuse && OthersMayWrite(info.st_mode)) {
            return Status::Error("the folder " + shown +
                                 " can be written by other users than its owner (mode " + Mode(info.st_mode) +
                                 ")");
        }
        // The parent has to stay open until here, as openat, mkdirat and the lookup in
        // RefusedFolder are relative to it.
        current = std::move(next);
    }
    return StatusOr<UniqueFd>(std::move(current));
}

Status PrepareOwnFile(const RootedPath& path, mode_t mode) {
    int error = 0;
    // Without O_TRUNC an existing file keeps its content; the descriptor is closed on return and
    // only the file's presence matters.
    const UniqueFd file = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, mode, error);
    if (!file.IsOpen()) {
        if (error == ELOOP)
            return Status::Error(
                path.Display() + " is a symbolic link, or lies in a folder reached through one", ELOOP);
        // The error may be kNotRegularFile, which is no errno value, so the text comes from
        // FileErrorCategory.
        return Status::Error("cannot open " + path.Display() + ": " + FileErrorCategory().message(error),
                             error);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) return Status::FromErrno("cannot read " + path.Display());
    if (info.st_uid != ::geteuid()) {
        return Status::Error(path.Display() + " is owned by " + Owner(info.st_uid) +
                             ", not by this process's user, " + Owner(::geteuid()));
    }
    return Status::Ok();
}

}  // namespace tav_support
