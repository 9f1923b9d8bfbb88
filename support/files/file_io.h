// File primitives shared by the stand-in host libraries: a descriptor owner,
// opening files beneath the root, whole writes and whole-file reads,
// crash-safe replacement and an advisory lock between processes.
//
// Every path below the root is resolved from the root's own folder, one
// folder at a time, and no symlink below the root is ever followed: a store,
// a lock or a log that is a symlink (or lies in a folder reached through
// one) is refused, so no link can make a writer touch a file elsewhere.
// Only regular files are opened for data; a FIFO, a device or a socket in a
// file's place is refused without waiting on it.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <system_error>

#include "support/files/root.h"

namespace tav_support {

// Owns a file descriptor and closes it on every path out of a scope; closing
// also drops an flock taken on it. A negative descriptor owns nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Closes now and reports whether close succeeded.
    bool Close();
    // Gives the descriptor up unclosed, to an owner that closes it itself.
    int Release();

private:
    int fd_;
};

// The error of a file that is there but is not a regular file (a FIFO, a
// device, a socket); every other error is an errno value.
constexpr int kNotRegularFile = -1;

// Errors of the helpers below: errno values and kNotRegularFile, with
// messages that name what was found.
const std::error_category& FileErrorCategory();

// The exception a reader throws for a file it cannot read, naming the file
// and the error.
std::system_error FileReadError(const RootedPath& path, int error);

// Writes all size bytes, resuming after interrupted and partial writes.
bool WriteAll(int fd, const char* data, std::size_t size);

// Opens the regular file at path with flags (O_RDONLY, O_RDWR, O_APPEND,
// O_CREAT), never following a symlink and never waiting on a FIFO; with
// O_CREAT a missing file is made with exactly mode, whatever the umask, its
// missing folders too (mode 0755). No symlink on the way is followed: an
// open of an existing file resolves the path beneath the root in one
// openat2 call that refuses them, and otherwise (O_CREAT, or a kernel
// without openat2) each folder is opened from the one before without
// following one. Path parts that are empty, "." or ".." are refused
// (EINVAL). Anything but a regular file is refused: a
// symlink (ELOOP), a folder (EISDIR), anything else (kNotRegularFile). On
// failure the result is closed and error is set.
UniqueFd OpenRegularFile(const RootedPath& path, int flags, mode_t mode, int& error);

enum class ReadResult { Ok, Missing, Failed };

// Reads the whole regular file at path into content. Missing: the file, or a
// folder on its way, does not exist (ENOENT), so nothing is stored; content
// is empty. Failed: anything else, such as no permission, a file in a
// folder's place, a symlink, a FIFO or an I/O error; error tells which.
ReadResult ReadWholeFile(const RootedPath& path, std::string& content, int& error);
// The same, and on Ok the status of the file read and of its file system,
// both taken from the open file once the whole content is in.
ReadResult ReadWholeFile(const RootedPath& path, std::string& content, int& error,
                         struct stat& statusAfterRead, struct statfs& fileSystem);

// Whether the regular file at path, opened as ReadWholeFile opens it, holds
// exactly text. It is read in blocks, each compared as it comes, so a long
// file is never held a second time; a file that cannot be read holds nothing.
bool FileHoldsExactly(const RootedPath& path, const std::string& text);

// Replaces the file at path with content so that a crash at any moment
// leaves either the old file or the new one: the content goes to a temporary
// file in the same folder, which is fsynced, renamed over the file, and the
// folder is fsynced. The new file keeps the permission bits of the file it
// replaces and its owner and group where this process may give them (a group
// it may not give loses its bits, so that no one gains access); a file that
// is new gets newFileMode exactly. A symlink, a folder or any other file that
// is not regular in path's place is refused, and so is a folder on the way
// reached through a symlink. Creates missing folders. On failure the old file
// is untouched and no temporary file is left behind.
bool ReplaceFileAtomically(const RootedPath& path, const std::string& content, mode_t newFileMode);

enum class CreateResult { Created, AlreadyThere, Failed };

// Makes the file at path with content and exactly mode, only when no file of
// that name is there: AlreadyThere when one is (whatever it is), and then
// nothing is changed. Crash-safe as ReplaceFileAtomically is: the content
// goes to a temporary file, fsynced, which is linked under path's name (the
// link fails when the name is taken), and the folder is fsynced; a crash
// leaves the whole file or none. Creates missing folders. On Failed, error
// tells why.
CreateResult CreateFileExclusively(const RootedPath& path, const std::string& content, mode_t mode,
                                   int& error);

// Removes the file at path and fsyncs its folder. True when it is gone
// afterwards, also when it never existed. A symlink is removed itself, never
// what it names.
bool RemoveFileDurably(const RootedPath& path);

// Opens the folder that holds the file at path, for calls relative to it
// (renameat, fstatat) on the file and its siblings, and sets name to path's
// last part. Each folder on the way is opened from the one before without
// following a symlink; nothing is made. On failure the result is closed and
// error is set.
UniqueFd OpenFolderOf(const RootedPath& path, std::string& name, int& error);

// Removes the temporary files that writers of path left behind when killed
// in ReplaceFileAtomically (readers never open them). Call only while
// holding the lock that every writer of path takes.
void RemoveStaleTemporaries(const RootedPath& path);

// Takes an exclusive flock on fd, waiting until it is free; a signal that
// interrupts the wait does not end it. False when the lock cannot be taken.
bool LockExclusive(int fd);

// Whether taking a lock that another process holds waits for it, or fails
// at once (so a second server on the same root can be refused).
enum class LockWait { Block, Fail };

// An exclusive flock on a lock file, held for the object's lifetime. The
// lock file is created (with its folder, mode newFileMode) when missing and
// never removed, so every process locks the same inode. A lock file that is
// a symlink or not a regular file is refused.
class FileLock {
public:
    explicit FileLock(const RootedPath& lockPath, mode_t newFileMode = 0644, LockWait wait = LockWait::Block);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool IsHeld() const { return fd_.IsOpen(); }
    // When not held, why: an error of FileErrorCategory, EWOULDBLOCK when
    // another process holds the lock and LockWait::Fail was asked for.
    int Error() const { return error_; }

private:
    UniqueFd fd_;  // closing the descriptor drops the lock
    int error_ = 0;
};

}  // namespace tav_support
