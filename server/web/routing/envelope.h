// The answers the web host writes itself, in the envelope that apihost
// prints: {"ok":true,"data":DATA} and {"ok":false,"error":{"code","detail"}}.
#pragma once

#include <json/value.h>

#include <string>

namespace web {

// {"ok":true,"data":DATA} ("data" left out when null). Each text ends with
// a newline, as apihost's answers do.
std::string SuccessBody(const Json::Value& data);

// {"ok":false,"error":{"code":CODE,"detail":DETAIL}}; the web host's own
// refusals carry their HTTP status as the code.
std::string ErrorBody(int code, const std::string& detail);

}  // namespace web
