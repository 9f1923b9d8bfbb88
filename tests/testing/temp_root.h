// A fresh, empty root directory for one test, removed with everything in it
// when the test ends.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& Path() const { return path_; }
    // The path of relative (e.g. "etc/system.conf") under the root.
    std::string File(const std::string& relative) const { return path_ + "/" + relative; }
    // Reads a file under the root; "" when missing.
    std::string Read(const std::string& relative) const;
    // Reads a file under the root with one open: nullopt when it is missing.
    // A file replaced by rename is read whole, old or new, never torn.
    std::optional<std::string> ReadIfPresent(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    // The names in a folder under the root (hidden ones too, not "." and
    // ".."), sorted; empty when the folder cannot be read.
    std::vector<std::string> Entries(const std::string& relative) const;
    // Writes a file under the root, creating its folders.
    void Write(const std::string& relative, const std::string& content) const;

private:
    std::string path_;
};

// Every entry under path (path itself as ""), by its path relative to path,
// described by its type, permission bits, owner and group, and the content
// of a regular file or the target of a symlink. Symlinks are not followed
// and FIFOs and devices are not opened, so the snapshot of a root that a
// test laid traps in shows whether anything was touched.
std::map<std::string, std::string> TreeSnapshot(const std::string& path);

// Sets $NIMB_ROOT for the test's lifetime and puts back what was there.
class ScopedRootEnv {
public:
    explicit ScopedRootEnv(const std::string& root);
    ~ScopedRootEnv();
    ScopedRootEnv(const ScopedRootEnv&) = delete;
    ScopedRootEnv& operator=(const ScopedRootEnv&) = delete;

private:
    bool hadOld_;
    std::string old_;
};

}  // namespace test_support
