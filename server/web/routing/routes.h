// The paths the web-API server answers, and the HTTP status of an API
// answer. Pure functions.
//   POST /login, POST /logout, GET /session, GET /session/live,
//   POST /api/<API>/<VERSION>/<METHOD> (GET as well for "get"),
//   POST /account/password, GET /sessions, POST /sessions/<HANDLE>/end.
//   GET /events (its query is the handler's).
//   POST /api/<API>/<VERSION>/set?trial=S, GET /trial, POST /trial/<ID>/keep,
//   POST /trial/<ID>/revert.
#pragma once

#include <cstdint>
#include <string>

#include "server/request/call_outcome.h"

namespace web {

enum class Route {
    Login,
    Logout,
    Session,
    SessionLive,
    Api,
    Events,
    BadApiPath,
    AccountPassword,
    Sessions,
    SessionEnd,
    Trial,
    TrialKeep,
    TrialRevert,
    Unknown
};

struct Target {
    Route route = Route::Unknown;
    // For Api:
    std::string api;
    int version = 0;
    std::string method;
    // For a "set" with ?trial=S: S, the seconds until it reverts; 0 for
    // any other request.
    std::int64_t trialSeconds = 0;
    // For SessionEnd: the session's handle as the path gives it; for
    // TrialKeep and TrialRevert, the trial's id.
    std::string handle;
    // For BadApiPath: what is wrong.
    std::string problem;
};

// Reads a request target. A query is ignored outside /api/; under /api/ it makes the path bad (parameters
// come in the body only), apart from exactly "trial=S" on a "set", S whole seconds from 15 to 600. No
// percent-decoding: the names of APIs and methods need none.
Target ParseTarget(const std::string& target);

// Whether a request for target needs a live session before its body is
// read: everything under /api/ and /account/, and /sessions, /events and
// /trial with what follows them after '/' or '?'.
bool NeedsSessionFirst(const std::string& target);

// Whether method may be used on target; false also gives the Allow value.
bool MethodAllowed(const Target& target, const std::string& method, std::string& allow);

// 200 success; 400 error 3800, PARAMS that are not a JSON object; 404 no
// such row; 500 error 117, any other error, a handler fault.
int HttpStatusFor(const tav_request::CallOutcome& outcome);

}  // namespace web
