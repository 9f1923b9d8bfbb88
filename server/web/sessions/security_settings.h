// The security settings as the web host acts on them, and the two host
// services the session rules use: the settings store, read anew at each
// request so a change acts from the next request on, and the event log.
#pragma once

#include <cstdint>
#include <string>

#include "support/stored_names.h"

namespace web {

struct SecuritySettings {
    // "tavtimeout": a session unused for longer ends; the stored default when
    // the key holds no usable value.
    int idleTimeoutMinutes = tav_support::stored::kDefaultTimeout;
    // "skip_checksrcip" other than "yes": a session is bound to the address
    // it logged in from.
    bool bindToAddress = true;
    // "notify_ip_change" "yes": a change of a session's client address is
    // recorded in the event log.
    bool notifyAddressChange = false;
    // "enable_nimb_token" "yes": every POST other than /login must carry the
    // session's CSRF token.
    bool requireCsrfToken = false;
    // "restart_clean_session" "no": sessions survive a restart.
    bool keepSessionsAcrossRestart = false;

    int IdleTimeoutSeconds() const { return idleTimeoutMinutes * 60; }
};

class SettingsSource {
public:
    virtual ~SettingsSource() = default;
    virtual SecuritySettings Read() = 0;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // Records that a session's requests moved from one client address to
    // another. False when the event could not be recorded.
    virtual bool AddressChanged(const std::string& username, const std::string& from,
                                const std::string& to) = 0;
    // Records that a session of username, last used from address, ended
    // for reason. False when the event could not be recorded.
    virtual bool SessionEnded(const std::string& username, const std::string& address,
                              const std::string& reason) = 0;
    // Records a login of username from address.
    virtual bool LoggedIn(const std::string& username, const std::string& address) = 0;
    // Records refused logins from address: count of them since the previous
    // such record for that address, username as the latest one sent it.
    virtual bool LoginsRefused(const std::string& username, const std::string& address,
                               std::uint64_t count) = 0;
    // Records a successful "set" of apiVersion ("<API> <VERSION>") made by
    // username from address; trial is "trial" for a trial set, else "".
    virtual bool ChangeMade(const std::string& username, const std::string& address,
                            const std::string& apiVersion, const std::string& trial) = 0;
    // Records that username, from address, changed the account's password.
    virtual bool PasswordChanged(const std::string& username, const std::string& address) = 0;
};

}  // namespace web
