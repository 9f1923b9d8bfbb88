// The settings source and the event sink on the host libraries: NimbConf
// for the settings file, NIMBLogSet1 for the event log.
#pragma once

#include "server/web/sessions/security_settings.h"

namespace web {

// The event of a session whose client address changed: args are the user,
// the old address, the new address and "".
constexpr unsigned kAddressChangedEvent = 0x11B01020;
// The event of a session that ended: args are the user, the session's
// address, the reason and "".
constexpr unsigned kSessionEndedEvent = 0x11B01023;

class StoreSettings final : public SettingsSource {
public:
    SecuritySettings Read() override;
};

class EventLog final : public EventSink {
public:
    bool AddressChanged(const std::string& username, const std::string& from, const std::string& to) override;
    bool SessionEnded(const std::string& username, const std::string& address,
                      const std::string& reason) override;
};

}  // namespace web
