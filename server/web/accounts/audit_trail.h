// What the web host records in the event log about the account: logins,
// refused logins (spaced out per client, see RefusedLoginSpacing), changes
// made through it and password changes. An event that cannot be written is
// said on standard error; the request it concerns goes on. Safe to call
// from any thread.
#pragma once

#include <string>

#include "server/web/accounts/refused_logins.h"
#include "server/web/sessions/clock.h"
#include "server/web/sessions/security_settings.h"

namespace web {

class AuditTrail {
public:
    AuditTrail(const Clock& clock, EventSink& events) : events_(events), refusals_(clock) {}

    void LoggedIn(const std::string& username, const std::string& address);
    // username as the client sent it: shown escaped and cut (ShownUsername).
    void LoginRefused(const std::string& username, const std::string& address);
    // A successful "set" of api at version; trial: it was made as a trial.
    void ChangeMade(const std::string& username, const std::string& address, const std::string& api,
                    int version, bool trial);
    void PasswordChanged(const std::string& username, const std::string& address);

private:
    EventSink& events_;
    RefusedLoginSpacing refusals_;
};

}  // namespace web
