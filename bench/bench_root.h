// A throw-away root directory for one benchmark case, with helpers that lay
// out a settings file of a chosen size and take a snapshot of every file, so
// a case can prove that its "no change" request really changes nothing and
// its "change" request really writes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tav_bench {

// A fresh directory under $TMPDIR (or /tmp), made the libraries' root by
// setting $NIMB_ROOT for the object's lifetime, removed with its content at
// the end.
class BenchRoot {
public:
    BenchRoot();
    ~BenchRoot();
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& relative) const { return path_ + "/" + relative; }
    // Writes a file under the root, creating its folders.
    void Write(const std::string& relative, const std::string& content) const;
    // Every regular file under the root (relative path -> content).
    std::map<std::string, std::string> Snapshot() const;

private:
    std::string path_;
    bool hadOldRoot_ = false;
    std::string oldRoot_;
};

// One key="value" pair the settings file must hold.
struct StoredSetting {
    std::string key;
    std::string value;
};

// The text of a settings file with exactly keyCount keys: the given settings
// spread evenly through it and filler keys of a realistic mix (yes/no flags,
// numbers, paths, texts with escaped quotes) around them. keyCount must be at
// least the number of settings given.
std::string SettingsFileText(std::size_t keyCount, const std::vector<StoredSetting>& settings);

}  // namespace tav_bench
