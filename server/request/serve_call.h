// The one path from a request (API, version, method and the text of its
// parameters) to a handler call and its answer envelope. Every host program
// serves requests through it, so they parse, refuse and answer alike.
#pragma once

#include <string>

#include "server/loader/method_table.h"
#include "server/request/call_outcome.h"

namespace tav_request {

// Parses paramsText, finds the first row for api, version and method, and
// calls its handler on a request and a response of its own. The string items
// of the parameters' arrays borrow paramsText, which is kept until the answer
// is written and then let go: pass it with std::move when the caller no
// longer needs it. Whatever the handler
// throws is caught and becomes a HandlerFault; only a failed allocation of
// the host's own (std::bad_alloc) passes on.
CallOutcome ServeCall(const tav_loader::MethodTable& table, const std::string& api, int version,
                      const std::string& method, std::string paramsText);

}  // namespace tav_request
