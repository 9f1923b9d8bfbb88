// The account's own paths: the password change and the list of sessions.
// They run after every rule of the API (live session, CSRF token, Origin,
// JSON content type, method), which Router::Handle has applied.
#include <ctime>
#include <string>

#include "server/web/accounts/password_rule.h"
#include "server/web/http/http_fields.h"
#include "server/web/routing/envelope.h"
#include "server/web/routing/json_answer.h"
#include "server/web/routing/router.h"
#include "server/web/server_log.h"
#include "support/json/strict_json.h"

namespace web {
namespace {

// Both texts stay empty unless the whole body passes ParsePasswordChange, which fills them only
// after its last check.
struct PasswordChange {
    std::string current;
    std::string next;
};

// Exactly {"current_password": TEXT, "new_password": TEXT}.
bool ParsePasswordChange(const std::string& body, PasswordChange& change) {
    const tav_support::StatusOr<Json::Value> parsed = tav_support::ReadStrictJson(body);
    if (!parsed.ok()) return false;
    const Json::Value& value = *parsed;
    // The size is checked along with the names, so an extra member refuses the body:
    // {"current_password":"a","new_password":"b","x":1} has size 3. isObject must come first,
    // because JsonCpp does not allow a lookup by name in an array or a text. A missing name reads
    // as null, which is no string.
    if (!value.isObject() || value.size() != 2 || !value["current_password"].isString() ||
        !value["new_password"].isString()) {
        return false;
    }
    change.current = value["current_password"].asString();
    change.next = value["new_password"].asString();
    return true;
}

// A wall time as ISO 8601 in UTC, "2026-12-25T19:00:00Z".
std::string UtcText(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r fills the caller's own parts, so threads that list sessions at once share no
    // buffer. It fails when the year does not fit, and the time is then an empty text.
    if (::gmtime_r(&time, &parts) == nullptr) return "";
    // A four-digit year gives 20 characters and the closing zero byte, so 32 leaves room for
    // longer years.
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

WebResponse NoContent() {
    WebResponse response;
    response.status = 204;
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

}  // namespace

// The order of the checks decides what costs a guess. A malformed body or an unfit new password is
// refused before Reserve and takes no place in the address's budget; only then is the current
// password tried.
WebResponse Router::ChangePassword(const WebRequest& request, const std::string& sessionId,
                                   const SessionCheck& check, const SecuritySettings& settings) {
    PasswordChange change;
    if (!ParsePasswordChange(request.body, change)) {
        return Refusal(400, "a password change is {\"current_password\": TEXT, \"new_password\": TEXT}");
    }
    const std::string problem = PasswordProblem(change.next);
    if (!problem.empty()) return Refusal(400, problem);
    const std::string& username = check.session.username;
    const std::string& address = request.clientAddress;
    // A guess at the current password counts as a failed login: a stolen
    // session gives no more guesses than the login form.
    const LoginThrottle::Attempt attempt = throttle_.Reserve(address);
    if (!attempt.Allowed()) {
        if (audit_) audit_->LoginRefused(username, address);
        WebResponse response = Refusal(429, "too many failed logins from this address; try again later");
        response.headers.emplace_back("Retry-After", std::to_string(attempt.retryAfter));
        return response;
    }
    // This return makes no GiveBack, so the place reserved above stays taken; that is how the
    // wrong guess is counted.
    if (!account_.Verify(username, change.current)) {
        if (audit_) audit_->LoginRefused(username, address);
        return Refusal(403, "the current password is wrong");
    }
    // The current password was right, so the place goes back before the store is tried: a failed
    // write must not count as a failed login.
    throttle_.GiveBack(attempt);
    if (!account_.SetPassword(change.next)) {
        LogLine(tav_support::Status::FromErrno("cannot store the new password in " +
                                               std::string(kAdminPasswordFile))
                    .message());
        return Refusal(500, "the new password cannot be stored; the old one still holds");
    }
    if (audit_) audit_->PasswordChanged(username, address);
    // This comes after the new password is stored. Done earlier, a failed write would end sessions
    // although the old password still holds.
    sessions_.EndOthers(username, sessionId, settings, kEndedByPasswordChange);
    return NoContent();
}

WebResponse Router::ListSessions(const std::string& sessionId, const SessionCheck& check,
                                 const SecuritySettings& settings) {
    // Starting as an array makes an empty list go out as [], where a null would leave "data" out
    // of the answer.
    Json::Value data(Json::arrayValue);
    for (const SessionService::Listed& session :
         sessions_.List(check.session.username, sessionId, settings)) {
        Json::Value entry(Json::objectValue);
        entry["handle"] = session.handle;
        entry["address"] = session.address;
        entry["logged_in_at"] = UtcText(session.loggedInAt);
        entry["last_used_at"] = UtcText(session.lastUsedAt);
        entry["current"] = session.current;
        data.append(entry);
    }
    return JsonResponse(200, SuccessBody(data));
}

// The handle comes from the path but the user name from the checked session, so a request cannot
// choose whose sessions it acts on.
WebResponse Router::EndSession(const WebRequest& request, const Target& target, const SessionCheck& check,
                               const SecuritySettings& settings) {
    const bool own = HandleOf(check.session.idDigest) == target.handle;
    // Ending one's own session is a logout, cookie and all.
    if (!sessions_.EndByHandle(check.session.username, target.handle, settings,
                               own ? kEndedByLogout : kEndedByAdmin)) {
        return Refusal(404, "no live session has that handle");
    }
    WebResponse response = NoContent();
    // Only the asker's own cookie is cleared. Clearing it after ending another session would log
    // this browser out too.
    if (own) response.headers.emplace_back("Set-Cookie", ClearedSessionCookie(request.secure));
    return response;
}

}  // namespace web
