// The file-backed settings store: $NIMB_ROOT/etc/system.conf, read whole by
// a NimbConf at its first read (or taken from the last reader's parse while
// the file provably has not changed) and changed one key at a time under a
// lock.
#include <sys/types.h>

#include <charconv>
#include <string>
#include <system_error>

#include "hostapi/settings.h"
#include "hostapi/timeout.h"
#include "hostlibs/settings/settings_cache.h"
#include "hostlibs/settings/settings_format.h"
#include "support/files/file_io.h"
#include "support/files/root.h"
#include "support/stored_names.h"

namespace {

using tav_support::stored::kSettingsFile;
using tav_support::stored::kTimeoutKey;
const int kFailed = -1;
// A settings file made by the first write: readable by all, like /etc.
const mode_t kNewFileMode = 0644;

// A whole decimal number in int range: an optional '-', then digits only
// (std::from_chars takes no '+', blank or other prefix).
bool ParseWholeInt(const std::string& text, int& number) {
    const char* end = text.data() + text.size();
    int value = 0;
    const std::from_chars_result parsed = std::from_chars(text.data(), end, value);
    if (parsed.ec != std::errc() || parsed.ptr != end) return false;
    number = value;
    return true;
}

// Stores value under key in the settings file, holding the lock from the
// read to the rename so that writers in other processes lose no update.
int WriteSetting(const char* key, const char* value) {
    if (key == nullptr || value == nullptr || !nimb_platform::IsValidSettingsKey(key)) return kFailed;
    const tav_support::RootedPath path = tav_support::UnderRoot(kSettingsFile);
    tav_support::FileLock lock(path.Sibling(std::string(kSettingsFile) + ".lock"));
    if (!lock.IsHeld()) return kFailed;
    tav_support::RemoveStaleTemporaries(path);
    std::string text;
    int error = 0;
    // A file that exists but cannot be read must not be replaced by one
    // holding only the new key.
    if (tav_support::ReadWholeFile(path, text, error) == tav_support::ReadResult::Failed) return kFailed;
    nimb_platform::SettingsLines lines = nimb_platform::ParseSettings(text);
    if (!nimb_platform::SetSetting(lines, key, value)) return kFailed;
    return tav_support::ReplaceFileAtomically(path, nimb_platform::SerializeSettings(lines), kNewFileMode)
               ? 0
               : kFailed;
}

// Every reader of the process shares one cache of the parsed file.
nimb_platform::SettingsFileCache& SharedCache() {
    static nimb_platform::SettingsFileCache cache;
    return cache;
}

}  // namespace

struct NimbConf::Data {
    // Never changed after the load, so pointers into its values stay valid
    // while the reader holds it; null until loaded.
    std::shared_ptr<const nimb_platform::SettingsMap> entries;

    // The stored text of key, or null.
    const std::string* Find(const char* key) {
        if (!entries) Load();
        if (key == nullptr) return nullptr;
        auto entry = entries->find(key);
        return entry == entries->end() ? nullptr : &entry->second;
    }

private:
    // A missing file (or root) reads as one with nothing stored. Any other
    // failure to read it throws: these reads have no error return, and
    // defaults in place of stored values would be wrong answers, and could
    // make a caller skip a write it needs. Reads need no rewrite, so the file
    // is taken in one pass that keeps no lines. The view counts as loaded
    // only once it is read whole: a throwing read is tried again next time.
    // A file unchanged since an earlier reader's load is not read again.
    void Load() { entries = SharedCache().Read(tav_support::UnderRoot(kSettingsFile)).entries; }
};

NimbConf::NimbConf() : data_(new Data) {}

NimbConf::~NimbConf() = default;

const char* NimbConf::Info(const char* key, const char* defaultValue) {
    const std::string* stored = data_->Find(key);
    if (stored != nullptr) return stored->c_str();
    return defaultValue != nullptr ? defaultValue : "";
}

int NimbConf::InfoInt(const char* key, int defaultValue) {
    const std::string* stored = data_->Find(key);
    int number = 0;
    return stored != nullptr && ParseWholeInt(*stored, number) ? number : defaultValue;
}

bool NimbConf::InfoCheckValue(const char* key, const char* value, bool defaultValue) {
    const std::string* stored = data_->Find(key);
    if (stored == nullptr) return defaultValue;
    return value != nullptr && *stored == value;
}

extern "C" int PLIXINFOSetKeyValue(const char* key, const char* value) { return WriteSetting(key, value); }

extern "C" int PLIXConfSetTAVTimeout(int timeout) {
    if (timeout < tav_support::stored::kMinTimeout || timeout > tav_support::stored::kMaxTimeout)
        return kFailed;
    return WriteSetting(kTimeoutKey, std::to_string(timeout).c_str());
}
