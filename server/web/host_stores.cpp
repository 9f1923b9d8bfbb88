#include "server/web/host_stores.h"

#include <cstring>

#include "hostapi/event_log.h"
#include "hostapi/settings.h"
#include "support/stored_names.h"

namespace web {
namespace {

// The type and level the module's own events carry.
constexpr int kEventType = 2;
constexpr int kEventLevel = 1;

}  // namespace

SecuritySettings StoreSettings::Read() {
    // One reader for all keys: the file is read and parsed once.
    NimbConf conf;
    SecuritySettings settings;
    namespace stored = tav_support::stored;
    const int timeout = conf.InfoInt(stored::kTimeoutKey, stored::kDefaultTimeout);
    settings.idleTimeoutMinutes =
        timeout >= stored::kMinTimeout && timeout <= stored::kMaxTimeout ? timeout : stored::kDefaultTimeout;
    settings.bindToAddress = !conf.InfoCheckValue(stored::kSkipIpCheckKey, stored::kYes, false);
    settings.notifyAddressChange = conf.InfoCheckValue(stored::kNotifyIpChangeKey, stored::kYes, false);
    settings.requireCsrfToken = conf.InfoCheckValue(stored::kCsrfTokenKey, stored::kYes, false);
    // Only an explicit "no" keeps sessions; anything else is the clean default.
    settings.keepSessionsAcrossRestart =
        std::strcmp(conf.Info(stored::kRestartCleanSessionKey, stored::kYes), stored::kNo) == 0;
    return settings;
}

bool EventLog::AddressChanged(const std::string& username, const std::string& from, const std::string& to) {
    return NIMBLogSet1(kEventType, kEventLevel, kAddressChangedEvent, username.c_str(), from.c_str(),
                       to.c_str(), "") == 0;
}

bool EventLog::SessionEnded(const std::string& username, const std::string& address,
                            const std::string& reason) {
    return NIMBLogSet1(kEventType, kEventLevel, kSessionEndedEvent, username.c_str(), address.c_str(),
                       reason.c_str(), "") == 0;
}

}  // namespace web
