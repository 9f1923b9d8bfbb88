/*
 * Gives each test a private directory tree on the real file system and the means to fill, read and
 * compare it. The constructor makes the directory, the file helpers resolve their relative path
 * through File(), and the destructor deletes the tree. TreeSnapshot walks any path into a sorted
 * map, so two snapshots can be compared with ==. ScopedRootEnv changes the process-wide
 * environment, so nested instances must end in reverse order for the first value to come back.
 */
#include "tests/testing/temp_root.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace test_support {

TempRoot::TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the pattern would start at the file system's
    // root.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nimb-root-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy; path_ is
    // then taken from that buffer, not from pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempRoot::~TempRoot() {
    std::error_code ignored;  // a root that cannot be removed must not fail the test run
    std::filesystem::remove_all(path_, ignored);
}

std::string TempRoot::Read(const std::string& relative) const {
    std::ifstream in(File(relative), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::optional<std::string> TempRoot::ReadIfPresent(const std::string& relative) const {
    std::ifstream in(File(relative), std::ios::binary);
    // Tells a missing file (nullopt) from an empty one (""), which Read cannot do.
    if (!in.is_open()) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TempRoot::Exists(const std::string& relative) const {
    struct stat info {};
    return ::stat(File(relative).c_str(), &info) == 0;
}

std::vector<std::string> TempRoot::Entries(const std::string& relative) const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(File(relative).c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

void TempRoot::Write(const std::string& relative, const std::string& content) const {
    std::filesystem::path file(File(relative));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

namespace {

// Adds the entry at path to tree under the key relative, then recurses into folders.
void Describe(const std::string& path, const std::string& relative,
              std::map<std::string, std::string>& tree) {
    struct stat info {};
    // lstat describes a symlink itself, not its target. An entry that cannot be examined is left
    // out.
    if (::lstat(path.c_str(), &info) != 0) return;
    char mode[8];
    // The mask drops the file type bits: 0100644 becomes "0644", and a setuid 0104755 becomes
    // "4755".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    std::string text =
        std::string(mode) + " " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
    if (S_ISREG(info.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        text = "file " + text + " " + content.str();
    } else if (S_ISLNK(info.st_mode)) {
        std::error_code ignored;
        // Replaces the mode and owner text, so only the target of a symlink is recorded.
        text = "symlink -> " + std::filesystem::read_symlink(path, ignored).string();
    } else if (S_ISDIR(info.st_mode)) {
        // Recorded before opendir, so a folder that cannot be listed still appears, without its
        // children.
        tree[relative] = "folder " + text;
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) return;
        std::vector<std::string> names;
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names) {
            // The top folder's key is "", so its children become "etc", not "/etc"; the next level
            // is "etc/system.conf".
            Describe(path + "/" + name, relative.empty() ? name : relative + "/" + name, tree);
        }
        return;
    } else {
        text = (S_ISFIFO(info.st_mode) ? "fifo " : "special ") + text;
    }
    tree[relative] = text;
}

}  // namespace

std::map<std::string, std::string> TreeSnapshot(const std::string& path) {
    std::map<std::string, std::string> tree;
    Describe(path, "", tree);
    return tree;
}

ScopedRootEnv::ScopedRootEnv(const std::string& root) {
    const char* old = std::getenv("NIMB_ROOT");
    hadOld_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (hadOld_) old_ = old;
    ::setenv("NIMB_ROOT", root.c_str(), 1);
}

ScopedRootEnv::~ScopedRootEnv() {
    if (hadOld_) {
        ::setenv("NIMB_ROOT", old_.c_str(), 1);
    } else {
        ::unsetenv("NIMB_ROOT");
    }
}

}  // namespace test_support
