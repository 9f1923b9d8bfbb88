// The in-memory settings file behind the fake NimbConf, PLIXINFOSetKeyValue
// and PLIXConfSetTAVTimeout, and the in-memory event log behind the fake
// NIMBLogSet1. Every call is recorded through the Recorder:
//   "NimbConf::NimbConf"           {}
//   "NimbConf::Info"               {key, default}
//   "NimbConf::InfoInt"            {key, default}
//   "NimbConf::InfoCheckValue"     {key, value, "true"|"false"}
//   "PLIXINFOSetKeyValue"          {key, value}
//   "PLIXConfSetTAVTimeout"        {timeout}
//   "NIMBLogSet1"                  {type, level, "0x11B01010", arg1..arg4}
// A failing write or time-out changes nothing; a failing log records nothing;
// a failing read gives its default. As on the appliance, a time-out outside
// 1 to 65535 is refused. Unlike the file-backed reader, the fake NimbConf
// reads the store anew on every call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

struct LoggedEvent {
    int type;
    int level;
    std::uint32_t id;
    std::vector<std::string> args;
};

// The events recorded so far, oldest first; cleared with ClearEvents.
std::vector<LoggedEvent> Events();
void ClearEvents();

// Clears the recorder, the settings and the events.
void ResetHost();

}  // namespace fakes
