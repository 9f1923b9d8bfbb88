// The answers the web host writes itself, beside the modules' answers: its
// refusals (401, 403, 404, 405, 415, 429, a bad API path, a handler pool
// that is full) and the data of /login and /session. They are apihost's
// envelope, from its one writer (server/request/envelope.h), so a page reads
// every answer alike; they differ from a module's answer on purpose in one
// way: a refusal's code is its HTTP status, which no module error uses.
#pragma once

#include <json/value.h>

#include <string>

#include "server/request/envelope.h"

namespace web {

// {"ok":true,"data":DATA} ("data" left out when null). Each text ends with
// a newline, as apihost's answers do.
inline std::string SuccessBody(const Json::Value& data) { return tav_request::FormatHostSuccess(data).text; }

// {"ok":false,"error":{"code":CODE,"detail":DETAIL}}; the web host's own
// refusals carry their HTTP status as the code.
inline std::string ErrorBody(int code, const std::string& detail) {
    return tav_request::FormatHostError(code, detail).text;
}

}  // namespace web
