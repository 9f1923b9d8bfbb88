// File primitives shared by the stand-in host libraries: a descriptor owner,
// whole writes and whole-file reads, crash-safe replacement and an advisory
// lock between processes.
#pragma once

#include <cstddef>
#include <string>

namespace nimb_platform {

// Owns a file descriptor and closes it on every path out of a scope; closing
// also drops an flock taken on it. A negative descriptor owns nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    // Closes now and reports whether close succeeded.
    bool Close();

private:
    int fd_;
};

// Writes all size bytes, resuming after interrupted and partial writes.
bool WriteAll(int fd, const char* data, std::size_t size);

enum class ReadResult { Ok, Missing, Failed };

// Reads the whole file into content. Missing: no such file (content empty).
ReadResult ReadWholeFile(const std::string& path, std::string& content);

// Creates the folder and its missing parents. True when it exists afterwards.
bool MakeDirectories(const std::string& path);

// The folder part of path ("." when it has none).
std::string ParentDirectory(const std::string& path);

// Replaces path with content so that a crash at any moment leaves either the
// old file or the new one: the content goes to a temporary file in the same
// folder, which is fsynced, renamed over path, and the folder is fsynced.
// Creates the folder when needed. On failure the old file is untouched and no
// temporary file is left behind.
bool ReplaceFileAtomically(const std::string& path, const std::string& content);

// Removes path and fsyncs its folder. True when the file is gone afterwards,
// also when it never existed.
bool RemoveFileDurably(const std::string& path);

// The prefix of the temporary files that ReplaceFileAtomically makes beside
// path. Readers never open them; a writer holding the file's lock may remove
// ones that a killed writer left behind.
std::string TemporaryPrefix(const std::string& path);

// Removes temporary files that writers of path left behind when killed. Call
// only while holding the lock that every writer of path takes.
void RemoveStaleTemporaries(const std::string& path);

// An exclusive flock on a lock file, held for the object's lifetime. The
// lock file is created (with its folder) when missing and never removed, so
// every process locks the same inode.
class FileLock {
public:
    explicit FileLock(const std::string& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool IsHeld() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace nimb_platform
