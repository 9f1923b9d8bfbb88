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
// A login: args are the user, the client address, "" and "".
constexpr unsigned kLoginEvent = 0x11B01021;
// Refused logins: args are the user as sent, the client address, how many
// were refused since the previous such event of that address, and "".
constexpr unsigned kLoginsRefusedEvent = 0x11B01022;
// A change made through the web host: args are the user, the client
// address, "<API> <VERSION>" and "trial" or "".
constexpr unsigned kChangeMadeEvent = 0x11B01024;
// The admin password changed: args are the user, the client address, ""
// and "".
constexpr unsigned kPasswordChangedEvent = 0x11B01026;

class StoreSettings final : public SettingsSource {
public:
    SecuritySettings Read() override;
};

class EventLog final : public EventSink {
public:
    bool AddressChanged(const std::string& username, const std::string& from, const std::string& to) override;
    bool SessionEnded(const std::string& username, const std::string& address,
                      const std::string& reason) override;
    bool LoggedIn(const std::string& username, const std::string& address) override;
    bool LoginsRefused(const std::string& username, const std::string& address, std::uint64_t count) override;
    bool ChangeMade(const std::string& username, const std::string& address, const std::string& apiVersion,
                    const std::string& trial) override;
    bool PasswordChanged(const std::string& username, const std::string& address) override;
};

}  // namespace web
