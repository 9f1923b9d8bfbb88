/*
 * Passes account events to the EventSink and, when the sink reports one unrecorded, writes a line
 * with LogLine instead. Each method hands the sink's result and a ready description to SayIfLost,
 * so no failure reaches the caller. Only refusals go through refusals_ first, which decides
 * whether an event is due.
 */
#include "server/web/accounts/audit_trail.h"

#include <cstdint>
#include <optional>

#include "server/web/server_log.h"

namespace web {
namespace {

void SayIfLost(bool recorded, const std::string& what) {
    if (!recorded) LogLine("cannot record in the event log " + what);
}

}  // namespace

void AuditTrail::LoggedIn(const std::string& username, const std::string& address) {
    SayIfLost(events_.LoggedIn(username, address), "a login of " + username + " from " + address);
}

void AuditTrail::LoginRefused(const std::string& username, const std::string& address) {
    // An empty count loses nothing: the refusal stays pending and joins the client's next count.
    // The event carries only the username of the refusal that released it.
    const std::optional<std::uint64_t> count = refusals_.Refused(address);
    if (!count) return;
    SayIfLost(events_.LoginsRefused(ShownUsername(username), address, *count),
              std::to_string(*count) + " refused login(s) from " + address);
}

void AuditTrail::ChangeMade(const std::string& username, const std::string& address, const std::string& api,
                            int version, bool trial) {
    const std::string apiVersion = api + " " + std::to_string(version);
    SayIfLost(events_.ChangeMade(username, address, apiVersion, trial ? "trial" : ""),
              "a change of " + apiVersion + " by " + username + " from " + address);
}

void AuditTrail::PasswordChanged(const std::string& username, const std::string& address) {
    SayIfLost(events_.PasswordChanged(username, address),
              "that " + username + " changed the password from " + address);
}

}  // namespace web
