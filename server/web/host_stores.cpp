#include "server/web/host_stores.h"

#include <cstring>

#include "hostapi/event_log.h"
#include "hostapi/settings.h"

namespace web {
namespace {

constexpr int kMaxIdleTimeoutMinutes = 65535;
// The type and level the module's own events carry.
constexpr int kEventType = 2;
constexpr int kEventLevel = 1;

}  // namespace

SecuritySettings StoreSettings::Read() {
    // One reader for all keys: the file is read and parsed once.
    NimbConf conf;
    SecuritySettings settings;
    const int timeout = conf.InfoInt("tavtimeout", kDefaultIdleTimeoutMinutes);
    settings.idleTimeoutMinutes =
        timeout >= 1 && timeout <= kMaxIdleTimeoutMinutes ? timeout : kDefaultIdleTimeoutMinutes;
    settings.bindToAddress = !conf.InfoCheckValue("skip_checksrcip", "yes", false);
    settings.notifyAddressChange = conf.InfoCheckValue("notify_ip_change", "yes", false);
    settings.requireCsrfToken = conf.InfoCheckValue("enable_nimb_token", "yes", false);
    // Only an explicit "no" keeps sessions; anything else is the clean default.
    settings.keepSessionsAcrossRestart = std::strcmp(conf.Info("restart_clean_session", "yes"), "no") == 0;
    return settings;
}

bool EventLog::AddressChanged(const std::string& username, const std::string& from, const std::string& to) {
    return NIMBLogSet1(kEventType, kEventLevel, kAddressChangedEvent, username.c_str(), from.c_str(),
                       to.c_str(), "") == 0;
}

}  // namespace web
