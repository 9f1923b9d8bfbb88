// The in-memory settings file behind the fake NimbConf and
// PLIXINFOSetKeyValue (hostapi/settings.h); the fake time-out service
// (fake_timeout.cpp) stores its value here too. Every call is recorded
// through the Recorder:
//   "NimbConf::NimbConf"           {}
//   "NimbConf::Info"               {key, default}
//   "NimbConf::InfoInt"            {key, default}
//   "NimbConf::InfoCheckValue"     {key, value, "true"|"false"}
//   "PLIXINFOSetKeyValue"          {key, value}
// A failing write changes nothing; a failing read gives its default. Unlike
// the file-backed reader, the fake NimbConf reads the store anew on every
// call.
#pragma once

#include <map>
#include <string>

namespace fakes {

class SettingsStore {
public:
    static SettingsStore& Instance();

    void Clear();
    // Seeds a stored value without recording a call.
    void Put(const std::string& key, const std::string& value);
    bool Has(const std::string& key) const;
    std::string Value(const std::string& key) const;
    std::map<std::string, std::string> All() const;

private:
    std::map<std::string, std::string> values_;
};

}  // namespace fakes
