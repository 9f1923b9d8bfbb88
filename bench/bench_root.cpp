/*
 * Gives a benchmark case its own root directory and builds the settings text to put in it. The
 * constructor makes the directory and points NIMB_ROOT at it, and the destructor puts the variable
 * back and deletes the tree. The variable belongs to the whole process, so roots whose lifetimes
 * overlap must end in reverse order of creation.
 */
#include "bench/bench_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tav_bench {
namespace fs = std::filesystem;

BenchRoot::BenchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tav-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a null byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buffer.data();

    // Copied before setenv, which may invalidate the pointer from getenv. The flag tells an unset
    // variable from an empty one.
    if (const char* old = std::getenv("NIMB_ROOT")) {
        hadOldRoot_ = true;
        oldRoot_ = old;
    }
    setenv("NIMB_ROOT", path_.c_str(), 1);
}

BenchRoot::~BenchRoot() {
    if (hadOldRoot_) {
        setenv("NIMB_ROOT", oldRoot_.c_str(), 1);
    } else {
        unsetenv("NIMB_ROOT");
    }
    std::error_code ignored;  // a leftover temp folder must not turn into a crash at exit
    fs::remove_all(path_, ignored);
}

void BenchRoot::Write(const std::string& relative, const std::string& content) const {
    const fs::path file = fs::path(path_) / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed open or write leaves the stream in error, so this one check covers both; flushing
    // first brings out errors that the destructor would swallow.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// Comparing two snapshots shows added, removed and altered files, but not empty folders or a
// rewrite with the same bytes.
std::map<std::string, std::string> BenchRoot::Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        files[fs::relative(entry.path(), path_).string()] = content.str();
    }
    return files;
}

namespace {

// The index makes each key unique, and the "cfg." prefix keeps it apart from the real settings.
// Index 42 gives cfg.section2.item_42="1554", as 42 % 5 is 2 and 42 * 37 is 1554.
std::string FillerLine(std::size_t index) {
    const std::string key = "cfg.section" + std::to_string(index % 40) + ".item_" + std::to_string(index);
    switch (index % 5) {
        case 0:
            return key + "=\"yes\"";
        case 1:
            return key + "=\"no\"";
        case 2:
            return key + "=\"" + std::to_string(index * 37 % 65536) + "\"";
        case 3:
            return key + "=\"/var/lib/nimb/data/store_" + std::to_string(index) + "/current.db\"";
        default:
            return key + "=\"a label with \\\"quotes\\\", commas, and spaces #" + std::to_string(index) +
                   "\"";
    }
}

// Only texts that need no escaping are passed here (keys and simple values).
std::string SettingLine(const StoredSetting& setting) { return setting.key + "=\"" + setting.value + "\""; }

}  // namespace

std::string SettingsFileText(std::size_t keyCount, const std::vector<StoredSetting>& settings) {
    // With fewer keys than settings the step would be 0 and settings would be lost.
    if (keyCount < settings.size()) throw std::invalid_argument("fewer keys than settings");
    std::string text = "# system settings\n";
    const std::size_t step = settings.empty() ? keyCount + 1 : keyCount / settings.size();
    std::size_t nextSetting = 0;
    std::size_t filler = 0;
    for (std::size_t line = 0; line < keyCount; ++line) {
        // Put setting k at line k*step + step/2, so they sit spread through the file.
        if (nextSetting < settings.size() && line == nextSetting * step + step / 2) {
            text += SettingLine(settings[nextSetting++]);
        } else {
            text += FillerLine(filler++);
        }
        text += '\n';
    }
    return text;
}

}  // namespace tav_bench
