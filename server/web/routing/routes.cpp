/*
 * Turns the raw text of a request target into a routing decision, then answers which HTTP methods
 * suit it and which status an API outcome gets. Parsing starts from a Target whose route is
 * Unknown, and the helpers for the trial and account paths change it only on a full match, so a
 * path that matches nothing stays Unknown. Under /api/ a malformed path instead yields a fresh
 * Target carrying the problem text. The early session check works on the raw text, without parsing
 * it. Nothing here keeps state between calls.
 */
#include "server/web/routing/routes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/web/trials/trial_manager.h"
#include "support/text/utf8.h"

namespace web {
namespace {

const char kApiPrefix[] = "/api/";
constexpr int kParametersRefused = 3800;

// A plain decimal int, as "apihost call" takes VERSION: an optional '-' and
// digits, in int range.
bool ParseVersion(const std::string& text, int& version) {
    // The index of the first digit: 1 after a minus sign, otherwise 0. Empty text and a lone "-"
    // both leave it equal to the size, so they are refused before the loop could accept them for
    // having no bad character.
    std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (digits == text.size()) return false;
    for (std::size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number. The ERANGE test matters where long is as narrow as int, the
    // INT_MIN and INT_MAX tests where it is wider.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    version = static_cast<int>(value);
    return true;
}

// Keeps empty pieces, so "a//b" gives "a", "" and "b", and empty text gives one empty piece.
// ParseTarget relies on this to notice doubled or trailing slashes.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        pieces.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return pieces;
        begin = end + 1;
    }
}

Target BadApiPath(const std::string& problem) {
    Target target;
    target.route = Route::BadApiPath;
    target.problem = problem;
    return target;
}

// /account/password, /sessions and /sessions/<HANDLE>/end.
void ParseAccountPath(const std::string& path, Target& target) {
    static const char kSessionsPrefix[] = "/sessions/";
    static const char kEndSuffix[] = "/end";
    const std::size_t prefix = sizeof kSessionsPrefix - 1;
    const std::size_t suffix = sizeof kEndSuffix - 1;
    if (path == "/account/password") {
        target.route = Route::AccountPassword;
    } else if (path == "/sessions") {
        target.route = Route::Sessions;
    } else if (path.size() > prefix + suffix && path.compare(0, prefix, kSessionsPrefix) == 0 &&
               path.compare(path.size() - suffix, suffix, kEndSuffix) == 0) {
        // The strict size test above guarantees a handle of at least one character and keeps
        // prefix and suffix from sharing a slash, as they would in "/sessions/end". With a prefix
        // of 10 and a suffix of 4, "/sessions/ab/end" has 16 characters and leaves the 2 of "ab".
        const std::string handle = path.substr(prefix, path.size() - prefix - suffix);
        if (handle.find('/') != std::string::npos) return;
        target.route = Route::SessionEnd;
        target.handle = handle;
    }
}

// /trial, /trial/<ID>/keep and /trial/<ID>/revert.
void ParseTrialPath(const std::string& path, Target& target) {
    static const char kTrialPrefix[] = "/trial/";
    const std::size_t prefix = sizeof kTrialPrefix - 1;
    if (path == "/trial") {
        target.route = Route::Trial;
        return;
    }
    if (path.compare(0, prefix, kTrialPrefix) != 0) return;
    const std::size_t slash = path.find('/', prefix);
    // An empty id, as in "/trial//keep", puts the slash right at the prefix's end and is refused.
    if (slash == std::string::npos || slash == prefix) return;
    const std::string action = path.substr(slash + 1);
    if (action == "keep") {
        target.route = Route::TrialKeep;
    } else if (action == "revert") {
        target.route = Route::TrialRevert;
    } else {
        return;
    }
    // Reached only for a known action. In "/trial/7/keep" the prefix is 7 long and the slash
    // stands at 8, so the id is the one character "7".
    target.handle = path.substr(prefix, slash - prefix);
}

// The query of an API path: only a "set" takes one, exactly "trial=S".
bool ParseTrialQuery(const std::string& query, Target& target, std::string& problem) {
    static const char kTrialKey[] = "trial=";
    const std::size_t key = sizeof kTrialKey - 1;
    if (target.method != "set" || query.compare(0, key, kTrialKey) != 0) {
        problem = "an API path takes no query but trial=S on a set";
        return false;
    }
    const std::string seconds = query.substr(key);
    // Set before the checks so that each refusal below carries it; the caller reads it only on
    // false.
    problem = "trial=S takes whole seconds from " + std::to_string(kTrialMinSeconds) + " to " +
              std::to_string(kTrialMaxSeconds) + ", not \"" + tav_support::EscapedForMessage(seconds) + "\"";
    // At most three digits, none missing, means std::stoll below can neither throw nor overflow.
    // Leading zeros count towards the length: "060" is read as 60, "0600" is refused.
    if (seconds.empty() || seconds.size() > 3) return false;
    for (const char digit : seconds) {
        if (digit < '0' || digit > '9') return false;
    }
    const std::int64_t value = std::stoll(seconds);
    if (value < kTrialMinSeconds || value > kTrialMaxSeconds) return false;
    target.trialSeconds = value;
    return true;
}

}  // namespace

Target ParseTarget(const std::string& text) {
    Target target;
    // A bare "/api" is taken in here too, so that it is answered as a bad API path and not as an
    // unknown one.
    if (text.compare(0, sizeof kApiPrefix - 1, kApiPrefix) == 0 || text == "/api") {
        const std::size_t mark = text.find('?');
        const std::string pathPart = text.substr(0, mark);
        // For "/api", 4 characters long, substr(5) would throw std::out_of_range, hence the size
        // test. "/api/" passes it and gives an empty rest.
        const std::string rest = pathPart.size() > 4 ? pathPart.substr(sizeof kApiPrefix - 1) : "";
        const std::vector<std::string> parts = Split(rest, '/');
        if (parts.size() != 3) return BadApiPath("an API path is /api/API/VERSION/METHOD");
        for (const std::string& part : parts) {
            if (part.empty()) return BadApiPath("an API path is /api/API/VERSION/METHOD");
        }
        target.route = Route::Api;
        target.api = parts[0];
        target.method = parts[2];
        if (!ParseVersion(parts[1], target.version)) {
            // The path's bytes are the client's: shown escaped, so that the
            // answer stays UTF-8 whatever was sent.
            return BadApiPath("VERSION must be a decimal integer, not \"" +
                              tav_support::EscapedForMessage(parts[1]) + "\"");
        }
        std::string problem;
        // Needs target.method filled in already, since only a "set" may carry the query. A bare
        // "?" at the end counts as a query, an empty one, and is refused.
        if (mark != std::string::npos && !ParseTrialQuery(text.substr(mark + 1), target, problem))
            return BadApiPath(problem);
        return target;
    }
    const std::string path = text.substr(0, text.find('?'));
    if (path == "/login") {
        target.route = Route::Login;
    } else if (path == "/logout") {
        target.route = Route::Logout;
    } else if (path == "/session") {
        target.route = Route::Session;
    } else if (path == "/session/live") {
        target.route = Route::SessionLive;
    } else if (path == "/events") {
        target.route = Route::Events;
    } else if (path.compare(0, 6, "/trial") == 0) {
        ParseTrialPath(path, target);
    } else {
        ParseAccountPath(path, target);
    }
    return target;
}

bool NeedsSessionFirst(const std::string& target) {
    for (const char* prefix : {"/api/", "/account/"}) {
        if (target.compare(0, std::strlen(prefix), prefix) == 0) return true;
    }
    for (const char* path : {"/sessions", "/events", "/trial"}) {
        const std::size_t length = std::strlen(path);
        if (target.compare(0, length, path) != 0) continue;
        // The name must end here, so "/sessions?x" needs a session and "/sessionsx" does not
        // match. Reading target[length] is in bounds because the prefix matched and the sizes
        // differ.
        if (target.size() == length || target[length] == '/' || target[length] == '?') return true;
    }
    return false;
}

bool MethodAllowed(const Target& target, const std::string& method, std::string& allow) {
    switch (target.route) {
        case Route::Login:
        case Route::Logout:
        case Route::AccountPassword:
        case Route::SessionEnd:
        case Route::TrialKeep:
        case Route::TrialRevert:
            allow = "POST";
            break;
        case Route::Session:
        case Route::SessionLive:
        case Route::Sessions:
        case Route::Events:
        case Route::Trial:
            allow = "GET";
            break;
        case Route::Api:
            // Only a "get" may be asked by GET: no state changes through GET.
            allow = target.method == "get" ? "GET, POST" : "POST";
            break;
        case Route::BadApiPath:
        case Route::Unknown:
            // Passes so that the caller can answer for the path itself; allow is left untouched.
            return true;
    }
    // allow holds "GET", "POST" or "GET, POST" by now, so ruling out the other single method is
    // enough. Methods apart from these two are refused on every known route.
    if (method == "POST") return allow != "GET";
    if (method == "GET") return allow != "POST";
    return false;
}

int HttpStatusFor(const tav_request::CallOutcome& outcome) {
    using tav_request::CallStatus;
    switch (outcome.status) {
        case CallStatus::SuccessAnswer:
            return 200;
        case CallStatus::ErrorAnswer:
            // Tested before the error code, because a pending trial's code is not 3800 and would
            // otherwise come out as 500.
            if (outcome.trialPending) return 409;
            if (outcome.errorCode != kParametersRefused) return 500;
            return outcome.webServerRefused ? 422 : 400;
        case CallStatus::ParamsRefused:
            return 400;
        case CallStatus::NoRow:
            return 404;
        case CallStatus::HandlerFault:
            return 500;
    }
    // Reached only by a status value outside the enumerators above.
    return 500;
}

}  // namespace web
