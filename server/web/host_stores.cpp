/*
 * Fills the security settings from the settings file and writes the web host's events to the event
 * log. StoreSettings::Read makes a new NimbConf at each call and keeps nothing between calls. The
 * EventLog methods choose an event id and the order of its arguments, then go through Append,
 * which sets the common type and level and turns the library's result into a bool.
 */
#include "server/web/host_stores.h"

#include <cstring>
#include <string>

#include "hostapi/event_log.h"
#include "hostapi/settings.h"
#include "support/stored_names.h"

namespace web {
namespace {

// The type and level the module's own events carry.
constexpr int kEventType = 2;
constexpr int kEventLevel = 1;

// True when the library returns 0. The call takes four arguments, so callers pass "" for those an
// event does not use.
bool Append(unsigned id, const std::string& arg1, const std::string& arg2, const std::string& arg3,
            const std::string& arg4) {
    return NIMBLogSet1(kEventType, kEventLevel, id, arg1.c_str(), arg2.c_str(), arg3.c_str(), arg4.c_str()) ==
           0;
}

}  // namespace

SecuritySettings StoreSettings::Read() {
    // One reader for all keys: the file is read and parsed once.
    NimbConf conf;
    SecuritySettings settings;
    namespace stored = tav_support::stored;
    const int timeout = conf.InfoInt(stored::kTimeoutKey, stored::kDefaultTimeout);
    // A number outside the allowed range is replaced by the default, not moved to the nearer
    // limit.
    settings.idleTimeoutMinutes =
        timeout >= stored::kMinTimeout && timeout <= stored::kMaxTimeout ? timeout : stored::kDefaultTimeout;
    // The key asks for the check to be skipped, hence the negation: a match with kYes turns
    // binding to the address off, and otherwise it stays on.
    settings.bindToAddress = !conf.InfoCheckValue(stored::kSkipIpCheckKey, stored::kYes, false);
    settings.notifyAddressChange = conf.InfoCheckValue(stored::kNotifyIpChangeKey, stored::kYes, false);
    settings.requireCsrfToken = conf.InfoCheckValue(stored::kCsrfTokenKey, stored::kYes, false);
    // Only an explicit "no" keeps sessions; anything else is the clean default.
    settings.keepSessionsAcrossRestart =
        std::strcmp(conf.Info(stored::kRestartCleanSessionKey, stored::kYes), stored::kNo) == 0;
    return settings;
}

bool EventLog::AddressChanged(const std::string& username, const std::string& from, const std::string& to) {
    return Append(kAddressChangedEvent, username, from, to, "");
}

bool EventLog::SessionEnded(const std::string& username, const std::string& address,
                            const std::string& reason) {
    return Append(kSessionEndedEvent, username, address, reason, "");
}

bool EventLog::LoggedIn(const std::string& username, const std::string& address) {
    return Append(kLoginEvent, username, address, "", "");
}

bool EventLog::LoginsRefused(const std::string& username, const std::string& address, std::uint64_t count) {
    // Event arguments are text, so a count of 12 is stored as "12".
    return Append(kLoginsRefusedEvent, username, address, std::to_string(count), "");
}

bool EventLog::ChangeMade(const std::string& username, const std::string& address,
                          const std::string& apiVersion, const std::string& trial) {
    // The one event here with a use for all four arguments. trial is passed on unchanged, so the
    // caller must supply the exact word or "".
    return Append(kChangeMadeEvent, username, address, apiVersion, trial);
}

bool EventLog::PasswordChanged(const std::string& username, const std::string& address) {
    return Append(kPasswordChangedEvent, username, address, "", "");
}

}  // namespace web
