// The in-memory settings store. Each fake host call records itself first, so
// a test sees every read and write in the order the module made them, and
// can make any of them fail or throw.
#include "tests/fakes/fake_settings.h"

#include <climits>
#include <list>
#include <mutex>
#include <string>

#include "hostapi/settings.h"
#include "tests/fakes/recorder.h"

namespace fakes {
namespace {

std::mutex& StoreMutex() {
    static std::mutex mutex;
    return mutex;
}

// The same rule as the file-backed store: an optional '-', then decimal
// digits only, within int range.
bool ParseWholeInt(const std::string& text, int& number) {
    size_t position = !text.empty() && text[0] == '-' ? 1 : 0;
    if (position == text.size()) return false;
    long long value = 0;
    for (; position < text.size(); ++position) {
        char c = text[position];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (text[0] == '-') value = -value;
    if (value < INT_MIN || value > INT_MAX) return false;
    number = static_cast<int>(value);
    return true;
}

// The stored text of key, if any. A read armed to fail finds nothing, as a
// reader of an unreadable file does.
bool Lookup(bool failing, const char* key, std::string& stored) {
    if (failing || key == nullptr) return false;
    SettingsStore& store = SettingsStore::Instance();
    if (!store.Has(key)) return false;
    stored = store.Value(key);
    return true;
}

}  // namespace

SettingsStore& SettingsStore::Instance() {
    static SettingsStore store;
    return store;
}

void SettingsStore::Clear() {
    std::lock_guard<std::mutex> lock(StoreMutex());
    values_.clear();
}

void SettingsStore::Put(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(StoreMutex());
    values_[key] = value;
}

bool SettingsStore::Has(const std::string& key) const {
    std::lock_guard<std::mutex> lock(StoreMutex());
    return values_.count(key) != 0;
}

std::string SettingsStore::Value(const std::string& key) const {
    std::lock_guard<std::mutex> lock(StoreMutex());
    auto entry = values_.find(key);
    return entry == values_.end() ? std::string() : entry->second;
}

std::map<std::string, std::string> SettingsStore::All() const {
    std::lock_guard<std::mutex> lock(StoreMutex());
    return values_;
}

}  // namespace fakes

// Unlike the file-backed reader, which keeps the view of its first read, this
// one reads the store on every call, so every read is seen by the recorder.
struct NimbConf::Data {
    // The texts handed out by Info; a list, so earlier texts never move.
    std::list<std::string> texts;
};

NimbConf::NimbConf() {
    fakes::Host().Enter("NimbConf::NimbConf");
    data_.reset(new Data);
}

NimbConf::~NimbConf() = default;

const char* NimbConf::Info(const char* key, const char* defaultValue) {
    bool failing = fakes::Host().Enter("NimbConf::Info", {fakes::Text(key), fakes::Text(defaultValue)});
    std::string stored;
    if (!fakes::Lookup(failing, key, stored)) return defaultValue != nullptr ? defaultValue : "";
    data_->texts.push_back(stored);
    return data_->texts.back().c_str();
}

int NimbConf::InfoInt(const char* key, int defaultValue) {
    bool failing = fakes::Host().Enter("NimbConf::InfoInt", {fakes::Text(key), std::to_string(defaultValue)});
    std::string stored;
    int number = 0;
    return fakes::Lookup(failing, key, stored) && fakes::ParseWholeInt(stored, number) ? number
                                                                                       : defaultValue;
}

bool NimbConf::InfoCheckValue(const char* key, const char* value, bool defaultValue) {
    bool failing = fakes::Host().Enter(
        "NimbConf::InfoCheckValue", {fakes::Text(key), fakes::Text(value), defaultValue ? "true" : "false"});
    std::string stored;
    if (!fakes::Lookup(failing, key, stored)) return defaultValue;
    return value != nullptr && stored == value;
}

extern "C" int PLIXINFOSetKeyValue(const char* key, const char* value) {
    if (fakes::Host().Enter("PLIXINFOSetKeyValue", {fakes::Text(key), fakes::Text(value)})) {
        return fakes::kFailed;
    }
    if (key == nullptr || value == nullptr) return fakes::kFailed;
    fakes::SettingsStore::Instance().Put(key, value);
    return 0;
}
