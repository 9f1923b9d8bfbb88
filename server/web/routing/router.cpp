#include "server/web/routing/router.h"

#include <string>
#include <string_view>
#include <utility>

#include "server/web/http/http_fields.h"
#include "server/web/routing/envelope.h"
#include "server/web/routing/json_answer.h"
#include "server/web/routing/routes.h"
#include "server/web/server_log.h"
#include "support/json/strict_json.h"
#include "support/text/utf8.h"

namespace web {
namespace {

// 401; a client that sent a session cookie is told to drop it.
WebResponse Unauthorized(const std::string& detail, bool sentCookie, bool secure) {
    WebResponse response = Refusal(401, detail);
    if (sentCookie) response.headers.emplace_back("Set-Cookie", ClearedSessionCookie(secure));
    return response;
}

struct Credentials {
    std::string username;
    std::string password;
};

// The login body: exactly {"username": TEXT, "password": TEXT}, JSON as
// RFC 8259 writes it (the one strict reading of PARAMS and the stores).
bool ParseCredentials(const std::string& body, Credentials& credentials) {
    const tav_support::StatusOr<Json::Value> parsed = tav_support::ReadStrictJson(body);
    if (!parsed.ok()) return false;
    const Json::Value& value = *parsed;
    if (!value.isObject() || value.size() != 2 || !value["username"].isString() ||
        !value["password"].isString()) {
        return false;
    }
    credentials.username = value["username"].asString();
    credentials.password = value["password"].asString();
    return true;
}

}  // namespace

bool Router::IsLogin(const std::string& target) {
    const Route route = ParseTarget(target).route;
    return route == Route::Login || route == Route::AccountPassword;
}

std::optional<WebResponse> Router::RefuseHost(const WebRequestHead& head) const {
    if (!hostCheck_ || hostCheck_(head.host)) return std::nullopt;
    return Refusal(421, "this server does not answer for that host name");
}

std::optional<WebResponse> Router::Screen(const WebRequestHead& head) const {
    if (std::optional<WebResponse> misdirected = RefuseHost(head)) return misdirected;
    if (!NeedsSessionFirst(head.target)) return std::nullopt;
    const CookieLookup cookie = FindCookie(head.cookie, kSessionCookieName);
    if (cookie.kind == CookieLookup::Kind::Absent) return Unauthorized("no session", false, head.secure);
    if (cookie.kind == CookieLookup::Kind::Repeated) {
        return Unauthorized("more than one session cookie", true, head.secure);
    }
    // The settings are not read here: a session the idle time-out may have
    // ended passes on to the full rules, which never refuse less than this.
    // Worded as the question nginx asks about the session words an unknown
    // one, so a refusal reads the same whichever of the two made it.
    if (!sessions_.MayBeLive(cookie.value))
        return Unauthorized(Describe(SessionVerdict::NoSession), true, head.secure);
    return std::nullopt;
}

WebResponse Router::Handle(WebRequest request) {
    if (std::optional<WebResponse> misdirected = RefuseHost(request)) return std::move(*misdirected);
    const Target target = ParseTarget(request.target);
    if (target.route == Route::Unknown) return Refusal(404, "no such path");
    if (target.route == Route::BadApiPath) return Refusal(400, target.problem);
    std::string allow;
    if (!MethodAllowed(target, request.method, allow)) {
        WebResponse response = Refusal(405, request.method + " is not allowed here");
        response.headers.emplace_back("Allow", allow);
        return response;
    }
    // The web server in front asks this before it passes a request on: a
    // question about the cookie alone, which renews or ends nothing.
    if (target.route == Route::SessionLive) return LivenessAnswer(request);
    if (request.hasOrigin && !IsOwnOrigin(request.origin, request.host, request.secure)) {
        return Refusal(403, "a request from another origin is refused");
    }
    const bool isPost = request.method == "POST";
    if (isPost && !(request.hasContentType && IsJsonContentType(request.contentType))) {
        return Refusal(415, "a POST must have Content-Type: application/json");
    }

    const SecuritySettings settings = settings_.Read();
    if (target.route == Route::Login) return Login(request, settings);

    const CookieLookup cookie = FindCookie(request.cookie, kSessionCookieName);
    if (cookie.kind == CookieLookup::Kind::Absent) return Unauthorized("no session", false, request.secure);
    if (cookie.kind == CookieLookup::Kind::Repeated) {
        return Unauthorized("more than one session cookie", true, request.secure);
    }
    SessionUse use;
    // The page asks for /session to learn whether it is still logged in;
    // that alone must not keep an unattended session alive.
    use.countsAsUse = target.route != Route::Session;
    use.changesState = isPost;
    use.hasToken = request.hasCsrfToken;
    use.token = request.csrfToken;
    const SessionCheck check = sessions_.Check(cookie.value, request.clientAddress, settings, use);
    if (check.verdict == SessionVerdict::BadToken) return Refusal(403, Describe(check.verdict));
    if (check.verdict != SessionVerdict::Live)
        return Unauthorized(Describe(check.verdict), true, request.secure);

    switch (target.route) {
        case Route::Logout: {
            sessions_.End(cookie.value, settings, kEndedByLogout);
            WebResponse response;
            response.status = 204;
            response.headers.emplace_back("Cache-Control", "no-store");
            response.headers.emplace_back("Set-Cookie", ClearedSessionCookie(request.secure));
            return response;
        }
        case Route::Session: {
            Json::Value data(Json::objectValue);
            data["username"] = check.session.username;
            data["csrf_token"] = check.session.csrfToken;
            data["idle_timeout_s"] = settings.IdleTimeoutSeconds();
            data["address"] = request.clientAddress;
            return JsonResponse(200, SuccessBody(data));
        }
        case Route::Api: {
            const bool trial = target.trialSeconds > 0;
            if (target.method == "set" && trials_ && trials_->Pending())
                return Refusal(409, "a trial change awaits keep or revert");
            ApiGateway::TrialAsk ask;
            ask.seconds = target.trialSeconds;
            ask.startedBy = check.session.username;
            ask.startedFrom = request.clientAddress;
            WebResponse answer = CallApi(target.api, target.version, target.method, std::move(request.body),
                                         trial ? &ask : nullptr);
            // Only a success answer is a change made.
            if (audit_ && target.method == "set" && answer.status == 200)
                audit_->ChangeMade(check.session.username, request.clientAddress, target.api, target.version,
                                   trial);
            return answer;
        }
        case Route::AccountPassword:
            return ChangePassword(request, cookie.value, check, settings);
        case Route::Sessions:
            return ListSessions(cookie.value, check, settings);
        case Route::SessionEnd:
            return EndSession(request, target, check, settings);
        case Route::Events:
            if (!eventsPage_) return Refusal(404, "no such path");
            return eventsPage_(request.target);
        case Route::Trial:
            return TrialPage();
        case Route::TrialKeep:
        case Route::TrialRevert:
            return FinishTrial(target);
        default:
            return Refusal(404, "no such path");
    }
}

WebResponse Router::LivenessAnswer(const WebRequestHead& head) {
    WebResponse answer = LivenessVerdict(head);
    // nginx answers the request it asked for itself, with this refusal: it
    // drops the body of the answer to its question, not the header fields.
    if (answer.status == 401) {
        std::string body = answer.body;
        while (!body.empty() && body.back() == '\n') body.pop_back();
        answer.headers.emplace_back("X-Session-Refusal", body);
    }
    return answer;
}

WebResponse Router::LivenessVerdict(const WebRequestHead& head) {
    const CookieLookup cookie = FindCookie(head.cookie, kSessionCookieName);
    if (cookie.kind == CookieLookup::Kind::Absent) return Unauthorized("no session", false, head.secure);
    if (cookie.kind == CookieLookup::Kind::Repeated) {
        return Unauthorized("more than one session cookie", true, head.secure);
    }
    const SessionVerdict verdict = sessions_.Liveness(cookie.value, settings_.Read());
    if (verdict != SessionVerdict::Live) return Unauthorized(Describe(verdict), true, head.secure);
    WebResponse response;
    response.status = 204;
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

WebResponse Router::Login(const WebRequest& request, const SecuritySettings& settings) {
    // The place in the address's budget is taken before the password is
    // checked, so logins that arrive together are counted together.
    const LoginThrottle::Attempt attempt = throttle_.Reserve(request.clientAddress);
    if (!attempt.Allowed()) {
        if (audit_) {
            Credentials sent;
            ParseCredentials(request.body, sent);
            audit_->LoginRefused(sent.username, request.clientAddress);
        }
        WebResponse response = Refusal(429, "too many failed logins from this address; try again later");
        response.headers.emplace_back("Retry-After", std::to_string(attempt.retryAfter));
        return response;
    }
    Credentials credentials;
    if (!ParseCredentials(request.body, credentials)) {
        throttle_.GiveBack(attempt);
        return Refusal(400, "a login is {\"username\": TEXT, \"password\": TEXT}");
    }
    if (!account_.Verify(credentials.username, credentials.password)) {
        if (audit_) audit_->LoginRefused(credentials.username, request.clientAddress);
        return Refusal(401, "wrong username or password");
    }
    throttle_.Succeeded(attempt);
    const CookieLookup previous = FindCookie(request.cookie, kSessionCookieName);
    const tav_support::StatusOr<SessionService::NewSession> session =
        sessions_.Create(credentials.username, request.clientAddress,
                         previous.kind == CookieLookup::Kind::Found ? previous.value : "", settings);
    if (!session.ok()) {
        // A cookie now would be a session that a restart forgets.
        LogLine(session.status().message());
        return Refusal(503, "the session cannot be stored now; try again later");
    }
    if (audit_) audit_->LoggedIn(credentials.username, request.clientAddress);
    Json::Value data(Json::objectValue);
    data["csrf_token"] = session->csrfToken;
    data["idle_timeout_s"] = settings.IdleTimeoutSeconds();
    WebResponse response = JsonResponse(200, SuccessBody(data));
    response.headers.emplace_back("Set-Cookie", SessionCookie(session->id, request.secure));
    return response;
}

WebResponse Router::CallApi(const std::string& api, int version, const std::string& method, std::string body,
                            const ApiGateway::TrialAsk* trial) {
    if (body.empty()) body = "{}";
    // JSON between systems is UTF-8 (RFC 8259, section 8.1), and what a set
    // stores comes back in later answers: a body that is not would make
    // answers that are not either.
    const std::size_t stray = tav_support::FirstIllFormedUtf8(body);
    if (stray != std::string_view::npos) {
        return Refusal(400, "PARAMS must be UTF-8: the byte at offset " + std::to_string(stray) + " (" +
                                tav_support::EscapedForMessage(body.substr(stray, 1)) +
                                ") starts no UTF-8 character");
    }
    tav_request::CallOutcome outcome = trial ? api_.CallTrialSet(api, version, std::move(body), *trial)
                                             : api_.Call(api, version, method, std::move(body));
    const int status = HttpStatusFor(outcome);
    switch (outcome.status) {
        case tav_request::CallStatus::SuccessAnswer:
        case tav_request::CallStatus::ErrorAnswer:
            return JsonResponse(status, std::move(outcome.envelope.text));
        case tav_request::CallStatus::ParamsRefused:
        case tav_request::CallStatus::NoRow:
            return Refusal(status, outcome.reason);
        case tav_request::CallStatus::HandlerFault:
            LogLine(outcome.reason);
            return JsonResponse(status, std::move(outcome.envelope.text));
    }
    return Refusal(500, "internal error");
}

}  // namespace web
