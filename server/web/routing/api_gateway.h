// The one way the web host reaches the modules: an API request (name,
// version, method and the PARAMS text) in, the outcome of the call out, in
// the request path's own type, which the web host passes on and maps to
// HTTP. The real gateway serves from the loaded modules' method tables,
// exactly as "apihost call" does; router tests pass a fake.
#pragma once

#include <string>

#include "server/request/call_outcome.h"

namespace web {

class ApiGateway {
public:
    virtual ~ApiGateway() = default;
    // Called from several threads at once, each call with its own request
    // and response objects.
    virtual tav_request::CallOutcome Call(const std::string& api, int version, const std::string& method,
                                          std::string paramsText) = 0;
};

}  // namespace web
