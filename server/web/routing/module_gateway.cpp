// The one file of the web host that reaches the modules: a request goes
// through ServeCall, as "apihost call" sends it.
#include "server/web/routing/module_gateway.h"

#include <utility>

#include "server/request/serve_call.h"

namespace web {

tav_request::CallOutcome ModuleGateway::Call(const std::string& api, int version, const std::string& method,
                                             std::string paramsText) {
    return tav_request::ServeCall(table_, api, version, method, std::move(paramsText));
}

}  // namespace web
